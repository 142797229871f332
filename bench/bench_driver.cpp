/*
 * Keeps at most one answer per port, for ports 1 to 16, in a fixed table. A send ignores its
 * request and arms the port, a poll only looks, and a fetch takes the answer, whose bytes are the
 * same each time. Nothing is locked, so a port belongs to one thread at a time.
 */
#include "bench_driver.h"

#include <string.h>

#include <chrono>

namespace {

struct alignas(64) BenchPort {
    // Set at the send even while a delay still runs, so Is_Ready also tests ready_at.
    uint8_t ready;     // an answer waits to be fetched
    int64_t delay_ns;  // 0: ready at once; BENCH_NEVER: never
    int64_t ready_at;  // steady-clock ns; only read when delay_ns > 0
};

BenchPort ports[17];  // 0 unused, 1 to 16
const int port_limit = 16;
int next_port = 0;  // handed out by Drv_Open_Port, setup only

struct Answer {
    uint8_t data[BENCH_ANSWER_SIZE];
    Answer() {
        for (int i = 0; i < BENCH_ANSWER_SIZE; ++i) {
            data[i] = static_cast<uint8_t>(i + 1);
        }
    }
};
const Answer answer;

inline BenchPort* Port(int32_t port) { return port >= 1 && port <= port_limit ? &ports[port] : nullptr; }

// A negative delay changes nothing here: the port stays silent because Bench_Driver_Set_Delay
// cleared ready.
inline void Arm(BenchPort* p) {
    if (p->delay_ns == 0) {
        p->ready = 1;
    } else if (p->delay_ns > 0) {
        p->ready_at = Bench_Now_Ns() + p->delay_ns;
        p->ready = 1;
    }
}

// With no delay the clock is never read, which keeps its cost out of the exchange being timed.
inline bool Is_Ready(const BenchPort* p) {
    return p->ready != 0 && (p->delay_ns == 0 || Bench_Now_Ns() >= p->ready_at);
}

}  // namespace

int64_t Bench_Now_Ns(void) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Bench_Driver_Set_Delay(int32_t port, int64_t delay_ns) {
    if (BenchPort* p = Port(port)) {
        p->delay_ns = delay_ns;
        // Drops a waiting answer, which a port set to BENCH_NEVER would otherwise still deliver
        // once.
        p->ready = 0;
        p->ready_at = 0;
    }
}

int64_t Bench_Driver_Ready_At(int32_t port) {
    BenchPort* p = Port(port);
    // A fetch clears ready, so ask between send and fetch; without a delay the result is 0 too.
    return p != nullptr && p->ready ? p->ready_at : 0;
}

extern "C" {

int32_t PLCLINK_DRV_CALL Drv_Open(const char*, int32_t, int32_t) { return 0; }

int32_t PLCLINK_DRV_CALL Drv_Close(void) { return 0; }

int32_t PLCLINK_DRV_CALL Drv_Open_Port(StationAddress*, int16_t* port_out) {
    // Wraps after 16: 16 % 16 + 1 is 1, so a seventeenth open shares port 1.
    next_port = next_port % port_limit + 1;
    *port_out = static_cast<int16_t>(next_port);
    return 0;
}

int32_t PLCLINK_DRV_CALL Drv_Fetch(int32_t port, StationAddress*, DriverBuffer* buffer) {
    BenchPort* p = Port(port);
    if (p == nullptr || !Is_Ready(p)) {
        return 1;
    }
    p->ready = 0;
    memcpy(buffer->data, answer.data, BENCH_ANSWER_SIZE);
    buffer->count = BENCH_ANSWER_SIZE;
    return 0;
}

int32_t PLCLINK_DRV_CALL Drv_Send(int32_t port, DriverBuffer*) {
    BenchPort* p = Port(port);
    if (p == nullptr) {
        return 1;
    }
    Arm(p);
    return 0;
}

int32_t PLCLINK_DRV_CALL Drv_Poll(int32_t port) {
    BenchPort* p = Port(port);
    return p != nullptr && Is_Ready(p) ? 0 : 1;
}

int32_t PLCLINK_DRV_CALL Drv_Check(int32_t port) { return Port(port) != nullptr ? 0 : 1; }

int32_t PLCLINK_DRV_CALL Drv_Release_Port(int32_t port) { return Port(port) != nullptr ? 0 : 1; }

int32_t PLCLINK_DRV_CALL Drv_Send_Long(int32_t port, LongDriverBuffer*) {
    BenchPort* p = Port(port);
    if (p == nullptr) {
        return 1;
    }
    Arm(p);
    return 0;
}

// The time argument is ignored; only the port's set delay counts.
int32_t PLCLINK_DRV_CALL Drv_Send_Timed(int32_t port, DriverBuffer*, int32_t) {
    BenchPort* p = Port(port);
    if (p == nullptr) {
        return 1;
    }
    Arm(p);
    return 0;
}

}  // extern "C"
