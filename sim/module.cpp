/*
 * Locates plcsim.conf in the directory of the module that contains this code, which can be a DLL
 * rather than the running program; outside Windows the path is empty.
 */
#include "sim.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace plcsim {

#ifdef _WIN32
std::string Default_Config_Path() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&Default_Config_Path), &module)) {
        return std::string();
    }
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    // A path cut to fit returns MAX_PATH, so that counts as failure too.
    if (n == 0 || n >= MAX_PATH) {
        return std::string();
    }
    std::string text(path, n);
    size_t slash = text.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : text.substr(0, slash + 1)) + "plcsim.conf";
}
#else
std::string Default_Config_Path() { return std::string(); }
#endif

}  // namespace plcsim
