// The simulator's clock in its test build: the host's fake clock
// (fake_clock.h), set as the DLL loads, before any call.
#include "fake_clock.h"
#include "sim/sim.h"

namespace {

uint64_t Fake_Ms() { return static_cast<uint64_t>(Fake_Clock_Now_Us()) / 1000u; }

struct Fake_Clock_Start {
    Fake_Clock_Start() { plcsim::Set_Clock(Fake_Ms); }
} fake_clock_start;

}  // namespace
