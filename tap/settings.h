// The tap's settings: plctap.conf beside the tap (`driver PATH`, `trace
// PATH`, `limit MB`, `budget MB`, `metrics FOLDER`, `metrics_period
// SECONDS`, `#` comments), each overridden by its environment variable
// (PLCTAP_DRIVER, PLCTAP_TRACE, PLCTAP_LIMIT, PLCTAP_BUDGET, PLCTAP_METRICS,
// PLCTAP_METRICS_PERIOD). A value that is not valid is named and not used:
// an earlier valid one stays. plctap.conf is read
// as Notepad writes it: UTF-8 with or without its byte-order mark, UTF-16
// with its mark, CRLF or LF; every line it does not use is named.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "lines.h"

namespace plctap {

const DWORD PATH_SIZE = 1024;

// Where a setting came from: `line` of plctap.conf, its variable, or the default.
enum SettingFrom { FROM_DEFAULT, FROM_CONF, FROM_ENVIRONMENT };

struct Origin {
    SettingFrom from;
    int line;  // of plctap.conf, for FROM_CONF
};

struct Settings {
    wchar_t driver[PATH_SIZE];   // the real driver's full path
    wchar_t trace[PATH_SIZE];    // as given; empty for the default, "off" for none
    bool trace_relative_to_tap;  // given in plctap.conf rather than the environment
    uint64_t limit;              // bytes at which the trace rotates; 0 never
    uint64_t budget;             // bytes the whole set may take on disk; 0 no bound
    wchar_t metrics[PATH_SIZE];  // the metrics folder's full path; empty for none
    uint32_t metrics_period;     // seconds between its writes
    Origin driver_from, trace_from, limit_from, budget_from, metrics_from, metrics_period_from;
    wchar_t conf[PATH_SIZE];    // plctap.conf's full path
    bool conf_found;            // ... and it was there
    const char* conf_encoding;  // how it was read: "UTF-8", ...; null when not read
    int conf_lines;             // its lines
    Line notes;                 // what was found wrong or not used, a line each, for the trace
    int unused;                 // lines (and variables) not used as written: each has a note
    bool conf_ignored;          // plctap.conf is there but none of it could be read
};

// The defaults: a file rotates at 64 MB; the set keeps a week at 50
// exchanges a second (docs/tap.md has the measurement).
const uint64_t DEFAULT_LIMIT = 64ull * 1024 * 1024;
const uint64_t DEFAULT_BUDGET = 2048ull * 1024 * 1024;

// The size at which a file is closed: the limit, or with none (0) and a
// budget, a quarter of the budget, so that a file never outgrows the set.
inline uint64_t File_Limit(const Settings& settings) {
    return settings.limit != 0 || settings.budget == 0 ? settings.limit : settings.budget / 4;
}

// Reads the settings of the tap loaded as `self`.
void Read_Settings(HMODULE self, Settings& settings);

// ... of the tap file at `tap` as it would read them (for the check, which
// follows a tap that names another): Tap_Path and Resolve then answer for
// it until the next read.
void Read_Settings_Of(const wchar_t* tap, Settings& settings);

// The tap's own file.
const wchar_t* Tap_Path();

// `out` = the full path of `path`, taken relative to the tap's folder.
bool Resolve(const wchar_t* path, wchar_t* out);

}  // namespace plctap
