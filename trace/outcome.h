// What the host got: the library calls rebuilt from the driver calls of a
// trace, each with the result the library returned to the host.
//
// plclink makes fixed runs of driver calls on one port, on the calling
// thread:
//
//   sender (UNITO, UNITOL, UNITO_TIMEOUT, UNITObis)
//       Drv_Fetch (a leftover answer is thrown away), Drv_Check, the send
//   receive (UNITI, UNITI_2, UNITI_TIMEOUT)
//       a wait: polls until one is ready or the wait runs out (HSL driver),
//       one poll (any other driver)
//       after a wait that ran out: on the HSL driver the resend (fetch,
//       check, send), then a second wait
//       the fetch; UNITI_2 may fetch a second answer; an answer too long for
//       the host's record makes a third wait and fetch
//   Get_Port   Drv_Open_Port (a port outside 1 to 16 is released again)
//   Free_Port  Drv_Release_Port
//   SetPLCTool, Open_Unite   Drv_Open
//   Close_Unite, ShutDownPCNC   Drv_Close
//
// The builder reads the calls as a stream, in file order, and keeps a small
// state per port: memory does not grow with the trace. It hands out one
// HostOutcome per library call it rebuilt (a sender and the receive after it
// are one exchange), in the order they are settled: a record is settled when
// the next call on its port shows how it ended, so records of different
// ports come in the order their ports moved on, not in time order. An
// exchange the driver took waits for its answer: the senders refused after
// it (105) may come out before it, until a later call shows what became of
// that answer (thrown away, or collected by a later receive).
//
// Line numbers are those of the text read: of the file, or of a tap trace
// set's joined text (trace/trace_set.h), as the reader numbers the calls.
//
// Driver calls that fit no library call (a host that calls the driver
// itself, lines missing from the trace) become a record of their own,
// HostCall::Unknown, and nothing is guessed for them. Where the calls fit
// more than one result (the trace cannot tell an empty request from one too
// long, say) `result` is one and `result_other` the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "driver/driver_ops.h"

namespace trace {

struct Call;
struct Session;

// No result: no such call, or the trace does not show it.
constexpr int16_t kNo_Result = INT16_MIN;

enum class HostCall : uint8_t {
    Exchange,   // a sender, the receive after it, or both
    Open,       // SetPLCTool or Open_Unite: 0, or -1 when the driver refused
    Close,      // Close_Unite (0) or ShutDownPCNC
    Get_Port,   // 0, or 3 when the driver gave no port or one outside 1 to 16
    Free_Port,  // 0, or 1 when the driver refused the release
    Unknown,    // driver calls that fit no library call
};

// Which sender the exchange's send was, as far as the driver calls show.
enum class Sender : uint8_t {
    None,    // a receive with no sender of its own before it
    Short,   // UNITO, or UNITObis of a short request: Drv_Send
    Long,    // UNITOL, or UNITObis of a long request: Drv_Send_Long
    Timed,   // UNITO_TIMEOUT: Drv_Send_Timed
    Unsent,  // stopped after the check (105, 2 or 1): which sender is not shown
};

// The library entry a record, or its part, stands for, as far as the
// driver calls show it. Where they cannot tell two entries apart the entry
// is the more general one (Sender, Receive).
enum class LibraryEntry : uint8_t {
    None,           // no such part (an exchange with no sender, or no receive)
    UNITO,          // Drv_Send: UNITO, or UNITObis of a short request the host called itself
    UNITOL,         // Drv_Send_Long: UNITOL, or UNITObis of a long request
    UNITO_TIMEOUT,  // Drv_Send_Timed
    UNITObis,       // the resend the HSL receive makes after its first wait ran out
    Sender,         // a sender stopped before the driver took the request
    UNITI,          // a wait of the HSL driver ran out after 30 s
    UNITI_2,        // the receive fetched a second time
    UNITI_TIMEOUT,  // a wait of the HSL driver ran out well before 30 s
    Receive,        // a receive, which one the calls do not show
    Get_Port,
    Free_Port,
    Open,     // SetPLCTool or Open_Unite
    Close,    // Close_Unite or ShutDownPCNC
    Unknown,  // driver calls that fit no library call
};

// Up to this many trace lines per record; a poll run gives its first and last.
constexpr size_t kOutcome_Lines = 16;

struct HostOutcome {
    HostCall call = HostCall::Unknown;
    Sender sender = Sender::None;
    bool received = false;          // a receive is part of it
    bool resent = false;            // the receive resent the request after its first wait (HSL)
    bool late_discarded = false;    // an answer came after the host was done with the exchange and
                                    // the leftover fetch of the port's next send threw it away
    bool resend_discarded = false;  // the first send's answer came after the first wait ran out
                                    // and the resend's leftover fetch threw it away
    bool second_fetch = false;      // UNITI_2 fetched again: the answer did not begin with its code
    bool refetched = false;         // the answer did not fit the host's record: a third wait and fetch
    bool cut = false;               // the trace, or its run, ends inside it: the result is open
    bool hsl = false;               // read as on the HSL driver (polling waits, the resend)
    bool driver_known = false;      // the run's Drv_Open was seen; else `hsl` comes from the calls
    uint8_t waits_run_out = 0;      // waits that ended without an answer ready

