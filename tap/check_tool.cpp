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
            "  where its trace goes, its size limit and budget, plctap.conf, and the architecture\n"
            "  of the host there (see docs/tap.md). Exit status: 0 ready, 3 ready with warnings\n"
            "  (something of the configuration is not used as written), 1 not ready, 2 no tap there\n");
    return 2;
}

// Exit codes a script can act on.
const int READY = 0, NOT_READY = 1, NO_TAP = 2, READY_WITH_WARNINGS = 3;

void Print_Path(const char* before, const wchar_t* path, const char* after) {
    char utf8[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, sizeof utf8, nullptr, nullptr);
    printf("%s\"%s\"%s\n", before, n > 0 ? utf8 : "?", after);
}

// The architecture the host needs, from plclink.dll in the folder, else from
// the programs there: 0 when neither tells.
WORD Host_Machine(const wchar_t* folder) {
    wchar_t path[MAX_PATH * 4];
    lstrcpynW(path, folder, MAX_PATH * 4);
    lstrcatW(path, L"plclink.dll");
    plctap::DllImage image;
    char name[16];
    WORD machine = 0;
    if (plctap::Read_Dll_Image(path, &image) && image.pe) {
        plctap::Machine_Name(image.machine, name);
        Print_Path("host:         plclink.dll ", path, "");
        printf("  is %s: so is its host, and Windows loads only an %s X_UTW2.dll into it\n", name, name);
        machine = image.machine;
    }
    lstrcpynW(path, folder, MAX_PATH * 4);
    lstrcatW(path, L"*.exe");
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(path, &found);
    for (BOOL more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find, &found)) {
        if (lstrcmpiW(found.cFileName, L"plctap.exe") == 0) {
            continue;
        }
        lstrcpynW(path, folder, MAX_PATH * 4);
        lstrcatW(path, found.cFileName);
        if (!plctap::Read_Dll_Image(path, &image) || !image.pe) {
            continue;
        }
        plctap::Machine_Name(image.machine, name);
        Print_Path("program:      ", path, "");
        printf("  is %s\n", name);
        if (machine == 0) {
            machine = image.machine;
        }
    }
    if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
    }
    return machine;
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
        return NO_TAP;
    }
    if (!image.pe || !image.tap) {
        Print_Path("tap:          ", tap,
                   " is not the tap (it has no " PLCTAP_CHECK_ENTRY
                   "): the driver itself, or another DLL. "
                   "Put the tap there as X_UTW2.dll (docs/tap.md, Putting it in)");
        return NO_TAP;
    }
    WORD host = Host_Machine(folder);
    if (host != 0 && image.machine != host) {
        char theirs[16], wanted[16];
        plctap::Machine_Name(image.machine, theirs);
        plctap::Machine_Name(host, wanted);
        Print_Path("tap:          ", tap, "");
        printf(
            "  PROBLEM: it is the %s tap, and the host here is %s: a host cannot start until Windows finds an "
            "X_UTW2.dll of its architecture. Put the %s tap here (bin\\tap\\X_UTW2.dll of the %s build), the %s "
            "real driver as X_UTW2.real.dll beside it, and check with the %s plctap.exe\n",
            theirs, wanted, wanted, wanted, wanted, wanted);
        printf("result:       not ready: 1 problem (PROBLEM above)\n");
        return NOT_READY;
    }
    if (host != 0) {
        char wanted[16];
        plctap::Machine_Name(host, wanted);
        printf(
            "  so the tap here is the %s tap, its real driver an %s X_UTW2.dll: a host cannot start until "
            "Windows finds an X_UTW2.dll of its architecture\n",
            wanted, wanted);
    }
    if (image.machine != plctap::Own_Machine()) {
        char theirs[16], ours[16];
        plctap::Machine_Name(image.machine, theirs);
        plctap::Machine_Name(plctap::Own_Machine(), ours);
        Print_Path("tap:          ", tap, "");
        printf("  is the %s tap; this plctap.exe is %s: run the %s plctap.exe, the one beside the %s tap\n", theirs,
               ours, theirs, theirs);
        return NO_TAP;
    }
    // The tap loads nothing while Windows loads it, and its check only reads.
    // What it needs comes from System32 only: no DLL planted in the folder
    // checked is loaded into this tool.
    HMODULE module = LoadLibraryExW(tap, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    CheckFn check =
        module != nullptr
            ? reinterpret_cast<CheckFn>(reinterpret_cast<void*>(GetProcAddress(module, PLCTAP_CHECK_ENTRY)))
            : nullptr;
    if (check == nullptr) {
        DWORD error = GetLastError();
        Print_Path("tap:          ", tap, "");
        printf("  cannot be loaded (error %lu): copy the tap there again\n", static_cast<unsigned long>(error));
        return NO_TAP;
    }
    static char report[65536];
    int32_t problems = check(report, sizeof report);
    _setmode(_fileno(stdout), _O_BINARY);  // the report's lines end in \r\n already
    fputs(report, stdout);
    FreeLibrary(module);
    return problems > 0 ? NOT_READY : problems < 0 ? READY_WITH_WARNINGS : READY;
}
