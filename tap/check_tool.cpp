// plctap.exe: `plctap check FOLDER` checks the tap put in FOLDER before the
// host starts (docs/tap.md). It reads FOLDER\X_UTW2.dll's file first and
// loads it only when that is a tap of this architecture, then prints the
// tap's own check (check.h), which uses the tap's resolution, not a copy.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include "pe_image.h"

namespace {

typedef int32_t(WINAPI* CheckFn)(char*, uint32_t);

int Usage() {
    fprintf(stderr,
            "usage: plctap check FOLDER\n"
            "  checks the tap (X_UTW2.dll) put in FOLDER: the real driver it forwards to,\n"
            "  where its trace goes, its size limit and plctap.conf (see docs/tap.md)\n");
    return 2;
}

void Print_Path(const char* before, const wchar_t* path, const char* after) {
    char utf8[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, sizeof utf8, nullptr, nullptr);
    printf("%s\"%s\"%s\n", before, n > 0 ? utf8 : "?", after);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || wcscmp(argv[1], L"check") != 0) {
        return Usage();
    }
    wchar_t folder[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(argv[2], MAX_PATH * 4 - 16, folder, nullptr);
    if (n == 0 || n >= MAX_PATH * 4 - 16) {
        fprintf(stderr, "plctap: the folder's name is too long\n");
        return 2;
    }
    if (folder[n - 1] != L'\\') {
        folder[n++] = L'\\';
        folder[n] = L'\0';
    }
    wchar_t tap[MAX_PATH * 4];
    lstrcpynW(tap, folder, MAX_PATH * 4);
    lstrcatW(tap, L"X_UTW2.dll");

    plctap::DllImage image;
    if (!plctap::Read_Dll_Image(tap, &image)) {
        Print_Path("tap:          ", tap, " is not there: no tap is put in that folder (docs/tap.md, Putting it in)");
        return 2;
    }
    if (!image.pe || !image.tap) {
        Print_Path("tap:          ", tap,
                   " is not the tap (it has no " PLCTAP_CHECK_ENTRY "): the driver itself, or another DLL. "
                   "Put the tap there as X_UTW2.dll (docs/tap.md, Putting it in)");
        return 2;
    }
    if (image.machine != plctap::Own_Machine()) {
        char theirs[16], ours[16];
        plctap::Machine_Name(image.machine, theirs);
        plctap::Machine_Name(plctap::Own_Machine(), ours);
        Print_Path("tap:          ", tap, "");
        printf("  is the %s tap; this plctap.exe is %s: run the %s plctap.exe, the one beside the %s tap\n", theirs,
               ours, theirs, theirs);
        return 2;
    }
    // The tap loads nothing while Windows loads it, and its check only reads.
    // What it needs comes from System32 only: no DLL planted in the folder
    // checked is loaded into this tool.
    HMODULE module = LoadLibraryExW(tap, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    CheckFn check = module != nullptr ? reinterpret_cast<CheckFn>(
                                            reinterpret_cast<void*>(GetProcAddress(module, PLCTAP_CHECK_ENTRY)))
                                      : nullptr;
    if (check == nullptr) {
        DWORD error = GetLastError();
        Print_Path("tap:          ", tap, "");
        printf("  cannot be loaded (error %lu): copy the tap there again\n", static_cast<unsigned long>(error));
        return 2;
    }
    static char report[65536];
    int32_t problems = check(report, sizeof report);
    _setmode(_fileno(stdout), _O_BINARY);  // the report's lines end in \r\n already
    fputs(report, stdout);
    FreeLibrary(module);
    return problems == 0 ? 0 : 1;
}
