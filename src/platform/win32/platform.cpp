#include "platform/platform.h"

#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

uint32_t Plat_Tick_Count(void) { return GetTickCount(); }

uint32_t Plat_Thread_Id(void) { return GetCurrentThreadId(); }

int32_t Plat_Log_Off(void) {
    // EWX_LOGOFF (0) with reason 0xFFFFFFFF; its result is the host's to read.
    return ExitWindowsEx(0, 0xFFFFFFFFu);
}

// Sleep(5) lasts a whole system timer tick (15.6 ms by default), and since
// Windows 10 2004 another process's timeBeginPeriod no longer shortens it.
// A high-resolution waitable timer (Windows 10 1803 on) keeps the pause at
// 5 ms without changing anything for the rest of the system. Older Windows
// refuses the flag; there the pause is Sleep.
enum PausePath { PAUSE_UNSETTLED = 0, PAUSE_TIMER = 1, PAUSE_SLEEP = 2 };

typedef HANDLE(WINAPI* Create_Timer_Fn)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);

static Create_Timer_Fn create_timer;
static LONG pause_path = PAUSE_UNSETTLED;

#ifdef PLCLINK_PAUSE_SWITCH
static LONG forced_sleep;
#endif

static HANDLE Open_Timer(Create_Timer_Fn create) {
    return create(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_MODIFY_STATE | SYNCHRONIZE);
}

// Settled once, by the first pause of the process. Resolved at run time:
// kernel32 before Vista has no CreateWaitableTimerExW, and a DLL importing
// it would not load there.
static LONG Settle_Pause_Path(void) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    Create_Timer_Fn create = kernel != nullptr ? reinterpret_cast<Create_Timer_Fn>(reinterpret_cast<void*>(
                                                     GetProcAddress(kernel, "CreateWaitableTimerExW")))
                                               : nullptr;
    LONG path = PAUSE_SLEEP;
    if (create != nullptr) {
        HANDLE probe = Open_Timer(create);
        if (probe != nullptr) {
            CloseHandle(probe);
            path = PAUSE_TIMER;
        }
    }
    // Threads racing here store the same values; the pointer goes first.
    __atomic_store_n(&create_timer, create, __ATOMIC_RELAXED);
    __atomic_store_n(&pause_path, path, __ATOMIC_RELEASE);
    return path;
}

static LONG Pause_Path(void) {
#ifdef PLCLINK_PAUSE_SWITCH
    if (__atomic_load_n(&forced_sleep, __ATOMIC_RELAXED) != 0) {
        return PAUSE_SLEEP;
    }
#endif
    LONG path = __atomic_load_n(&pause_path, __ATOMIC_ACQUIRE);
    return path != PAUSE_UNSETTLED ? path : Settle_Pause_Path();
}

// One timer per pause, closed before it returns: nothing is left open when
// the host's thread ends or the library is unloaded.
static bool Timer_Pause(uint32_t ms) {
    HANDLE timer = Open_Timer(__atomic_load_n(&create_timer, __ATOMIC_RELAXED));
    if (timer == nullptr) {
        return false;
    }
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;  // relative, in 100 ns
    bool done = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(timer);
    return done;
}

void Plat_Sleep_Ms(uint32_t ms) {
    if (Pause_Path() == PAUSE_TIMER && Timer_Pause(ms)) {
        return;
    }
    Sleep(ms);
}

#ifdef PLCLINK_PAUSE_SWITCH
// Test builds only: 2 makes every pause a Sleep, anything else the path
// this Windows gives. Returns the path the next pause takes (1 timer, 2 Sleep).
extern "C" int32_t WINAPI Plat_Pause_Switch(int32_t mode) {
    __atomic_store_n(&forced_sleep, mode == PAUSE_SLEEP ? 1 : 0, __ATOMIC_RELAXED);
    return Pause_Path();
}
#endif