    // What the host got. `result` is the exchange's: the sender's when it
    // failed, else the receive's (kNo_Result for a sender with no receive).
    // For the other calls it is the call's. Each `_other` is a second result
    // the same driver calls give, or kNo_Result.
    int16_t result = kNo_Result;
    int16_t result_other = kNo_Result;
    int16_t send_result = kNo_Result;
    int16_t send_other = kNo_Result;
    int16_t receive_result = kNo_Result;
    int16_t receive_other = kNo_Result;

    int16_t port = -1;    // -1 for Open and Close
    int32_t run = 0;      // the trace's run (simulator load, tap process)
    int64_t thread = -1;  // tap traces; -1 when not traced

    // Times in ms since the run started (the trace's own clock).
    double start_ms = 0;        // its first driver call
    double end_ms = 0;          // its last driver call
    int64_t wall_us = -1;       // start_ms on the wall clock: us since 1970-01-01 as the trace's
                                // local time reads (taken as UTC); -1 without a wall clock
    double send_ms = -1;        // the sender's send; -1 none
    double round_trip_ms = -1;  // from the send to the fetch whose answer the host got; -1 none
    double wait_ms = -1;        // the longest wait that ran out, first poll to last; -1 none
    double late_ms = -1;        // from the send to the fetch that threw the late answer away
    double resend_ms = -1;      // the resend's send; -1 none

    uint16_t request_count = 0;  // the count the send handed the driver
    uint16_t answer_count = 0;   // the count of the answer the host got (or of one past the driver's
                                 // buffer, which gave the host 6: its bytes come too)
    uint32_t driver_calls = 0;   // driver calls it is made of (a poll run counts each poll)

    // Its lines in the trace, in order; a poll run gives its first and last.
    uint32_t line_count = 0;
    int64_t lines[kOutcome_Lines] = {};
    int64_t late_line = 0;  // the fetch that threw the late answer away; 0 none

    // The entries: `entry` the sender's (or the call's: Get_Port, ...),
    // `receive_entry` the receive's (None when there is no receive).
    LibraryEntry entry = LibraryEntry::Unknown;
    LibraryEntry receive_entry = LibraryEntry::None;

    // The receive got the answer of an earlier request of the port, not of
    // its own (its sender was refused, or it had none): the host holds the
    // wrong answer. `earlier_line` is that request's send, 0 when the trace
    // does not show it; its record has `answered_later` set.
    bool earlier_answer = false;
    int64_t earlier_line = 0;
    double earlier_send_ms = -1;
    // This exchange's answer was collected by a later receive of the port
    // (that receive's record has `earlier_answer`); `answered_line` is the
    // fetch that collected it.
    bool answered_later = false;
    int64_t answered_line = 0;

    // The HSL resend inside the receive: tried (UNITObis was called, so the
    // library's resend counter counted it) and refused by the driver (the
    // check or the send: 101). A refused resend is an attempted one too.
    uint8_t resends_attempted = 0;
    uint8_t resends_refused = 0;

    // The driver call whose refusal gave the host its result (the check, a
    // send, a fetch after a ready poll, Drv_Open_Port, Drv_Release_Port,
    // Drv_Open, Drv_Close), with the driver's own result; the first when
    // there are two (UNITO_TIMEOUT goes on past a refused check).
    // DriverOp::Count when the driver refused nothing.
    DriverOp refused_op = DriverOp::Count;
    int32_t refused_result = 0;
    int64_t refused_line = 0;

    // The lines of the send, the resend that the driver took, and the fetch
    // whose answer the host got (0 none); the poll that found that answer
    // ready, in ms since the run started (-1 none).
    int64_t send_line = 0;
    int64_t resend_line = 0;
    int64_t answer_line = 0;
    double ready_ms = -1;
};

// A cut record (the trace ends inside it) has no result, no round trip and
// counts as cut short in every view; these say what the views count.
inline bool Cut_Short(const HostOutcome& o) { return o.cut; }
// The answer the host got began with 0xFF (146): never a thrown-away one.
inline bool Host_Got_FF(const HostOutcome& o) {
    return !o.cut && o.call == HostCall::Exchange && o.received && o.receive_result == 146;
}
// The wait ran out and the receive gave up: 103, or 101 (the resend after
// the first wait was refused), which is a timeout too, not a refusal.
inline bool Timed_Out(const HostOutcome& o) {
    return !o.cut && o.call == HostCall::Exchange && o.received &&
           (o.receive_result == 103 || o.receive_result == 101);
}

// The request and the answer the host got (or the one past the driver's
// buffer that gave it 6), valid only during the sink call.
struct OutcomeBytes {
    const uint8_t* request = nullptr;
    size_t request_size = 0;
    const uint8_t* answer = nullptr;
    size_t answer_size = 0;
};

class OutcomeBuilder {
public:
    using Sink = std::function<void(const HostOutcome&, const OutcomeBytes&)>;

    explicit OutcomeBuilder(Sink sink);
    ~OutcomeBuilder();
    OutcomeBuilder(const OutcomeBuilder&) = delete;
    OutcomeBuilder& operator=(const OutcomeBuilder&) = delete;

    // Every call line of the trace, in file order.
    void Add(const Call& call);
    // The end of the trace: what is still open is settled, cut.
    void Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Every record of a session read whole, in the order settled.
std::vector<HostOutcome> Host_Outcomes(const Session& session);

// "UNITO", "receive", ...: short words for the text and the report.
const char* Host_Call_Name(HostCall call);
const char* Sender_Name(Sender sender);
// "UNITO", "UNITI_TIMEOUT", "receive", "SetPLCTool/Open_Unite", ...
const char* Library_Entry_Name(LibraryEntry entry);

}  // namespace trace
