// The real driver behind the tap: loaded and bound at the first call (never
// in DllMain), with the trace opened beside it, and a guard against calls
// that come back into the tap from the real driver.
#pragma once

#include <windows.h>

#include "driver/driver_table.h"
#include "lines.h"
#include "metrics/table.h"

namespace plctap {

// The tap's own module.
HMODULE Tap_Module();

// At attach and detach of the tap's DLL.
void Attach_Tap(HMODULE self);
void Detach_Tap(bool process_exits);

// Before a call of the real driver: at the first call, reads the settings,
// opens the trace and loads and binds the real driver. True when the real
// driver's operations can be called: the calling thread is then inside the
// real driver until Leave_Real_Driver. False when there is no real driver,
// or when this thread is already inside it (a loop of taps, said once).
bool Enter_Real_Driver();

// After the call, with what Enter_Real_Driver gave.
void Leave_Real_Driver(bool entered);

// The real driver's operations; bound once Enter_Real_Driver gave true.
const DriverTable& Real_Driver();

// Whether the DLL at `path` must not be bound as the real driver: it is the
// tap itself, or its file plainly says it is no driver (pe_image.h). Read
// from the file, nothing loaded. `why` gets " is ..." to follow the path.
bool Not_The_Driver(const wchar_t* path, Line& why);

// The tap's health as the metrics show it, taken afresh (on the metrics
// writer's thread).
void Meter_Health(Metrics_Tap_Health& figures);

// The file's version resource; false when it has none.
bool Get_Version(const wchar_t* path, FileVersion* version);

}  // namespace plctap
