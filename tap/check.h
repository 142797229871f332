// The tap's check, for the engineer who has just put it in: which real
// driver it will forward to and whether that looks like a driver, where the
// trace will go and whether it can be written there, the size limit, and
// each line of plctap.conf not used and why. It runs the tap's own
// resolution (settings.h, load.h, trace_file.h) and loads nothing, calls no
// driver and writes no trace. plctap.exe (check_tool.cpp) calls it.
#pragma once

#include <windows.h>

#include <stdint.h>

// Exported by name only (PLCTAP_CHECK_ENTRY), beside the driver's ordinals.
// Writes the report, lines of UTF-8 ending "\r\n", into `report` (NUL-
// terminated, cut to `room`); returns the number of problems found, 0 when
// the tap is ready, and minus the number of warnings when it is ready but
// something of its configuration is not used as written.
extern "C" int32_t WINAPI plctap_check(char* report, uint32_t room);
