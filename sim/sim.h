// The simulated X_UTW2.dll: a PLC station behind up to 16 ports. The ten
// driver operations are those of driver/driver.h; this header adds the
// simulator's own results and the hooks its tests use.
#pragma once

#include <cstdint>
#include <string>

#include "driver/driver.h"

namespace plcsim {

// What the operations return. The library only tells 0 from the rest, except
// that UNITObis hands a failed resend's value back to the host.
enum Result : int32_t {
    SIM_OK = 0,
    SIM_NOT_READY = 1,     // Drv_Poll/Drv_Fetch: no answer ready; Drv_Check: one still waits
    SIM_BAD_ARGUMENT = 2,  // port outside 1..16, null pointer, count too large
    SIM_NOT_OPEN = 3,      // the driver, or the port, is not open
    SIM_NO_FREE_PORT = 4,  // all ports are in use
    SIM_REFUSED = 5,       // a fault of the configuration refused the call
    SIM_CONFIG_ERROR = 6,  // Drv_Open: the configuration file has an error
};

// Back to a freshly loaded simulator: the configuration is read again at the
// next Drv_Open, the call counters restart, the trace file is closed.
void Reset();

// Milliseconds of a monotonic clock; null restores the real one.
void Set_Clock(uint64_t (*now_ms)());

// Where plcsim.conf is looked for when PLCSIM_CONFIG is not set: beside the
// simulator DLL on Windows; nowhere on the native build.
std::string Default_Config_Path();

}  // namespace plcsim
