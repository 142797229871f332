// What a long-running host must not grow: the process's handles, private
// bytes and threads, measured alike by the Windows tests and the soak.
#pragma once

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <string.h>

// GetProcessHandleCount; Wine 8 answers 0 there, so then the handle table
// is counted by asking each handle value in turn (handles are multiples of 4
// from 4 on, lowest free first).
inline DWORD Process_Handle_Count() {
    DWORD n = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &n) && n != 0) {
        return n;
    }
    DWORD flags = 0;
    for (ULONG_PTR value = 4; value < 0x40000; value += 4) {
        n += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
    }
    return n;
}

// The commit charge of the process's private memory (PagefileUsage, which
// Windows also reports as PrivateUsage; Wine fills only the former).
inline SIZE_T Process_Private_Bytes() {
    PROCESS_MEMORY_COUNTERS memory;
    memset(&memory, 0, sizeof memory);
    memory.cb = sizeof memory;
    return GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory) ? memory.PagefileUsage : 0;
}

inline DWORD Process_Thread_Count() {
    DWORD n = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry;
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            n += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
        }
        CloseHandle(snapshot);
    }
    return n;
}
