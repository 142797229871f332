// The tap's clocks: the wall clock for the moment of a call, the performance
// counter for its time since the tap was loaded and for its length.
#pragma once

#include <windows.h>

#include <stdint.h>

namespace plctap {

struct Stamp {
    int64_t qpc;
    uint64_t wall;  // UTC FILETIME
};

#ifdef PLCTAP_FAKE_CLOCK
// The tap's test build: a fake clock its tests drive (tap/tests/fake_clock.h).
int64_t Qpc();
#else
inline int64_t Qpc() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}
#endif

inline Stamp Now() {
    Stamp s;
    FILETIME wall;
    GetSystemTimeAsFileTime(&wall);
    s.wall = (static_cast<uint64_t>(wall.dwHighDateTime) << 32) | wall.dwLowDateTime;
    s.qpc = Qpc();
    return s;
}

// At attach: the counter's rate and the moment the tap was loaded.
void Start_Clock();

// The local time's offset from UTC as it is at `wall_utc`, kept for every
// line from then on (taken once, when the trace opens).
void Take_Local_Bias(uint64_t wall_utc);

// Ticks of the counter in a second.
int64_t Qpc_Per_Second();

// Microseconds of `ticks` of the counter; none below 0.
uint64_t Qpc_Us(int64_t ticks);

// Microseconds from the tap's load to `qpc`.
uint64_t Since_Load_Us(int64_t qpc);

// `wall_utc` in local time; all zero when it cannot be told.
SYSTEMTIME Local_Time(uint64_t wall_utc);

}  // namespace plctap
