// What the reader makes of a driver trace, the simulator's or the tap's:
// the calls and the damaged lines. What the host saw of them is rebuilt by
// the one model, trace/outcome.h.
//
// A Session holds every call line in file order (`calls`) and the lines that
// were not understood (`damaged`, by line number). A damaged line is never
// half used: it adds no call.
//
// A progress mark of a poll run (" so far") is no call of its own: its polls
// are those of the run's closing line. When the run never closes (the trace
// or its process ended during the wait) the last mark of the run is kept in
// `unfinished_runs`.
//
// The records are kept stable: fields are added, never renamed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver_ops.h"

namespace trace {

enum class Source { Unknown, Simulator, Tap };

const char* Source_Name(Source source);  // "tap", "simulator", "unknown"

// (The reader resets a Call field by field for each line: a field added
// here is added to Parser::Reset_Call in trace/line_parser.h too.) The
// fields every reader of a call looks at come first, so that a call handed
// from the thread that parsed it to those that apply it moves in as few
// cache lines as it can.
struct Call {
    int line = 0;                          // 1-based line number in the file
    int run = 0;                           // 0, 1, ...: a new simulator load or tap process
    double time_ms = 0;                    // since the simulator or the tap loaded
    uint64_t time_us = 0;                  // ... exactly, in the trace's resolution
    DriverOp driver_op = DriverOp::Count;  // the operation, as a value
    int port = -1;                         // the port argument; -1 for none
    int result = 0;
    int opened_port = -1;        // Drv_Open_Port: the port written
    long long thread = -1;       // tap only
    long long repeat = 1;        // collapsed polls: the number of calls
    double span_ms = 0;          // ... and the ms from the first to the last
    uint64_t span_us = 0;        // ... exactly
    long long duration_us = -1;  // tap: the real driver's time; -1 when not traced
    unsigned count = 0;          // the count field of a buffer (sends, fetches that delivered)
    int timeout = -1;            // Drv_Send_Timed
    int mode = 0;                // Drv_Open
    int port_count = 0;          // Drv_Open: ports=
    bool has_data = false;       // sends with a buffer, fetches that delivered
    bool progress = false;       // a progress mark of a run still going (" so far")
    bool null_buffer = false;    // request=null / address=null / answer=null
    bool request_null = false;   // a send of request=null
    bool address_null = false;   // address=null
    bool answer_null = false;    // Drv_Fetch: answer=null
    bool name_null = false;      // Drv_Open: name=null
    std::vector<uint8_t> data;   // the buffer's bytes as traced
    std::string wall;            // tap: "2026-12-23 21:00:00.125"; else empty
    std::string op;              // "Drv_Send", ...
    std::vector<std::pair<std::string, std::string>> args;  // as written, in order
    std::vector<uint8_t> address;                           // Drv_Open_Port, Drv_Fetch: the station address
    std::string name;                                       // Drv_Open: the driver name
    std::vector<std::string> notes;                         // the parenthesised groups after the result
};

struct Damaged {
    int line = 0;
    std::string why;
};

struct Session {
    Source source = Source::Unknown;
    // The tap's header (the first one; empty for the simulator).
    std::string tap_version, driver, driver_version, process, started;
    long long pid = -1;
    int headers = 0;  // tap headers seen (one per file, again after rotation)
    int runs = 0;     // simulator loads or tap processes
    std::vector<Call> calls;
    std::vector<Damaged> damaged;
    std::vector<Call> unfinished_runs;  // the last progress mark of each poll run never closed
    int lines = 0;
    int call_count = 0;           // call lines read, kept in `calls` or not
    int progress_marks = 0;       // progress lines read
    long long damaged_total = 0;  // damaged lines, kept in `damaged` or not
    int last_line_cut = 0;        // the last line when the file ends inside it and it is damaged; 0 none
};

// "36 06 00 2A"
std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace trace
