#include "platform/platform.h"

#include <windows.h>

uint32_t Plat_Tick_Count(void) { return GetTickCount(); }

void Plat_Sleep_Ms(uint32_t ms) { Sleep(ms); }

uint32_t Plat_Thread_Id(void) { return GetCurrentThreadId(); }

int32_t Plat_Log_Off(void) {
    // EWX_LOGOFF (0) with reason 0xFFFFFFFF; its result is the host's to read.
    return ExitWindowsEx(0, 0xFFFFFFFFu);
}
