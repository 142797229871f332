// A recording stand-in for X_UTW2.dll and a fake platform clock, for the
// native tests. Every driver call is recorded with its arguments and a copy
// of the buffer it was handed; results are scripted per operation.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/driver_ops.h"

using Op = DriverOp;

inline const char* Op_Name(Op op) { return Driver_Op_Name(op); }

struct DriverCall {
    Op op;
    int32_t port = 0;
    std::string name;           // Drv_Open
    int32_t mode = 0;           // Drv_Open
    int32_t port_count = 0;     // Drv_Open
    int32_t timeout = 0;        // Drv_Send_Timed
    StationAddress address{};   // Drv_Open_Port, Drv_Fetch
    std::vector<uint8_t> data;  // the request handed to a send (count bytes)
    unsigned count = 0;         // the count field of a send's buffer
    const void* buffer = nullptr;
    uint32_t tick = 0;  // fake clock when called
};

// What a successful Drv_Fetch writes: `count` into the count field (taken
// from data's size when negative), `data` from the start of the buffer.
struct FetchAnswer {
    std::vector<uint8_t> data;
    int count = -1;
};

struct FakeDriver {
    std::vector<DriverCall> calls;
    std::map<Op, std::deque<int32_t>> results;  // next results; then the default
    std::map<Op, int32_t> defaults;             // 0 unless set
    std::deque<int16_t> ports_out;              // written by Drv_Open_Port; 1 when empty
    std::deque<FetchAnswer> answers;            // written by successful fetches; nothing when empty
    std::function<void(const DriverCall&)> on_call;

    void Script(Op op, std::initializer_list<int32_t> values);
    std::vector<Op> Ops() const;
    size_t Count(Op op) const;
    const DriverCall& Last(Op op) const;
};

struct FakePlatform {
    uint32_t tick = 0;
    uint32_t tick_step = 0;  // added after every reading
    uint32_t reads = 0;
    std::vector<uint32_t> sleeps;
    int32_t log_off_result = 1;
    int log_off_calls = 0;
};

extern FakeDriver fake_driver;
extern FakePlatform fake_platform;

// Back to the state of a freshly loaded library, with fresh fakes. The
// resend counter is the one thing it cannot reset; read it with UNITObis(-1).
void Reset_Library();

// Copies of the library's state for before/after comparisons.
std::vector<uint8_t> Snapshot_Library();

// Names the parts of the library's state that differ between two snapshots,
// in a fixed order ("opened p3.pending p3.answer"); empty when none.
std::string Changed_Parts(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after);
