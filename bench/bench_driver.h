// A stand-in for X_UTW2.dll that answers at once and costs next to nothing,
// so that what a benchmark measures is the library and not the driver.
// Each port has its own cache line; ports are independent, so threads on
// different ports share nothing in here.
//
// After a send the port holds one answer of BENCH_ANSWER_SIZE bytes (first
// byte 0x01), ready at once unless a delay is set; a fetch takes it. A fetch
// with no answer ready fails and touches nothing, as a real leftover fetch
// on an idle port would.
#ifndef PLCLINK_BENCH_DRIVER_H
#define PLCLINK_BENCH_DRIVER_H

#include <stdint.h>

#include "driver/driver.h"

#define BENCH_ANSWER_SIZE 128

// Delay of the answer after a send: 0 ready at once, BENCH_NEVER never.
#define BENCH_NEVER (-1)

#ifdef __cplusplus
extern "C" {
#endif

// Sets how long after each send the answer on `port` becomes ready.
void Bench_Driver_Set_Delay(int32_t port, int64_t delay_ns);

// The steady-clock time (ns) at which the last answer on `port` became, or
// becomes, ready; 0 when there is none.
int64_t Bench_Driver_Ready_At(int32_t port);

// The steady clock the driver uses for delays, in ns.
int64_t Bench_Now_Ns(void);

#ifdef __cplusplus
}
#endif

#endif
