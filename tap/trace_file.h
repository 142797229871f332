// The trace file: one write per line under one lock, the header at the top
// of every file, rotation at the size limit, and polls of a port with the
// same result collapsed into one line.
//
// Each process writes a file of its own (trace/trace_set_names.h): it opens
// the trace sharing reading and deletion but not writing, and when another
// live process holds that name it takes the next of the set. So a file has
// one writer, rotation renames only the writer's own file, and the size is
// bounded per writer. A file deleted or renamed under the tap is noticed
// within a second and a new one started; a full disk stops the trace with
// the last line absent, never cut.
#pragma once

#include <stdint.h>

#include "lines.h"
#include "settings.h"

namespace plctap {

// Whether the trace is written; read without the lock only as a hint (the
// lock decides), so that a call with tracing off costs no more.
bool Tracing();

// Off for a fault (a full disk, a reader holding the file, the folder gone
// or read-only, every name of the set taken): the trace is tried again.
bool Retrying();

// A call that is not traced: counted as unrecorded while Retrying.
void Count_Untraced_Call();

// Tries once to bring a trace that stopped for a fault back, with a note of
// how long it was off and how many calls went unrecorded. The history's
// thread calls it each second, never a host's call.
void Retry_Trace();

// The number in the set of the file this process writes (1 for the name
// itself), 0 before any; read without a lock, for the history's thread.
unsigned Own_Writer();

// Where the trace goes, found as the tap finds it.
struct TracePlace {
    wchar_t path[PATH_SIZE];    // the file this process writes; empty when none
    unsigned writer;            // its number in the set, 1 for the name itself
    bool in_temp;               // the tap's folder could not take it: %TEMP% has it
    wchar_t wanted[PATH_SIZE];  // ... the name beside the tap that could not be made
    DWORD wanted_error;         // ... and why
    DWORD error;                // no file at all (path empty): why; 0 for "off"
    bool exists;                // the file was there before (it is appended to)
    uint64_t size;              // ... with this many bytes
    wchar_t base[PATH_SIZE];    // the set's name (writer 1's file); empty when none
};

// The place the settings give, without writing anything: the check's view
// of what Open_Trace would open. A file that is not there is made and
// removed again to show it can be.
void Probe_Trace(const Settings& settings, TracePlace& place);

// Opens the trace the settings name and starts tracing; says why when it
// cannot be opened, and calls go on untraced.
void Open_Trace(const Settings& settings);

// Writes `header` (a whole line, line end included) at the top of the trace,
// and again at the top of every file the trace rotates into.
void Start_Trace(const Line& header);

// A finished call's line, which gets its line end here. The poll run of
// `port` is written first (ports outside 0 to 63 have none).
void Trace_Call(Line& line, int32_t port);

// As Trace_Call, after every port's poll run: for the close.
void Trace_Call_After_All_Runs(Line& line);

// A poll of `port`: it joins the port's run when it gave the run's result,
// else the run is written and a new one starts with it. A run still going
// gets a progress mark when a poll comes a second or more after its start or
// its last mark. Ports outside 0 to 63 get a line per poll.
void Trace_Poll(const TracedCall& call, int32_t port);

// "# plctap: TEXT"
void Trace_Info(const char* text, size_t n);

// At unload: the poll runs still open are written and the file closed,
// unless another thread was stopped holding the lock.
void Close_Trace();

}  // namespace plctap
