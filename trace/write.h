// The trace's one writer: the simulator and the tap make every line through
// it, in the grammar of trace/grammar.h. It allocates nothing, throws
// nothing and calls nothing outside this file, so that it runs inside a DLL
// on the calling thread's stack.
//
// Each Trace_Put_* writes one line, without its line end, into `out` and
// returns the line's whole length. When that is more than `room` only the
// first `room` bytes are written: the caller sees the line was cut (a reader
// counts a cut line as damaged). A buffer of TRACE_CALL_LINE_MAX bytes, plus
// room for the notes, never cuts a call line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "trace/grammar.h"

namespace trace {

// Local time, as the tap reads it from the system: each field is written
// with its digits of TRACE_WALL_SHAPE (a larger value as the largest that fits).
struct WallClock {
    uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// When a call began. The simulator's shape has the elapsed time only (whole
// ms are written without decimals); the tap's adds the wall clock and the
// thread, and always writes the microseconds.
struct LineStamp {
    uint64_t elapsed_us = 0;  // since the simulator or the tap loaded
    bool tap = false;         // the tap's shape: `wall` and `thread` are written
    WallClock wall;
    uint32_t thread = 0;
};

// A note of a call: text written as " (text)" after the result.
struct NoteLine {
    const char* text = nullptr;
    size_t length = 0;
};

// One driver call. Only the fields of its operation are written.
struct CallLine {
    LineStamp stamp;
    DriverOp op = DriverOp::Count;
    int32_t port = 0;                  // every operation on a port (not Drv_Open, Drv_Close, Drv_Open_Port)
    const char* name = nullptr;        // Drv_Open: `name_length` bytes (null: name=null);
    size_t name_length = 0;            //   callers cut it at TRACE_NAME_MAX
    int32_t mode = 0;                  // Drv_Open
    int32_t port_count = 0;            // Drv_Open
    const uint8_t* address = nullptr;  // Drv_Open_Port, Drv_Fetch: 6 bytes (null: address=null)
    bool answer_null = false;          // Drv_Fetch was given no answer buffer (answer=null)
    int32_t timeout = 0;               // Drv_Send_Timed
    // The sends: the request handed on (null: request=null). Drv_Fetch: the
    // answer delivered, written after the result (null: none). The count as
    // the buffer held it; min(count, Trace_Room(op)) bytes at `data` are shown.
    const uint8_t* data = nullptr;
    uint32_t count = 0;
    int32_t result = 0;
    bool has_opened_port = false;  // Drv_Open_Port: the port the driver wrote
    int32_t opened_port = 0;
    // Drv_Poll: a run of polls on one port with one result, stamped with the
    // first. `repeat` of 2 or more is a run (written when it ends); `so_far`
    // marks a run still going (a progress mark, 1 or more polls so far).
    uint64_t repeat = 1;
    uint64_t span_us = 0;  // from the first poll to the last
    bool so_far = false;
    const NoteLine* notes = nullptr;  // after the result, in order
    size_t note_count = 0;
    bool has_duration = false;  // the tap: the real driver's time, last
    uint64_t duration_us = 0;
};

// The tap's header, at the top of every file. Strings are NUL-terminated
// UTF-8; `driver_version` may be empty.
struct HeaderLine {
    const char* version = "";         // the tap's, a word
    const char* driver = "";          // the real driver's full path
    const char* driver_version = "";  // its version resource, "2.3.0.1"
    const char* process = "";         // the host program's full path
    uint32_t pid = 0;
    WallClock started;
};

// "2026-12-23 21:00:00.125 [     1.234 ms] thread=5 Drv_Send port=1 count=2 data=36 06 -> 0 (12 us)"
size_t Trace_Put_Call(char* out, size_t room, const CallLine& call);

// "# plctap 1.0.0 driver="C:\\plc\\X_UTW2.real.dll" driver_version="2.3.0.1" process="..." pid=1234 started="..."
size_t Trace_Put_Header(char* out, size_t room, const HeaderLine& header);

// "# plctap: TEXT", the tap's note.
size_t Trace_Put_Tap_Note(char* out, size_t room, const char* text, size_t n);

// "[     0 ms] plcsim: TEXT", the simulator's note; TEXT beginning "loaded;"
// starts a run.
size_t Trace_Put_Sim_Note(char* out, size_t room, uint64_t elapsed_us, const char* text, size_t n);

// Pieces for note texts the caller composes: a quoted value ("C:\\plc"),
// a number in decimal, and the wall clock.
size_t Trace_Put_Quoted(char* out, size_t room, const char* text, size_t n);
size_t Trace_Put_Uint(char* out, size_t room, uint64_t value);
size_t Trace_Put_Wall(char* out, size_t room, const WallClock& wall);

}  // namespace trace
