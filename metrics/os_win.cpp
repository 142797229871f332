// Heap-free, as it runs inside the tap.
#include <windows.h>

#include <stddef.h>
#include <string.h>

#include "metrics/os.h"

namespace {

SRWLOCK buffer_lock = SRWLOCK_INIT;
SRWLOCK model_lock = SRWLOCK_INIT;
HANDLE wake_event = nullptr;
HANDLE done_event = nullptr;
HANDLE started_event = nullptr;
HANDLE thread_handle = nullptr;
void (*thread_loop)() = nullptr;

// The thread holds its own reference to the module it runs in, so that the
// code is never unmapped under it: it lets go only as it ends.
HMODULE pinned = nullptr;

DWORD WINAPI Run(LPVOID) {
    SetEvent(started_event);
    // It waits for the host's calls, never the other way round.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    thread_loop();
    SetEvent(done_event);
    if (pinned != nullptr) {
        FreeLibraryAndExitThread(pinned, 0);
    }
    return 0;
}

const size_t WIDE_PATH = 1200;
const DWORD THREAD_START_MS = 1000;

// `folder`\`name``suffix` as UTF-16.
bool Wide_Path(const char* folder, const char* name, const char* suffix, wchar_t* out) {
    char path[WIDE_PATH];
    size_t f = strlen(folder), n = strlen(name), s = strlen(suffix);
    if (f + 1 + n + s + 1 > sizeof path) {
        return false;
    }
    memcpy(path, folder, f);
    path[f] = '\\';
    memcpy(path + f + 1, name, n);
    memcpy(path + f + 1 + n, suffix, s + 1);
    return MultiByteToWideChar(CP_UTF8, 0, path, -1, out, static_cast<int>(WIDE_PATH)) > 0;
}

bool Busy(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

// The temporary file of the next replace, made and opened one replace ahead
// (the first with the first file), so that the last replace, at the
// process's end, opens nothing. There the other threads were stopped
// wherever they were, and under Wine one stopped while the system handed it
// a file's descriptor leaves the next handle's first use broken: the
// process aborts. A handle already used needs nothing handed over.
HANDLE ahead = INVALID_HANDLE_VALUE;
wchar_t ahead_path[WIDE_PATH];
uint32_t files_opened = 0;
alignas(8) unsigned char rename_room[sizeof(FILE_RENAME_INFO) + WIDE_PATH * sizeof(wchar_t)];

bool Open_Ahead(const wchar_t* temp, uint32_t& error) {
    ++files_opened;
    ahead = CreateFileW(temp, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ahead == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    lstrcpynW(ahead_path, temp, WIDE_PATH);
    // Used once now, so that its first use is not at the end.
    LARGE_INTEGER size;
    GetFileSizeEx(ahead, &size);
    return true;
}

// No replace follows, or the file made ahead cannot be used: it goes,
// deleted through its own handle (deleting by name would open it again).
void Drop_Ahead() {
    if (ahead != INVALID_HANDLE_VALUE) {
        FILE_DISPOSITION_INFO gone;
        gone.DeleteFile = TRUE;
        SetFileInformationByHandle(ahead, FileDispositionInfo, &gone, sizeof gone);
        CloseHandle(ahead);
        ahead = INVALID_HANDLE_VALUE;
    }
}

}  // namespace

void Os_Buffer_Lock() { AcquireSRWLockExclusive(&buffer_lock); }
void Os_Buffer_Unlock() { ReleaseSRWLockExclusive(&buffer_lock); }
bool Os_Buffer_Try_Lock() { return TryAcquireSRWLockExclusive(&buffer_lock) != 0; }
void Os_Model_Lock() { AcquireSRWLockExclusive(&model_lock); }
bool Os_Model_Try_Lock() { return TryAcquireSRWLockExclusive(&model_lock) != 0; }
void Os_Model_Unlock() { ReleaseSRWLockExclusive(&model_lock); }

bool Os_Start_Thread(void (*loop)()) {
    thread_loop = loop;
    wake_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    done_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    started_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (wake_event == nullptr || done_event == nullptr || started_event == nullptr) {
        return false;
    }
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&Run), &pinned)) {
        pinned = nullptr;
    }
    HANDLE thread = CreateThread(nullptr, 0, Run, nullptr, 0, nullptr);
    if (thread == nullptr) {
        if (pinned != nullptr) {
            FreeLibrary(pinned);
            pinned = nullptr;
        }
        return false;
    }
    thread_handle = thread;
    // Until it runs its own code: a process that ends while one of its
    // threads is still being started can crash in that thread under Wine
    // (x86). Bounded, for a start the loader holds up.
    WaitForSingleObject(started_event, THREAD_START_MS);
    return true;
}

bool Os_Wait(uint32_t ms) { return WaitForSingleObject(wake_event, ms) == WAIT_OBJECT_0; }

void Os_Wake() {
    if (wake_event != nullptr) {
        SetEvent(wake_event);
    }
}

