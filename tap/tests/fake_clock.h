// One fake clock per host process, for the tap's tests that must not depend
// on how busy the machine is: microseconds that move only when the library's
// test build pauses (fake_clock_platform.cpp). The tap's and the simulator's
// test builds read it as their clocks, so every DLL of the process agrees on
// time and a wait of 2.6 s is 520 polls of 5 ms, on any machine.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <cwchar>

// The clock, in a section named after the process: each DLL maps the same one.
inline volatile LONG64* Fake_Clock_Us() {
    static volatile LONG64* clock;
    static LONG64 unshared;  // no section to be had: this DLL's own
    volatile LONG64* mapped = __atomic_load_n(&clock, __ATOMIC_ACQUIRE);
    if (mapped != nullptr) {
        return mapped;
    }
    wchar_t name[64];
    swprintf(name, sizeof name / sizeof name[0], L"plclink-fake-clock-%lu",
             static_cast<unsigned long>(GetCurrentProcessId()));
    // Kept for the process's life, as the clock is.
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG64), name);
    void* view = section != nullptr ? MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG64)) : nullptr;
    mapped = view != nullptr ? static_cast<volatile LONG64*>(view) : &unshared;
    __atomic_store_n(&clock, mapped, __ATOMIC_RELEASE);
    return mapped;
}

inline int64_t Fake_Clock_Now_Us() { return __atomic_load_n(Fake_Clock_Us(), __ATOMIC_ACQUIRE); }
