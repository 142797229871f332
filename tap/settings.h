// The tap's settings: plctap.conf beside the tap (`driver PATH`, `trace
// PATH`, `limit MB`, `#` comments), each overridden by its environment
// variable (PLCTAP_DRIVER, PLCTAP_TRACE, PLCTAP_LIMIT).
#pragma once

#include <windows.h>

#include <stdint.h>

#include "lines.h"

namespace plctap {

const DWORD PATH_SIZE = 1024;

struct Settings {
    wchar_t driver[PATH_SIZE];  // the real driver's full path
    wchar_t trace[PATH_SIZE];   // as given; empty for the default, "off" for none
    bool trace_relative_to_tap; // given in plctap.conf rather than the environment
    uint64_t limit;             // bytes at which the trace rotates; 0 never
    Line notes;                 // what was found wrong, a line each, for the trace once it is open
};

// Reads the settings of the tap loaded as `self`.
void Read_Settings(HMODULE self, Settings& settings);

// The tap's own file.
const wchar_t* Tap_Path();

// `out` = the full path of `path`, taken relative to the tap's folder.
bool Resolve(const wchar_t* path, wchar_t* out);

}  // namespace plctap
