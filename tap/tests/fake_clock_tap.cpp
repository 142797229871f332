// The tap's counter in its test build: the host's fake clock (fake_clock.h),
// in microseconds (Start_Clock takes that rate).
#include "tap/clock.h"

#include "fake_clock.h"

namespace plctap {

int64_t Qpc() { return Fake_Clock_Now_Us(); }

}  // namespace plctap