// At the process's end the thread is already gone (its handle is signalled);
// on an unload it returns from its loop, but cannot end before the loader
// lets it, so its loop's end is what is waited for.
void Os_Join_Thread(uint32_t ms) {
    if (done_event != nullptr && thread_handle != nullptr) {
        HANDLE both[2] = {done_event, thread_handle};
        WaitForMultipleObjects(2, both, FALSE, ms);
    }
}

uint64_t Os_Now_Ms() { return GetTickCount64(); }

uint64_t Os_Wall_Ms() {
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return ticks / 10000u - 11644473600000ull;  // from 1601 to 1970
}

uint32_t Os_Pid() { return GetCurrentProcessId(); }

void Os_Program(char* out, size_t room) {
    wchar_t path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    path[n < MAX_PATH ? n : MAX_PATH] = L'\0';
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        if (*p == L'\\' || *p == L'/') {
            name = p + 1;
        }
    }
    if (room == 0 || WideCharToMultiByte(CP_UTF8, 0, name, -1, out, static_cast<int>(room), nullptr, nullptr) <= 0) {
        if (room > 0) {
            out[0] = '\0';
        }
    }
}

Os_Replace_Result Os_Replace(const char* folder, const char* name, const char* text, size_t n, bool more,
                             uint32_t& error) {
    wchar_t path[WIDE_PATH], temp[WIDE_PATH];
    if (!Wide_Path(folder, name, "", path) || !Wide_Path(folder, name, ".tmp", temp)) {
        Drop_Ahead();
        error = ERROR_FILENAME_EXCED_RANGE;
        return OS_FAILED;
    }
    if (ahead != INVALID_HANDLE_VALUE && lstrcmpW(ahead_path, temp) != 0) {
        Drop_Ahead();
    }
    if (ahead == INVALID_HANDLE_VALUE && !Open_Ahead(temp, error)) {
        return Busy(error) ? OS_BUSY : OS_FAILED;
    }
    LARGE_INTEGER start;
    start.QuadPart = 0;
    DWORD wrote = 0;
    BOOL ok = SetFilePointerEx(ahead, start, nullptr, FILE_BEGIN) &&
              WriteFile(ahead, text, static_cast<DWORD>(n), &wrote, nullptr) && wrote == n && SetEndOfFile(ahead);
    if (!ok) {
        error = GetLastError();
        Drop_Ahead();
        return Busy(error) ? OS_BUSY : OS_FAILED;
    }
    // Renamed through its own handle: opening it again by name would be a new handle.
    size_t bytes = (wcslen(path) + 1) * sizeof(wchar_t);
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(rename_room);
    memset(rename_room, 0, sizeof rename_room);
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(bytes - sizeof(wchar_t));
    memcpy(rename->FileName, path, bytes);
    if (!SetFileInformationByHandle(ahead, FileRenameInfo, rename,
                                    static_cast<DWORD>(offsetof(FILE_RENAME_INFO, FileName) + bytes))) {
        // The old file stays; this one is written again at the next turn.
        error = GetLastError();
        if (!more) {
            Drop_Ahead();
        }
        return Busy(error) ? OS_BUSY : OS_FAILED;
    }
    CloseHandle(ahead);
    ahead = INVALID_HANDLE_VALUE;
    error = 0;
    if (more) {
        uint32_t ignored = 0;
        Open_Ahead(temp, ignored);  // else made at the next replace
    }
    return OS_REPLACED;
}

bool Os_Remove(const char* folder, const char* name) {
    wchar_t path[WIDE_PATH];
    return Wide_Path(folder, name, "", path) && (DeleteFileW(path) || GetLastError() == ERROR_FILE_NOT_FOUND);
}

size_t Os_List(const char* folder, const char* prefix, const char* suffix, char (*names)[256], size_t max) {
    wchar_t pattern[WIDE_PATH];
    if (!Wide_Path(folder, prefix, "*", pattern)) {
        return 0;
    }
    WIN32_FIND_DATAW found;
    ++files_opened;
    HANDLE find = FindFirstFileW(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) {
        return 0;
    }
    size_t count = 0;
    size_t s = strlen(suffix);
    do {
        char name[256];
        int len = WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, name, sizeof name, nullptr, nullptr);
        if (len <= 0) {
            continue;
        }
        size_t n = static_cast<size_t>(len) - 1;
        if (n >= s && strcmp(name + n - s, suffix) == 0) {
            memcpy(names[count++], name, n + 1);
        }
    } while (count < max && FindNextFileW(find, &found));
    FindClose(find);
    return count;
}

size_t Os_Read_Head(const char* folder, const char* name, char* out, size_t room) {
    wchar_t path[WIDE_PATH];
    if (room == 0 || !Wide_Path(folder, name, "", path)) {
        return 0;
    }
    ++files_opened;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DWORD got = 0;
    if (!ReadFile(file, out, static_cast<DWORD>(room - 1), &got, nullptr)) {
        got = 0;
    }
    CloseHandle(file);
    out[got] = '\0';
    return got;
}

void Os_Replace_End() { Drop_Ahead(); }

uint32_t Os_Files_Opened() { return files_opened; }
