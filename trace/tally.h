// The figures of `plctrace summary` and of the report's head, counted as the
// trace streams by: what the host got (the records of trace/outcome.h) and
// what crossed the driver (the calls). Memory stays bounded whatever the
// trace's length: the round trips are a SpreadSketch, the distinct requests
// are counted up to a limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "trace/outcome.h"
#include "trace/session.h"
#include "trace/spread.h"

namespace trace {

// Where a result came from: the sender, the receive, or neither (a sender
// the port's release, the close or the end came after before any receive).
enum class ResultFrom : char { Sender = 'S', Receive = 'R', Unreceived = 'N' };

// The one column a record counts in, in every view (the summary's lines,
// the report's counts, pcap's): what matters at the machine first.
enum class OutcomeColumn : uint8_t {
    None,       // a port got or given back, the link opened or closed
    Timeout,    // the wait ran out: 103, or 101 (and the resend was refused)
    Earlier,    // the host got the answer of an earlier request
    Refused,    // the driver refused: 105, 6, Get_Port 3, Free_Port 1, open -1
    Answered,   // 0
    Answer_FF,  // 146: the answer began with 0xFF
    Other,      // 102, 104, 1, 2, a sender never received
    Unknown,    // driver calls that fit no library call
    Cut,        // the trace ends inside it: no result, no round trip
    Count,
};
constexpr size_t kOutcome_Columns = static_cast<size_t>(OutcomeColumn::Count);

OutcomeColumn Column_Of(const HostOutcome& o);
// "timeout", "earlier", "refused", "ok", "ff", "other", "unknown", "cut" ("" for None).
const char* Column_Name(OutcomeColumn column);

struct HostFigures {
    // What the host got.
    uint64_t exchanges = 0;                                  // settled exchanges, the cut ones aside
    std::map<std::pair<ResultFrom, int>, uint64_t> results;  // (from, result) -> exchanges
    uint64_t uncertain = 0;                                  // a second result fits the same calls
    uint64_t resent = 0;                                // receives that resent the request (HSL): the driver took it
    uint64_t resends_attempted = 0;                     // HSL resends tried: what the library's counter counts
    uint64_t resends_refused = 0;                       // ... and the driver refused (the receive gave 101)
    uint64_t earlier_answers = 0;                       // receives that got the answer of an earlier request
    uint64_t answers_ff = 0;                            // answers the host got that began with 0xFF (146)
    uint64_t columns[kOutcome_Columns] = {};            // records by Column_Of, the cut ones included
    uint64_t late_discarded = 0;                        // answers that came late and were thrown away
    uint64_t resend_discarded = 0;                      // first answers thrown away by the resend
    uint64_t unknown = 0;                               // stretches of calls that fit no library call
    uint64_t unknown_calls = 0;                         // ... their driver calls
    uint64_t cut = 0;                                   // calls the trace ends inside
    std::map<std::pair<HostCall, int>, uint64_t> link;  // Get_Port, Free_Port, open, close by result
    uint64_t inferred = 0;                              // records whose driver kind the calls told
    SpreadSketch round_trip;                            // of the answers the host got (0, 146)
    SpreadSketch waits{4096};                           // waits that ran out, first poll to last

    // What crossed the driver.
    uint64_t call_lines = 0;                                // a collapsed poll line is one
    uint64_t calls_made = 0;                                // ... and its N here
    std::map<DriverOp, uint64_t> sends;                     // sends the driver took, by operation
    std::map<std::pair<DriverOp, int>, uint64_t> refusals;  // (op, result) -> host calls the driver refused
    int64_t largest_request = -1;                           // count in bytes; -1 none
    int64_t largest_answer = -1;
    std::map<std::vector<uint8_t>, uint64_t> requests;  // first bytes -> exchanges sent
    uint64_t requests_beyond = 0;                       // exchanges whose first bytes were past the limit

    uint64_t Count(ResultFrom from, int result) const;
    uint64_t Column(OutcomeColumn c) const { return columns[static_cast<size_t>(c)]; }
    // Exchanges that gave this result, from wherever.
    uint64_t Count(int result) const;
};

struct TallyOptions {
    size_t prefix_bytes = 2;       // distinct requests by this many first bytes
    size_t distinct_limit = 4096;  // distinct requests counted by name, per port and overall
};

class Tally {
public:
    explicit Tally(const TallyOptions& options = TallyOptions()) : options_(options) {}
    // The slots point into `ports_`: a copy would point into the original.
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;
    Tally(Tally&&) = default;
    Tally& operator=(Tally&&) = default;

    // Every call line, in file order.
    void Add_Call(const Call& c);
    // Every record of the outcome builder.
    void Add_Outcome(const HostOutcome& o, const OutcomeBytes& bytes);

    const HostFigures& Overall() const { return overall_; }
    const std::map<int, HostFigures>& Ports() const { return ports_; }

private:
    void Count_Call(HostFigures& f, const Call& c);
    void Count_Outcome(HostFigures& f, int64_t id, const HostOutcome& o, const OutcomeBytes& bytes);
    void Count_Request(HostFigures& f, int64_t id, const OutcomeBytes& bytes);
    size_t Request_Home(int64_t id, uint64_t key) const;

    TallyOptions options_;
    HostFigures overall_;
    // Every call looks its port up: the ports a driver numbers have slots
    // by index; other numbers (a damaged trace's) go to the map alone.
    static constexpr int kSlot_Ports = 1 << 16;
    HostFigures& Port_Figures(int port);

    // The ports' sketches keep their values exact within one budget for all:
    // past it, a port that adds one goes to bins (within 1%), so thousands
    // of ports stay small at any length.
    static constexpr size_t kExact_Budget = 1 << 19;
    size_t exact_held_ = 0;

    std::map<int, HostFigures> ports_;
    std::vector<HostFigures*> port_slots_;  // into ports_, by port
    std::vector<uint8_t> head_;             // a request's first bytes, being counted

    // Where a figures' count of a request's first bytes (7 at most) is:
    // found here, a lookup seldom walks the map. The figures by an id (the
    // port, or the overall's), the counts in the maps' nodes, which stay.
    struct RequestSlot {
        int64_t id = 0;
        uint64_t key = 0;
        uint64_t* count = nullptr;
    };
    static constexpr int64_t kOverall_Id = INT64_MIN;
    static constexpr size_t kMost_Request_Slots = 1 << 16;
    std::vector<RequestSlot> request_slots_;
    size_t request_slots_used_ = 0;
};

}  // namespace trace
