#include <windows.h>

#include "link/link.h"

// Only the attach matters: detaching closes nothing, so a host that unloads
// the library with the link open leaves the driver open.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        Link_Process_Attach();
    }
    return TRUE;
}
