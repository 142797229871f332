// The metrics writer of a process: every driver call is handed in as it is
// traced (or would be), copied into a buffer on the caller's thread (no
// heap, no wait but a short lock), and a thread of its own rebuilds the
// host's calls from them with the one model (trace/outcome.h), counts them
// and replaces the process's file, plclink-PROGRAM-PID.prom in the folder
// named, every period.
//
// A file that cannot be replaced (a reader holds it without sharing
// deletion, the folder went away) is tried again at the next turn, a
// quarter of a second later: the old file stays whole meanwhile. At a clean
// end the last write says plclink_process_running 0 and its first line
// marks it ended; the file is kept, so that the last figures are scraped and
// a stopped host is told from a hung one; the next writer to start in the
// folder removes the ended files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "metrics/table.h"

namespace trace {
struct CallLine;
}  // namespace trace

const size_t METRICS_FOLDER_SIZE = 1024;
const uint32_t METRICS_PERIOD_DEFAULT_S = 10;
const uint32_t METRICS_PERIOD_MAX_S = 3600;
const uint32_t METRICS_TURN_MS = 250;

struct Metrics_Setup {
    char folder[METRICS_FOLDER_SIZE];  // UTF-8, no separator at the end
    uint32_t period_s;
    const char* writer;  // "tap", "simulator"
    const char* version;
};

// "10", "2.5" (cut to whole seconds, at least 1): false for anything else.
bool Metrics_Parse_Period(const char* text, uint32_t& period_s);

// Starts the writer and its thread; false (and nothing is counted) when the
// thread cannot start. Calls before this are not counted.
bool Metrics_Start(const Metrics_Setup& setup);
bool Metrics_On();

// A finished driver call; `thread` -1 when not known.
void Metrics_Call(const trace::CallLine& call, int64_t thread);

// Where the writer's turns take the tap's view of itself (the tap's own
// function, run on the writer's thread); none for the simulator.
void Metrics_Tap_Source(void (*get)(Metrics_Tap_Health& health));

// The clean end: the calls still buffered are counted, the exchanges still
// open settled, and the last file written. `process_exits`: the writer's
// thread may be gone already (Windows), so nothing waits for it.
void Metrics_Stop(bool process_exits);

// The file's full path, empty before the start.
const char* Metrics_Path();
// The last error of a write that failed, 0 after one that worked.
uint32_t Metrics_Last_Error();

// Tests: the writer without its thread, each turn run by hand on a clock of
// the test's own (ms on the steady clock, ms since 1970).
bool Metrics_Start_Manual(const Metrics_Setup& setup, uint64_t now_ms, uint64_t wall_ms);
void Metrics_Turn(uint64_t now_ms, uint64_t wall_ms);
void Metrics_Stop_Manual(uint64_t wall_ms);
const Metrics_Table& Metrics_Figures();
