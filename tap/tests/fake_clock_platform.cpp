// The library's OS seam on the fake clock (fake_clock.h), for the test build
// plclink.dll of the tap's tests: a pause moves the clock on instead of
// sleeping, so the library's waits last exactly as many polls as they say.
#include "platform/platform.h"

#include "fake_clock.h"

uint32_t Plat_Tick_Count(void) { return static_cast<uint32_t>(Fake_Clock_Now_Us() / 1000); }

void Plat_Sleep_Ms(uint32_t ms) {
    __atomic_fetch_add(Fake_Clock_Us(), static_cast<LONG64>(ms) * 1000, __ATOMIC_ACQ_REL);
}

uint32_t Plat_Thread_Id(void) { return GetCurrentThreadId(); }

// No host of these tests shuts the machine down.
int32_t Plat_Log_Off(void) { return 0; }
