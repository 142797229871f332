// What the reader makes of a driver trace, the simulator's or the tap's:
// the calls, the exchanges built from them, the damaged lines.
//
// A Session holds every call line in file order (`calls`), the exchanges
// built from them (`exchanges`, in the order of their first send), and the
// lines that were not understood (`damaged`, by line number). A damaged line
// is never half used: it adds nothing to calls or exchanges.
//
// An exchange is an accepted send on a port. It is answered by the first
// fetch on that port that delivers (result 0 with a count) and its round trip
// runs from the first send to that fetch. A later send of the same bytes on
// the port while the exchange is unanswered is a resend and belongs to it;
// any other send ends it unanswered (Superseded), as do the release of the
// port, the close or reopening of the driver (Released) and the end of the
// trace or of the simulator run (Cut). A send the driver refused is a
// refusal, not an exchange. A wait is the polling after a send or resend; it
// never saw an answer when none of its polls was ready and no fetch
// delivered before the next send, release, close or the end.
//
// Refusals: a non-zero result of Drv_Open, Drv_Close, Drv_Open_Port,
// Drv_Release_Port, Drv_Check or a send, and of a Drv_Fetch after a ready
// poll of the port's exchange. A fetch that finds nothing otherwise (the
// library fetches before every send) and a poll that is not ready are not.
//
// A progress mark of a poll run (" so far") is no call of its own: its polls
// are those of the run's closing line. It counts for the exchange's wait, and
// when the run never closes (the trace or its process ended during the wait)
// the last mark of the run is kept in `unfinished_runs`.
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

enum class SendKind { Short, Timed, Long };  // Drv_Send, Drv_Send_Timed, Drv_Send_Long

enum class Outcome {
    Answered,    // a fetch delivered the answer
    Superseded,  // the next, different send on the port came first
    Released,    // the port was released, or the driver closed or reopened
    Cut,         // the trace (or the simulator run) ended first
};

const char* Op_Name(SendKind kind);
const char* Outcome_Name(Outcome outcome);
const char* Source_Name(Source source);  // "tap", "simulator", "unknown"

// (The reader resets a Call field by field for each line: a field added
// here is added to Parser::Reset_Call in trace/read.cpp too.)
struct Call {
    int line = 0;                 // 1-based line number in the file
    int run = 0;                  // 0, 1, ...: a new simulator load or tap process
    double time_ms = 0;           // since the simulator or the tap loaded
    uint64_t time_us = 0;         // ... exactly, in the trace's resolution
    std::string wall;             // tap: "2026-12-23 21:00:00.125"; else empty
    long long thread = -1;        // tap only
    std::string op;               // "Drv_Send", ...
    DriverOp driver_op = DriverOp::Count;  // the same as a value
    int port = -1;                // the port argument; -1 for none
    std::vector<std::pair<std::string, std::string>> args;  // as written, in order
    int result = 0;
    int opened_port = -1;         // Drv_Open_Port: the port written
    bool has_data = false;        // sends with a buffer, fetches that delivered
    unsigned count = 0;           // the count field of that buffer
    std::vector<uint8_t> data;    // its bytes as traced
    bool null_buffer = false;     // request=null / address=null / answer=null
    bool request_null = false;    // a send of request=null
    bool address_null = false;    // address=null
    bool answer_null = false;     // Drv_Fetch: answer=null
    std::vector<uint8_t> address; // Drv_Open_Port, Drv_Fetch: the station address
    int timeout = -1;             // Drv_Send_Timed
    std::string name;             // Drv_Open: the driver name
    bool name_null = false;       // Drv_Open: name=null
    int mode = 0;                 // Drv_Open
    int port_count = 0;           // Drv_Open: ports=
    long long duration_us = -1;   // tap: the real driver's time; -1 when not traced
    long long repeat = 1;         // collapsed polls: the number of calls
    double span_ms = 0;           // ... and the ms from the first to the last
    uint64_t span_us = 0;         // ... exactly
    bool progress = false;        // a progress mark of a run still going (" so far")
    std::vector<std::string> notes;  // the parenthesised groups after the result
    bool refused = false;         // counts as a refusal (see above)
};

struct Exchange {
    int port = -1;
    long long thread = -1;        // tap: the thread of the first send
    int run = 0;
    SendKind kind = SendKind::Short;
    int timeout = -1;             // Drv_Send_Timed
    std::vector<uint8_t> request; // the bytes sent (the count's worth)
    unsigned request_count = 0;
    double send_ms = 0;           // the first send
    std::vector<double> resend_ms;
    double last_send_ms = 0;      // the send the answer (if any) came for
    double ready_ms = -1;         // first ready poll after the last send; -1 none
    Outcome outcome = Outcome::Cut;
    double end_ms = -1;           // the delivering fetch, or what ended it; -1 cut
    std::vector<uint8_t> answer;  // the bytes fetched (answered only)
    unsigned answer_count = 0;    // the count the driver wrote (may pass the data)
    bool answer_ff = false;       // the answer begins with 0xFF
    int waits_unanswered = 0;     // waits of this exchange that never saw an answer
    int send_line = 0;            // line of the first send
    int end_line = 0;             // line of the fetch or what ended it; 0 cut
    std::vector<int> resend_lines;

    bool Answered() const { return outcome == Outcome::Answered; }
    double Round_Trip_Ms() const { return end_ms - send_ms; }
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
    int headers = 0;              // tap headers seen (one per file, again after rotation)
    int runs = 0;                 // simulator loads or tap processes
    std::vector<Call> calls;
    std::vector<Exchange> exchanges;
    std::vector<Damaged> damaged;
    std::vector<Call> unfinished_runs;  // the last progress mark of each poll run never closed
    int lines = 0;
    int stray_answers = 0;        // fetches that delivered with no exchange open
    int call_count = 0;           // call lines read, kept in `calls` or not
    int progress_marks = 0;       // progress lines read
    long long damaged_total = 0;  // damaged lines, kept in `damaged` or not
    int last_line_cut = 0;        // the last line when the file ends inside it and it is damaged; 0 none
};

// "36 06 00 2A"
std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace trace
