// plcmsg.exe: loads plclink.dll from beside the program (plclink.dll in turn
// loads X_UTW2.dll, the simulator or the real driver) and runs.
#include <windows.h>

#include <iostream>

#include "plcmsg.h"

namespace {

// Keeps the trailing separator, so a file name can be appended directly: "C:\bin\plcmsg.exe" gives
// "C:\bin\". The result is empty when the path cannot be had whole.
std::string Program_Directory() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A path that does not fit is cut, and the call then returns the buffer's size, not an error
    // of 0.
    if (n == 0 || n >= MAX_PATH) {
        return std::string();
    }
    std::string text(path, n);
    size_t slash = text.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

std::string System_Message(DWORD code) {
    char* text = nullptr;
    DWORD n =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n > 0 && text != nullptr ? std::string(text, n) : std::string("unknown error");
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

// Static, so the pointer Load returns stays valid for the whole run. The module is not freed after
// a successful load, because these entries point into it.
plcmsg::Api api;

const plcmsg::Api* Load(std::ostream& err) {
    // No dialog boxes for a missing DLL: the message below says it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    std::string path = Program_Directory() + "plclink.dll";
    // The DLL's own directory is searched first for the driver it imports.
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        // Read at once, as the file check below can overwrite the last error.
        DWORD code = GetLastError();
        // Asked first because ERROR_MOD_NOT_FOUND is the code both for a missing plclink.dll and
        // for a missing DLL it imports.
        if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            err << "plcmsg: plclink.dll not found: it must stand beside plcmsg.exe (" << path << ")\n";
        } else if (code == ERROR_MOD_NOT_FOUND) {
            err << "plcmsg: cannot load " << path
                << ": a DLL it needs is missing; X_UTW2.dll (the driver, or the simulator) must stand beside it"
                   " or on the PATH\n";
        } else if (code == ERROR_PROC_NOT_FOUND) {
            err << "plcmsg: cannot load " << path
                << ": X_UTW2.dll lacks an operation plclink.dll imports (ordinals 1, 2, 4-9, 14, 15)\n";
        } else if (code == ERROR_BAD_EXE_FORMAT) {
            err << "plcmsg: cannot load " << path
                << ": plclink.dll or X_UTW2.dll is built for the other architecture (x86 and x64 do not mix)\n";
        } else {
            err << "plcmsg: cannot load " << path << ": error " << code << ": " << System_Message(code) << "\n";
        }
        return nullptr;
    }
    const char* missing =
        plclink_entries::Resolve(api, [module](const char* name, int) { return GetProcAddress(module, name); });
    if (missing != nullptr) {
        err << "plcmsg: " << path << " has no entry " << missing << " (an older or a foreign plclink.dll?)\n";
        return nullptr;
    }
    return &api;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return plcmsg::Main(args, Load, std::cout, std::cerr);
}
