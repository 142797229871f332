// Reads a driver trace, the simulator's or the tap's, into calls and
// exchanges, and works out the figures of `plctrace summary`.
//
// The API (kept stable: fields are added, never renamed):
//
//   bool Read_Trace(path, session, error[, options])
//                                           reads a file; false (and error)
//                                           only when it cannot be read
//   Session Parse_Trace(text[, options])    the same from text in memory
//   Summary Summarize(session[, options])   figures per port and overall
//   std::string Hex(bytes)                  "36 06 00 2A"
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
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace plctrace {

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

struct Call {
    int line = 0;                 // 1-based line number in the file
    int run = 0;                  // 0, 1, ...: a new simulator load or tap process
    double time_ms = 0;           // since the simulator or the tap loaded
    std::string wall;             // tap: "2026-12-23 21:00:00.125"; else empty
    int thread = -1;              // tap only
    std::string op;               // "Drv_Send", ...
    int port = -1;                // the port argument; -1 for none
    std::vector<std::pair<std::string, std::string>> args;  // as written, in order
    int result = 0;
    int opened_port = -1;         // Drv_Open_Port: the port written
    bool has_data = false;        // sends with a buffer, fetches that delivered
    unsigned count = 0;           // the count field of that buffer
    std::vector<uint8_t> data;    // its bytes as traced
    bool null_buffer = false;     // request=null / address=null
    int timeout = -1;             // Drv_Send_Timed
    std::string name;             // Drv_Open: the driver name
    long long duration_us = -1;   // tap: the real driver's time; -1 when not traced
    long long repeat = 1;         // collapsed polls: the number of calls
    double span_ms = 0;           // ... and the ms from the first to the last
    std::vector<std::string> notes;  // the parenthesised groups after the result
    bool refused = false;         // counts as a refusal (see above)
};

struct Exchange {
    int port = -1;
    int thread = -1;              // tap: the thread of the first send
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
    std::vector<std::string> info;  // information lines, text only
    std::vector<Call> calls;
    std::vector<Exchange> exchanges;
    std::vector<Damaged> damaged;
    int lines = 0;
    int stray_answers = 0;        // fetches that delivered with no exchange open
    int call_count = 0;           // call lines read, kept in `calls` or not
};

struct Read_Options {
    bool keep_calls = true;       // false: only the exchanges (and the counts) are kept
};

bool Read_Trace(const std::string& path, Session& session, std::string& error,
                const Read_Options& options = Read_Options());
Session Parse_Trace(const std::string& text, const Read_Options& options = Read_Options());

struct Spread {                   // of the answered exchanges' round trips, ms
    int count = 0;
    double min = 0, median = 0, p99 = 0, max = 0;
};

struct Figures {
    int calls = 0;                // call lines (a collapsed poll line is one)
    long long calls_made = 0;     // driver calls (a collapsed poll line is its N)
    int exchanges = 0;
    int answered = 0;
    int unanswered = 0;
    std::map<Outcome, int> unanswered_by;  // why the unanswered ended
    Spread round_trip;
    std::map<SendKind, int> sends;  // accepted sends by kind, resends included
    int resends = 0;
    int waits_unanswered = 0;
    std::map<std::pair<std::string, int>, int> refusals;  // (op, result) -> calls
    int answers_ff = 0;
    int largest_request = -1;     // count in bytes; -1 none
    int largest_answer = -1;
    std::map<std::vector<uint8_t>, int> requests;  // first bytes -> exchanges
};

struct Summary_Options {
    size_t prefix_bytes = 2;      // distinct requests by this many first bytes
};

struct Summary {
    Figures overall;
    std::map<int, Figures> ports;
    int damaged = 0;
    int stray_answers = 0;
};

Summary Summarize(const Session& session, const Summary_Options& options = Summary_Options());

std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace plctrace
