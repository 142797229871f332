#include "clock.h"

#include <string.h>

namespace plctap {

namespace {

LARGE_INTEGER qpc_frequency;
LARGE_INTEGER qpc_loaded;
int64_t local_bias;  // local minus UTC, in FILETIME units

}  // namespace

void Start_Clock() {
#ifdef PLCTAP_FAKE_CLOCK
    qpc_frequency.QuadPart = 1000000;  // the fake clock counts microseconds
#else
    QueryPerformanceFrequency(&qpc_frequency);
#endif
    qpc_loaded.QuadPart = Qpc();
}

void Take_Local_Bias(uint64_t wall_utc) {
    FILETIME utc, local;
    utc.dwLowDateTime = static_cast<DWORD>(wall_utc);
    utc.dwHighDateTime = static_cast<DWORD>(wall_utc >> 32);
    if (FileTimeToLocalFileTime(&utc, &local)) {
        local_bias = static_cast<int64_t>(
            ((static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime) - wall_utc);
    }
}

int64_t Qpc_Per_Second() { return qpc_frequency.QuadPart; }

uint64_t Qpc_Us(int64_t ticks) {
    if (ticks < 0) {
        ticks = 0;
    }
    uint64_t t = static_cast<uint64_t>(ticks), f = static_cast<uint64_t>(qpc_frequency.QuadPart);
    // Whole seconds and the rest are scaled apart to keep the product from overflowing. At
    // 10000000 ticks a second, 25000000 ticks give 2000000 + 500000.
    return t / f * 1000000u + t % f * 1000000u / f;
}

uint64_t Since_Load_Us(int64_t qpc) { return Qpc_Us(qpc - qpc_loaded.QuadPart); }

SYSTEMTIME Local_Time(uint64_t wall_utc) {
    ULARGE_INTEGER local;
    local.QuadPart = wall_utc + static_cast<uint64_t>(local_bias);
    FILETIME ft;
    ft.dwLowDateTime = local.LowPart;
    ft.dwHighDateTime = local.HighPart;
    SYSTEMTIME t;
    if (!FileTimeToSystemTime(&ft, &t)) {
        memset(&t, 0, sizeof t);
    }
    return t;
}

}  // namespace plctap
