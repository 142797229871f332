// Every line the tap writes, built on the caller's stack (no heap): the
// trace's lines, made by the trace's one writer (trace/write.h) from what
// the tap saw, and the plain text of its messages.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "clock.h"
#include "driver/driver_ops.h"

namespace plctap {

const size_t LINE_SIZE = 4096;

// Text that always keeps room for its line end. Plain data, as the tap has
// no constructors to run: start one with `n = 0`.
struct Line {
    char text[LINE_SIZE];
    size_t n;
};

// A call of the real driver, finished: when it began, on which thread, what
// it gave and how many ticks of the counter it took.
struct TracedCall {
    Stamp at;
    int64_t ticks;
    DWORD thread;
    int32_t result;
};

// The four numbers of a file's version resource.
struct FileVersion {
    WORD part[4];
};

// ---- text, for messages ------------------------------------------------

void Put(Line& line, const char* text, size_t n);
void Put(Line& line, const char* text);
void Put_Uint(Line& line, uint64_t value);
// Quoted as the trace quotes: no text can end or break the line.
void Put_Quoted_Wide(Line& line, const wchar_t* text);
// In double quotes as it stands (UTF-8): for the check's report, which
// people read, not a trace.
void Put_Wide(Line& line, const wchar_t* text);
// " TEXT (error N)" for a Windows error.
void Put_Error(Line& line, DWORD error);
// The moment `wall_utc` in local time, as the trace writes it.
void Put_Wall(Line& line, uint64_t wall_utc);
// "3.25 s", "2 h 5 min", ... for a span of microseconds.
void Put_Span(Line& line, uint64_t us);
// "\r\n"; the room for it is always kept.
void End_Line(Line& line);

// "plctap: TEXT" on stderr, in one write.
void Say(const char* text, size_t n);

// ---- the trace's lines, each without its line end ------------------------

// `version` null: the driver has none.
void Make_Header_Line(Line& line, const wchar_t* driver, const FileVersion* version, const wchar_t* process,
                      DWORD pid, uint64_t started_wall);
// "# plctap: TEXT"
void Make_Info_Line(Line& line, const char* text, size_t n);

void Make_Open_Line(Line& line, const TracedCall& call, const char* name, int32_t mode, int32_t port_count);
void Make_Close_Line(Line& line, const TracedCall& call);
// `port_given`: the port the driver handed out, null when it gave none.
void Make_Open_Port_Line(Line& line, const TracedCall& call, const StationAddress* address,
                         const int16_t* port_given);
void Make_Fetch_Line(Line& line, const TracedCall& call, int32_t port, const StationAddress* address,
                     const DriverBuffer* answer);
// One of the three sends: `timeout` only for Drv_Send_Timed; `data` the
// request as it was handed on (of which the operation's room is shown), null
// for no buffer.
void Make_Send_Line(Line& line, const TracedCall& call, DriverOp op, int32_t port, const int32_t* timeout,
                    const uint8_t* data, unsigned count);
// A call with a port in and a result out: Drv_Check, Drv_Release_Port, a
// Drv_Poll of its own.
void Make_Port_Line(Line& line, const TracedCall& call, DriverOp op, int32_t port);
// `count` polls of `port` with the same result, from `first` to the one that
// began at `last_qpc`; `so_far` for the progress mark of a run still going.
// One poll, counted by the metrics writer (which sees every poll, not the runs).
void Meter_Poll(const TracedCall& call, int32_t port);
void Make_Poll_Run_Line(Line& line, const TracedCall& first, int32_t port, uint32_t count, int64_t last_qpc,
                        bool so_far);

}  // namespace plctap
