// The trace file: one write per line under one lock, the header at the top
// of every file, rotation at the size limit, and polls of a port with the
// same result collapsed into one line.
#pragma once

#include <stdint.h>

#include "lines.h"
#include "settings.h"

namespace plctap {

// Whether the trace is written; read without the lock only as a hint (the
// lock decides), so that a call with tracing off costs no more.
bool Tracing();

// Opens the trace the settings name and starts tracing; says why on stderr
// when it cannot be opened, and calls go on untraced.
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
// else the run is written and a new one starts with it. Ports outside 0 to
// 63 get a line per poll.
void Trace_Poll(const TracedCall& call, int32_t port);

// "# plctap: TEXT"
void Trace_Info(const char* text, size_t n);

// At unload: the poll runs still open are written and the file closed,
// unless another thread was stopped holding the lock.
void Close_Trace();

}  // namespace plctap
