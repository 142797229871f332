// The simulator's own record of what it did, port by port, for tests that
// check every result a host saw against it (the soak). Off until
// Sim_Record(1); exported by the simulated X_UTW2.dll by name (cdecl).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Faults a send's answer carries.
enum SimFault : uint32_t {
    SIM_FAULT_DROP = 1,  // never comes (drop, or a rule's none)
    SIM_FAULT_LATE = 2,  // comes after the late delay
    SIM_FAULT_LONG = 4,  // comes with the long count
};

// One driver call. `op` is the driver's ordinal (1 open, 2 close, 4 port,
// 5 fetch, 6 send, 7 poll, 8 check, 9 release, 14 long send, 15 timed send).
struct SimEvent {
    int32_t op;
    int32_t port;  // 0 for open and close, and for a port outside 1..16
    int32_t result;
    uint32_t answer;  // send: the answer it made; fetch: the answer delivered
    uint32_t count;   // send: the request's count; fetch: the count delivered
    uint32_t hash;    // FNV-1a of the request sent or the answer delivered
    uint32_t faults;  // send: SimFault bits of its answer
    uint32_t first;   // fetch: first data byte delivered, 0x100 for none
};
static_assert(sizeof(SimEvent) == 32, "SimEvent crosses the DLL boundary");
static_assert(offsetof(SimEvent, first) == 28, "SimEvent layout");

// Events kept per port until taken; a port that collects more loses them.
#define SIM_RECORD_DEPTH 1024

inline uint32_t Sim_Hash(const uint8_t* data, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ data[i]) * 16777619u;
    }
    return h;
}

extern "C" {
// 1 starts recording (empty), 0 stops it.
void Sim_Record(int32_t on);
// Moves up to `max` events of `port` (0 to 16) into `out`, oldest first;
// the number moved, or -1 when some were lost since the last take.
int32_t Sim_Take_Events(int32_t port, SimEvent* out, int32_t max);
}
