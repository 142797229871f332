#include "trace/outcome.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "trace/clock.h"
#include "trace/session.h"

namespace trace {

const char* Host_Call_Name(HostCall call) {
    switch (call) {
        case HostCall::Exchange:
            return "exchange";
        case HostCall::Open:
            return "open";
        case HostCall::Close:
            return "close";
        case HostCall::Get_Port:
            return "Get_Port";
        case HostCall::Free_Port:
            return "Free_Port";
        case HostCall::Unknown:
            return "unknown";
    }
    return "?";
}

const char* Sender_Name(Sender sender) {
    switch (sender) {
        case Sender::None:
            return "none";
        case Sender::Short:
            return "UNITO";
        case Sender::Long:
            return "UNITOL";
        case Sender::Timed:
            return "UNITO_TIMEOUT";
        case Sender::Unsent:
            return "unsent";
    }
    return "?";
}

const char* Library_Entry_Name(LibraryEntry entry) {
    switch (entry) {
        case LibraryEntry::None:
            return "none";
        case LibraryEntry::UNITO:
            return "UNITO";
        case LibraryEntry::UNITOL:
            return "UNITOL";
        case LibraryEntry::UNITO_TIMEOUT:
            return "UNITO_TIMEOUT";
        case LibraryEntry::UNITObis:
            return "UNITObis";
        case LibraryEntry::Sender:
            return "sender";
        case LibraryEntry::UNITI:
            return "UNITI";
        case LibraryEntry::UNITI_2:
            return "UNITI_2";
        case LibraryEntry::UNITI_TIMEOUT:
            return "UNITI_TIMEOUT";
        case LibraryEntry::Receive:
            return "receive";
        case LibraryEntry::Get_Port:
            return "Get_Port";
        case LibraryEntry::Free_Port:
            return "Free_Port";
        case LibraryEntry::Open:
            return "SetPLCTool/Open_Unite";
        case LibraryEntry::Close:
            return "Close_Unite/ShutDownPCNC";
        case LibraryEntry::Unknown:
            return "unknown";
    }
    return "?";
}

namespace {

const int16_t kOk = 0;
const int16_t kTooLong = 1;
const int16_t kEmpty = 2;
const int16_t kNoPort = 3;
const int16_t kRefused = 6;
const int16_t kResendRefused = 101;
const int16_t kRefetchFailed = 102;
const int16_t kNoAnswer = 103;
const int16_t kDoesNotFit = 104;
const int16_t kPortBusy = 105;
const int16_t kAnswerFF = 146;
const int16_t kOpenFailed = -1;
const unsigned kBufferData = 128;  // an answer's room in the driver's buffer
// The HSL wait sleeps 5 ms between its polls, so two failed polls of a port
// closer than this belong to two waits: the plain driver's two waits of one
// receive, or the end of one receive and the start of the next. (The
// simulator's trace has whole ms, so its 5 ms may show as 4.)
const double kQuickMs = 2.0;
const double kLong_Wait_Ms = 30000.0;  // UNITI's and UNITI_2's wait
// On the plain driver every two failed polls are a receive of their own. A
// run of more polls than this (a hostile trace's count) is not split into
// its receives, one by one: it fits no library call the calls could show.
const int64_t kMost_Plain_Polls = int64_t{1} << 20;

enum class Op : uint8_t { Open, Close, Open_Port, Release, Fetch, Send, Send_Long, Send_Timed, Poll, Check, Other };

// The library's view of a driver operation.
Op Op_Of(DriverOp op) {
    switch (op) {
        case DriverOp::Open:
            return Op::Open;
        case DriverOp::Close:
            return Op::Close;
        case DriverOp::Open_Port:
            return Op::Open_Port;
        case DriverOp::Release_Port:
            return Op::Release;
        case DriverOp::Fetch:
            return Op::Fetch;
        case DriverOp::Send:
            return Op::Send;
        case DriverOp::Send_Long:
            return Op::Send_Long;
        case DriverOp::Send_Timed:
            return Op::Send_Timed;
        case DriverOp::Poll:
            return Op::Poll;
        case DriverOp::Check:
            return Op::Check;
        case DriverOp::Count:
            break;
    }
    return Op::Other;
}

bool Is_Send(Op op) { return op == Op::Send || op == Op::Send_Long || op == Op::Send_Timed; }

enum class Phase : uint8_t {
    Idle,
    Sender_Fetched,  // a fetch that a check must follow for it to be a sender's
    Sender_Checked,
    Wait1,           // the receive's first wait: failed polls so far
    Resend_Fetched,  // HSL: the resend after the first wait
    Resend_Checked,
    Wait2,
    Ready,         // a poll was ready: the fetch follows
    Fetched,       // the receive fetched an answer: done, or UNITI_2's fetch or the refetch follows
    Second_Fetch,  // a fetch after Fetched: UNITI_2's second one, or the next sender's
    Fetched2,
    Wait3,  // the answer did not fit: the wait for another
    Ready3,
    Port_Release,  // Get_Port was given a port outside 1 to 16: its release follows
};

enum class Mode : uint8_t { Unknown, Hsl, Plain };

struct FetchSeen {
    int64_t line = 0;
    double time_ms = 0;
    int64_t thread = -1;
    int result = 0;
    bool delivered = false;  // result 0 with a buffer
    unsigned count = 0;
    std::vector<uint8_t> data;
};

struct Wait {
    int64_t polls = 0;  // failed polls
    double first_ms = 0, last_ms = 0;
    int64_t first_line = 0, last_line = 0;
    bool quick = false;  // two polls closer than kQuickMs
};

const uint64_t kEmpty_Hash = 1469598103934665603ull;  // FNV-1a of no bytes

struct Record {
    HostOutcome o;
    std::vector<uint8_t> request, answer;
};

struct PortState {
    Phase phase = Phase::Idle;  // Idle: no library call in progress
    bool open_sent = false;     // `cur` is an exchange sent and not yet received
    bool check_refused = false;
    double fetch_ms = 0;  // the fetch whose answer the receive holds
    Record cur;
    bool pending = false;  // the library's outstanding mark of the port
    bool held = false;     // `hold` waits for the port's next sender's leftover fetch
    Record hold;
    bool unknown = false;  // `odd` gathers driver calls that fit no library call
    Record odd;
    Wait wait;
    int data0 = 0xFF;          // the first byte of the port's answer buffer in this receive
    unsigned misfit = 0;       // the count of the answer that did not fit
    FetchSeen fetch;           // Sender_Fetched, Second_Fetch: the fetch whose role is open
    double last_send_ms = -1;  // the last send taken whose answer the host has not had
    int64_t last_send_line = 0;
    bool tried_since_send = false;  // a sender tried after that send and the driver did not take it
    int64_t fetch_line = 0;         // the fetch whose answer the receive holds
    int64_t thread = -1;
    // The last request tried in each of the library's buffers of the port
    // (both start empty), for UNITObis, which sends one again.
    uint64_t short_hash = kEmpty_Hash, long_hash = kEmpty_Hash;
};

uint64_t Hash(const std::vector<uint8_t>& bytes) {
    uint64_t h = kEmpty_Hash;
    for (uint8_t b : bytes) {
        h = (h ^ b) * 1099511628211ull;
    }
    return h ^ bytes.size();
}

}  // namespace

struct OutcomeBuilder::State {
    Sink sink;
    // Each port's state in a slot by its number (ports are signed 16-bit):
    // made when the trace first names the port, never per call.
    std::vector<std::unique_ptr<PortState>> slots = std::vector<std::unique_ptr<PortState>>(65536);
    std::vector<int> named;           // the ports named, ascending
    std::map<int, PortState> beyond;  // numbers no 16-bit port has (a hostile trace's)

    PortState& Port(int port) {
        if (port < INT16_MIN || port > INT16_MAX) {
            return beyond[port];
        }
        std::unique_ptr<PortState>& slot = slots[static_cast<size_t>(port - INT16_MIN)];
        if (!slot) {
            slot.reset(new PortState);
            named.insert(std::lower_bound(named.begin(), named.end(), port), port);
        }
        return *slot;
    }
    int run = -1;
    Mode mode = Mode::Unknown;
    bool driver_known = false;
    int64_t wall_base_us = 0;  // the wall clock at the run's time 0
    bool has_wall = false;

    // --- records ----------------------------------------------------------

    static void Line(HostOutcome& o, int64_t line) {
        if (line <= 0) {
            return;
        }
        size_t n = std::min<size_t>(o.line_count, kOutcome_Lines);
        if (n > 0 && o.lines[n - 1] == line) {
            return;
        }
        if (n < kOutcome_Lines) {
            o.lines[o.line_count++] = line;
        } else {
            o.lines[kOutcome_Lines - 1] = line;  // the last line stays the last
        }
    }

    void Start(Record& r, HostCall call, int port, double time_ms, int64_t thread) {
        r.o = HostOutcome();  // the buffers kept: no allocation per call
        r.request.clear();
        r.answer.clear();
        r.o.call = call;
        r.o.port = static_cast<int16_t>(port);
        r.o.run = run;
        r.o.thread = thread;
        r.o.start_ms = time_ms;
        r.o.end_ms = time_ms;
        r.o.wall_us = has_wall ? Saturated_Sum(wall_base_us, Saturated_Us(time_ms * 1000.0)) : -1;
    }

    // Microseconds as an int64; a trace's times can be anything, and past
    // what an int64 holds the conversion is undefined: such times saturate.
    static int64_t Saturated_Us(double us) {
        if (!(us > -9.2e18)) {
            return us != us ? 0 : -INT64_MAX;
        }
        if (!(us < 9.2e18)) {
            return INT64_MAX;
        }
        return static_cast<int64_t>(us);
    }

    static int64_t Saturated_Sum(int64_t a, int64_t b) {
        int64_t sum = 0;
        if (!__builtin_add_overflow(a, b, &sum)) {
            return sum;
        }
        return b > 0 ? INT64_MAX : INT64_MIN;
    }

    static void Add_Calls(HostOutcome& o, long long n) {
        long long room = static_cast<long long>(UINT32_MAX - o.driver_calls);
        o.driver_calls += static_cast<uint32_t>(std::min(std::max(n, 1LL), room));
    }

    static void Refusal(HostOutcome& o, DriverOp op, int result, int64_t line) {
        if (o.refused_op != DriverOp::Count || result == 0) {
            return;
        }
        o.refused_op = op;
        o.refused_result = result;
        o.refused_line = line;
    }
    static void Refusal(HostOutcome& o, const Call& c) { Refusal(o, c.driver_op, c.result, c.line); }

    static void Touch(Record& r, const Call& c) {
        r.o.end_ms = std::max(r.o.end_ms, c.time_ms + c.span_ms);
        Add_Calls(r.o, c.repeat);
        Line(r.o, c.line);
    }

    static LibraryEntry Receive_Entry(const HostOutcome& o) {
        if (!o.received) {
            return LibraryEntry::None;
        }
        if (o.second_fetch) {
            return LibraryEntry::UNITI_2;
        }
        if (!o.hsl || o.waits_run_out == 0 || o.wait_ms < 0) {
            return LibraryEntry::Receive;
        }
        // UNITI waits 30 s (polls 5 ms apart, so the last is a poll short of it).
        return o.wait_ms >= kLong_Wait_Ms - 100 && o.wait_ms <= kLong_Wait_Ms ? LibraryEntry::UNITI
                                                                              : LibraryEntry::UNITI_TIMEOUT;
    }

    static void Name_Entries(HostOutcome& o) {
        o.receive_entry = LibraryEntry::None;
        switch (o.call) {
            case HostCall::Exchange:
                switch (o.sender) {
                    case Sender::None:
                        o.entry = LibraryEntry::None;
                        break;
                    case Sender::Short:
                        o.entry = LibraryEntry::UNITO;
                        break;
                    case Sender::Long:
                        o.entry = LibraryEntry::UNITOL;
                        break;
                    case Sender::Timed:
                        o.entry = LibraryEntry::UNITO_TIMEOUT;
                        break;
                    case Sender::Unsent:
                        o.entry = LibraryEntry::Sender;
                        break;
                }
                o.receive_entry = Receive_Entry(o);
                return;
            case HostCall::Open:
                o.entry = LibraryEntry::Open;
                return;
            case HostCall::Close:
                o.entry = LibraryEntry::Close;
                return;
            case HostCall::Get_Port:
                o.entry = LibraryEntry::Get_Port;
                return;
            case HostCall::Free_Port:
                o.entry = LibraryEntry::Free_Port;
                return;
            case HostCall::Unknown:
                o.entry = LibraryEntry::Unknown;
                return;
        }
    }

    void Deliver(Record& r) {
        Name_Entries(r.o);
        if (!sink) {
            return;
        }
        OutcomeBytes bytes;
        bytes.request = r.request.data();
        bytes.request_size = r.request.size();
        bytes.answer = r.answer.data();
        bytes.answer_size = r.answer.size();
        sink(r.o, bytes);
    }

    void Flush(PortState& p) {
        if (p.held) {
            p.held = false;
            Deliver(p.hold);
        }
        Flush_Odd(p);
    }

    void Flush_Odd(PortState& p) {
        if (p.unknown) {
            p.unknown = false;
            Deliver(p.odd);
        }
    }

    // An exchange that gave the driver no request and got no answer leaves
    // the held one waiting: its answer may still come, and a later call
    // show what became of it.
    static bool Keeps_Hold(const HostOutcome& o) {
        if (o.call != HostCall::Exchange || o.send_result == kOk || o.resent) {
            return false;
        }
        int16_t got = o.receive_result;
        return !o.received || (got != kOk && got != kAnswerFF && got != kDoesNotFit);
    }

    void Finish_Exchange(HostOutcome& o) const {
        if (o.call != HostCall::Exchange) {
            return;
        }
        o.hsl = mode == Mode::Hsl;
        o.driver_known = driver_known;
        if (o.send_result != kNo_Result && o.send_result != kOk) {
            o.result = o.send_result;
            o.result_other = o.send_other;
        } else if (o.received) {
            o.result = o.receive_result;
            o.result_other = o.receive_other;
        }
    }

    // A finished record goes out after what came before it on the port; an
    // exchange whose request the driver took waits for the next sender's
    // leftover fetch, which tells whether a late answer was thrown away.
    void Settle(PortState& p, Record& r) {
        HostOutcome& o = r.o;
        if (o.call == HostCall::Exchange && o.sender != Sender::None && o.send_result != kOk) {
            p.tried_since_send = true;
        }
        if (p.held && !o.cut && Keeps_Hold(o)) {
            Flush_Odd(p);
            Finish_Exchange(o);
            Deliver(r);  // before the held one: it is settled, the held one not yet
            return;
        }
        Flush(p);
        Finish_Exchange(o);
        bool sent = o.call == HostCall::Exchange && (o.send_result == kOk || o.resent);
        if (sent && !o.cut) {
            Take(p.hold, r);
            p.held = true;
        } else {
            Deliver(r);
        }
    }

    // Driver calls that fit no library call, gathered until one fits again.
    void Odd(PortState& p, int port, const Call& c) {
        if (p.held) {
            p.held = false;
            Deliver(p.hold);
        }
        if (!p.unknown) {
            Start(p.odd, HostCall::Unknown, port, c.time_ms, c.thread);
            p.unknown = true;
        }
        Touch(p.odd, c);
    }

    // `into` becomes `from`; `from` keeps into's old buffers, for reuse.
    static void Take(Record& into, Record& from) {
        into.o = from.o;
        into.request.swap(from.request);
        into.answer.swap(from.answer);
    }

    // A record taken out of `cur` gives its buffers back once done with:
    // the next exchange of the port fills them without allocating.
    static void Recycle(PortState& p, Record& r) {
        p.cur.request.swap(r.request);
        p.cur.request.clear();
        p.cur.answer.swap(r.answer);
        p.cur.answer.clear();
    }

    // The library call in progress fits none after all (or the trace ends in it).
    void Odd_Call(PortState& p, bool cut) {
        Record r;
        Take(r, p.cur);  // p.cur keeps empty buffers, which Recycle fills again
        Odd_Record(p, r, cut);
        Recycle(p, r);
    }

    void Odd_Record(PortState& p, Record& r, bool cut) {
        p.phase = Phase::Idle;
        r.o.call = cut ? HostCall::Exchange : HostCall::Unknown;
        r.o.cut = cut;
        r.o.result = r.o.result_other = kNo_Result;
        r.o.receive_result = r.o.receive_other = kNo_Result;
        r.o.hsl = mode == Mode::Hsl;
        r.o.driver_known = driver_known;
        if (p.held) {
            p.held = false;
            Deliver(p.hold);
        }
        if (cut) {
            Flush(p);
            Deliver(r);
            return;
        }
        if (!p.unknown) {
            Take(p.odd, r);
            p.unknown = true;
            return;
        }
        // One record for a stretch of calls that fit nothing.
        HostOutcome& o = p.odd.o;
        o.end_ms = std::max(o.end_ms, r.o.end_ms);
        Add_Calls(o, r.o.driver_calls);
        for (size_t i = 0; i < std::min<size_t>(r.o.line_count, kOutcome_Lines); ++i) {
            Line(o, r.o.lines[i]);
        }
    }

    void Finish_Call(PortState& p) {
        Record r;
        Take(r, p.cur);  // p.cur keeps empty buffers, which Recycle fills again
        p.phase = Phase::Idle;
        Settle(p, r);
        Recycle(p, r);
    }

    void Receive_Result(PortState& p, int16_t result, int16_t other = kNo_Result, bool cut = false) {
        p.cur.o.receive_result = result;
        p.cur.o.receive_other = other;
        p.cur.o.cut = cut;
        Finish_Call(p);
    }

    int16_t Answer_Result(const PortState& p) const { return p.data0 == 0xFF ? kAnswerFF : kOk; }

    static bool Same_Thread(const PortState& p, const Call& c) {
        return p.thread < 0 || c.thread < 0 || p.thread == c.thread;
    }

    // --- the receive ---------------------------------------------------------

    // A receive begins with its first poll: of the exchange sent on the port,
    // or of its own.
    void Begin_Receive(PortState& p, int port, double time_ms, int64_t thread) {
        if (p.open_sent) {
            p.open_sent = false;
        } else {
            Flush_Odd(p);
            Start(p.cur, HostCall::Exchange, port, time_ms, thread);
        }
        p.cur.o.received = true;
        p.pending = false;
        p.thread = thread;
        p.data0 = 0xFF;
        p.wait = Wait();
        p.phase = Phase::Wait1;
    }

    void Wait_Failed(PortState& p, double span_ms) {
        if (p.cur.o.waits_run_out < 255) {
            ++p.cur.o.waits_run_out;
        }
        p.cur.o.wait_ms = std::max(p.cur.o.wait_ms, span_ms);
    }

    // The gathered failed polls end their wait, which ran out.
    void Close_Wait(PortState& p) {
        if (p.wait.polls == 0) {
            return;
        }
        Line(p.cur.o, p.wait.first_line);
        Line(p.cur.o, p.wait.last_line);
        Wait_Failed(p, p.wait.last_ms - p.wait.first_ms);
        p.wait = Wait();
    }

    void Gather(PortState& p, int port, const Call& c, long long n, double first_ms, double last_ms) {
        if (mode == Mode::Hsl && p.wait.polls > 0 && first_ms - p.wait.last_ms < kQuickMs &&
            (p.phase == Phase::Wait2 || p.phase == Phase::Wait3)) {
            // Too soon for the same wait: it ran out, and the host's next
            // receive began at once.
            Close_Wait(p);
            Receive_Result(p, p.phase == Phase::Wait2 ? kNoAnswer : kRefetchFailed);
            Begin_Receive(p, port, first_ms, c.thread);
        }
        if (p.wait.polls == 0) {
            p.wait.first_ms = first_ms;
            p.wait.first_line = c.line;
        } else if (first_ms - p.wait.last_ms < kQuickMs) {
            p.wait.quick = true;
        }
        if (n >= 2 && last_ms - first_ms < kQuickMs * static_cast<double>(n - 1)) {
            p.wait.quick = true;
        }
        p.wait.polls = Saturated_Sum(p.wait.polls, n);  // a run's count is the file's to say
        p.wait.last_ms = last_ms;
        p.wait.last_line = c.line;
        Add_Calls(p.cur.o, n);
        p.cur.o.end_ms = std::max(p.cur.o.end_ms, last_ms);
    }

    // The plain driver's reading of the gathered failed polls, which began
    // the receive in progress: a wait is one poll, so every two are a
    // receive that gave 103, and the next receive begins. `ready`: a ready
    // poll follows them, which the port is then Ready for; else the polls
    // end here.
    void Split_Plain(PortState& p, int port, bool ready) {
        if (p.wait.polls > kMost_Plain_Polls) {
            Close_Wait(p);
            Odd_Call(p, false);
            return;
        }
        Wait w = p.wait;
        p.wait = Wait();
        double step = w.polls > 1 ? (w.last_ms - w.first_ms) / static_cast<double>(w.polls - 1) : 0;
        int64_t used = 0;
        while (true) {
            int64_t take = std::min<int64_t>(w.polls - used, 2);
            for (int64_t k = 0; k < take; ++k) {
                double at = w.first_ms + step * static_cast<double>(used + k);
                Line(p.cur.o, k == 0 ? w.first_line : w.last_line);
                Add_Calls(p.cur.o, 1);
                p.cur.o.end_ms = std::max(p.cur.o.end_ms, at);
                Wait_Failed(p, 0);
            }
            used += take;
            if (take == 2) {
                Receive_Result(p, kNoAnswer);
                if (used == w.polls && !ready) {
                    return;
                }
                double next = used < w.polls ? w.first_ms + step * static_cast<double>(used) : w.last_ms;
                Begin_Receive(p, port, next, p.thread);
                continue;
            }
            if (ready) {
                p.phase = Phase::Ready;
            } else {
                Odd_Call(p, false);  // a first wait and nothing after it
            }
            return;
        }
    }

    // The plain driver's reading of a third wait: its first poll ran out
    // (102); the others begin receives of their own.
    void Split_Plain_Wait3(PortState& p, int port, bool ready) {
        Wait w = p.wait;
        Line(p.cur.o, w.first_line);
        Wait_Failed(p, 0);
        p.wait = Wait();
        Receive_Result(p, kRefetchFailed);
        if (w.polls == 1 && !ready) {
            return;
        }
        double step = w.polls > 1 ? (w.last_ms - w.first_ms) / static_cast<double>(w.polls - 1) : 0;
        Begin_Receive(p, port, w.first_ms + step, p.thread);
        if (w.polls == 1) {
            p.phase = Phase::Ready;
            return;
        }
        p.wait = w;
        p.wait.polls = w.polls - 1;
        p.wait.first_ms = w.first_ms + step;
        Split_Plain(p, port, ready);
    }

    // The run's driver, when no Drv_Open told it, as its calls show it.
    void Infer(Mode m) {
        if (mode == Mode::Unknown) {
            mode = m;
        }
    }

    void Polls(PortState& p, int port, const Call& c) {
        long long n = std::max<long long>(c.repeat, 1);
        if (n > kMost_Plain_Polls && mode == Mode::Plain && Same_Thread(p, c)) {
            // The receive these polls would begin or go on with fits nothing.
            bool waiting = p.phase == Phase::Wait1 || p.phase == Phase::Wait2 || p.phase == Phase::Wait3;
            if (!waiting) {
                End_Call(p, port, false);
            }
            if (p.phase == Phase::Idle) {
                Begin_Receive(p, port, c.time_ms, c.thread);
            }
            Touch(p.cur, c);
            Odd_Call(p, false);
            return;
        }
        double step = n > 1 ? c.span_ms / static_cast<double>(n - 1) : 0;
        long long done = 0;
        int guard = 0;
        while (done < n) {
            double t = c.time_ms + step * static_cast<double>(done);
            bool same = Same_Thread(p, c);
            switch (p.phase) {
                case Phase::Idle:
                    Begin_Receive(p, port, t, c.thread);
                    continue;
                case Phase::Second_Fetch:
                    if (!same) {
                        break;
                    }
                    Take_Second_Fetch(p);
                    continue;
                case Phase::Fetched:
                case Phase::Fetched2:
                    if (!same) {
                        break;
                    }
                    p.cur.o.refetched = true;
                    p.wait = Wait();
                    p.phase = Phase::Wait3;
                    continue;
                case Phase::Wait1:
                case Phase::Wait2:
                case Phase::Wait3: {
                    if (!same) {
                        break;
                    }
                    if (mode == Mode::Plain && n - done > kMost_Plain_Polls) {
                        // The driver's kind was told only now, inside a run
                        // longer than any host's receives make: it fits nothing.
                        Touch(p.cur, c);
                        Odd_Call(p, false);
                        return;
                    }
                    if (mode == Mode::Plain) {
                        // One poll per wait.
                        Line(p.cur.o, c.line);
                        Add_Calls(p.cur.o, 1);
                        p.cur.o.end_ms = std::max(p.cur.o.end_ms, t);
                        ++done;
                        if (c.result == 0) {
                            p.phase = p.phase == Phase::Wait3 ? Phase::Ready3 : Phase::Ready;
                            p.cur.o.ready_ms = t;
                        } else if (p.phase == Phase::Wait1) {
                            Wait_Failed(p, 0);
                            p.phase = Phase::Wait2;
                        } else {
                            Wait_Failed(p, 0);
                            Receive_Result(p, p.phase == Phase::Wait3 ? kRefetchFailed : kNoAnswer);
                        }
                        continue;
                    }
                    if (c.result != 0) {
                        Gather(p, port, c, n - done, t, c.time_ms + c.span_ms);
                        done = n;
                        continue;
                    }
                    // A ready poll ends the wait.
                    if (p.wait.polls > 0 && t - p.wait.last_ms < kQuickMs) {
                        p.wait.quick = true;
                    }
                    if (p.wait.quick && mode == Mode::Unknown) {
                        Infer(Mode::Plain);
                    }
                    ++done;
                    if (mode == Mode::Plain && p.phase == Phase::Wait1) {
                        Split_Plain(p, port, true);
                    } else if (mode == Mode::Plain && p.phase == Phase::Wait3) {
                        Split_Plain_Wait3(p, port, true);
                    } else {
                        if (p.wait.polls > 0) {
                            Line(p.cur.o, p.wait.first_line);
                            Line(p.cur.o, p.wait.last_line);
                        }
                        p.wait = Wait();
                        p.phase = p.phase == Phase::Wait3 ? Phase::Ready3 : Phase::Ready;
                    }
                    Line(p.cur.o, c.line);
                    Add_Calls(p.cur.o, 1);
                    p.cur.o.end_ms = std::max(p.cur.o.end_ms, t);
                    p.cur.o.ready_ms = t;
                    continue;
                }
                default:
                    break;
            }
            // The polls do not continue the call in progress: it ended before.
            End_Call(p, port, false);
            if (p.phase != Phase::Idle || ++guard > 4) {
                Odd(p, port, c);
                return;
            }
        }
    }

    // Ends the library call in progress as the calls seen give it: a call
    // came that does not continue it, or the trace ended (`cut`).
    void End_Call(PortState& p, int port, bool cut) {
        switch (p.phase) {
            case Phase::Idle:
                return;
            case Phase::Sender_Fetched:
                Odd_Call(p, cut);  // a fetch that no check followed: no sender's
                return;
            case Phase::Sender_Checked:
                // No send followed the check: refused (105), or the request was
                // empty (2) or too long (1), which the trace cannot tell apart;
                // UNITO_TIMEOUT goes on past a refused check, so 1 there too.
                p.cur.o.sender = Sender::Unsent;
                p.cur.o.send_result = p.check_refused ? kPortBusy : kEmpty;
                p.cur.o.send_other = kTooLong;
                p.cur.o.cut = cut;
                Finish_Call(p);
                return;
            case Phase::Wait1:
                if (cut) {
                    Close_Wait(p);
                    Odd_Call(p, true);
                    return;
                }
                if (mode == Mode::Hsl || (mode == Mode::Unknown && !p.wait.quick && p.wait.polls % 2 == 1)) {
                    Close_Wait(p);
                    Odd_Call(p, false);  // the wait ran out and no resend followed
                    return;
                }
                Infer(Mode::Plain);
                Split_Plain(p, port, false);
                return;
            case Phase::Wait2:
                if (cut || mode != Mode::Hsl || p.wait.polls == 0) {
                    // The plain driver's second poll, or the wait after the resend, is missing.
                    Close_Wait(p);
                    Odd_Call(p, cut);
                    return;
                }
                Close_Wait(p);
                Receive_Result(p, kNoAnswer);
                return;
            case Phase::Wait3:
                if (mode == Mode::Unknown && p.wait.quick && !cut) {
                    Infer(Mode::Plain);
                    Split_Plain_Wait3(p, port, false);
                    if (p.phase != Phase::Idle) {
                        End_Call(p, port, cut);
                    }
                    return;
                }
                Close_Wait(p);
                Receive_Result(p, kRefetchFailed, kNo_Result, cut);
                return;
            case Phase::Resend_Fetched:
            case Phase::Resend_Checked:
            case Phase::Ready:
            case Phase::Ready3:
            case Phase::Port_Release:
                Odd_Call(p, cut);
                return;
            case Phase::Fetched:
            case Phase::Fetched2:
                Delivered(p, cut);
                return;
            case Phase::Second_Fetch:
                // No check followed the fetch: UNITI_2's second one.
                Take_Second_Fetch(p);
                if (p.phase != Phase::Idle) {
                    Delivered(p, cut);
                }
                return;
        }
    }

    // The receive gives the answer it holds (0 or 146).
    void Delivered(PortState& p, bool cut) {
        HostOutcome& o = p.cur.o;
        double from = o.send_ms >= 0 ? o.send_ms : p.last_send_ms;
        if (from >= 0 && !cut) {
            o.round_trip_ms = p.fetch_ms - from;  // a cut exchange has no round trip
        }
        if (!cut && o.send_ms < 0 && !o.resent && p.tried_since_send) {
            // The host tried another request since the one this answers.
            o.earlier_answer = true;
            if (p.last_send_ms >= 0) {
                o.earlier_line = p.last_send_line;
                o.earlier_send_ms = p.last_send_ms;
            }
            if (p.held) {
                p.hold.o.answered_later = true;
                p.hold.o.answered_line = p.fetch_line;
            }
        }
        p.tried_since_send = false;
        p.last_send_ms = -1;
        Receive_Result(p, Answer_Result(p), kNo_Result, cut);
    }

    void Hold_Answer(PortState& p, const FetchSeen& f) {
        if (!f.data.empty()) {
            p.data0 = f.data[0];
        }
        p.cur.answer = f.data;
        p.cur.o.answer_count = static_cast<uint16_t>(f.count);
        p.fetch_ms = f.time_ms;
        p.fetch_line = f.line;
        p.cur.o.answer_line = f.line;
        p.misfit = f.count;
    }

    void Take_Second_Fetch(PortState& p) {
        FetchSeen f = std::move(p.fetch);
        p.cur.o.second_fetch = true;
        Line(p.cur.o, f.line);
        Add_Calls(p.cur.o, 1);
        p.cur.o.end_ms = std::max(p.cur.o.end_ms, f.time_ms);
        if (!f.delivered || f.count > kBufferData) {
            Refusal(p.cur.o, DriverOp::Fetch, f.result, f.line);
            if (f.delivered && !f.data.empty()) {
                p.data0 = f.data[0];
            }
            Receive_Result(p, kRefused);
            return;
        }
        Hold_Answer(p, f);
        p.phase = Phase::Fetched2;
    }

    // --- the senders -----------------------------------------------------------

    // Filled in place: the bytes' buffer is kept from call to call.
    static void See(FetchSeen& f, const Call& c) {
        f.line = c.line;
        f.time_ms = c.time_ms;
        f.thread = c.thread;
        f.result = c.result;
        f.delivered = c.result == 0 && c.has_data;
        f.count = c.count;
        f.data.assign(c.data.begin(), c.data.end());
    }

    FetchSeen seen;  // the fetch being read, when it is not yet the port's

    // A fetch on an idle port: a sender's leftover fetch if a check follows.
    void Begin_Sender(PortState& p, int port) {
        const FetchSeen& f = p.fetch;
        Start(p.cur, HostCall::Exchange, port, f.time_ms, f.thread);
        Line(p.cur.o, f.line);
        Add_Calls(p.cur.o, 1);
        p.thread = f.thread;
        p.phase = Phase::Sender_Fetched;
    }

    void Sender_Check(PortState& p, const Call& c) {
        if (p.held && p.fetch.delivered) {
            // The fetch was a sender's: the answer it threw away came late.
            HostOutcome& h = p.hold.o;
            h.late_discarded = true;
            h.late_line = p.fetch.line;
            h.late_ms = p.fetch.time_ms - (h.send_ms >= 0 ? h.send_ms : h.start_ms);
        }
        if (p.fetch.delivered) {
            p.last_send_ms = -1;
            p.tried_since_send = false;
            Flush(p);
        } else {
            Flush_Odd(p);  // nothing came yet: the held exchange's answer may still
        }
        Touch(p.cur, c);
        Refusal(p.cur.o, c);
        p.check_refused = c.result != 0;
        p.phase = Phase::Sender_Checked;
    }

    void Sender_Send(PortState& p, const Call& c, Op op) {
        Touch(p.cur, c);
        if (p.check_refused && op != Op::Send_Timed) {
            Odd_Call(p, false);  // only the timed send goes on past a refused check
            return;
        }
        HostOutcome& o = p.cur.o;
        o.sender = op == Op::Send ? Sender::Short : op == Op::Send_Long ? Sender::Long : Sender::Timed;
        o.request_count = static_cast<uint16_t>(std::min<unsigned>(c.count, UINT16_MAX));
        o.send_ms = c.time_ms;
        o.send_line = c.line;
        p.cur.request = c.data;
        // The library's buffer of the port holds the last request tried in
        // it; UNITObis sends that buffer again.
        uint64_t h = Hash(c.data);
        uint64_t& last = op == Op::Send_Long ? p.long_hash : p.short_hash;
        bool again = op != Op::Send_Timed && h == last;
        last = h;
        if (c.result != 0) {
            Refusal(o, c);
            // UNITObis hands the driver's own result on.
            int16_t low = static_cast<int16_t>(static_cast<uint16_t>(c.result & 0xFFFF));
            o.send_result = kRefused;
            o.send_other = again && low != 0 && low != kRefused ? low : kNo_Result;
            Finish_Call(p);
            return;
        }
        o.send_result = kOk;
        Flush(p);  // the driver took a new request: the held exchange is done
        p.last_send_ms = c.time_ms;
        p.last_send_line = c.line;
        p.tried_since_send = false;
        // UNITObis leaves the port as it was; the other senders mark it
        // outstanding until a receive.
        p.pending = !again;
        p.open_sent = true;
        p.phase = Phase::Idle;
    }

    // --- dispatch ----------------------------------------------------------------

    // A call on a port other than a poll.
    void Port_Call(PortState& p, int port, const Call& c, Op op) {
        for (int guard = 0; guard < 6; ++guard) {
            bool same = Same_Thread(p, c);
            bool fetch = op == Op::Fetch && !c.null_buffer;  // the library never fetches into nothing
            switch (p.phase) {
                case Phase::Idle:
                    if (fetch && !p.pending) {
                        // (On an outstanding port every sender stops before the driver.)
                        Settle_Open(p, false);
                        See(p.fetch, c);
                        Begin_Sender(p, port);
                    } else if (op == Op::Release) {
                        Free_Port(p, port, c);
                    } else {
                        Odd(p, port, c);
                    }
                    return;
                case Phase::Sender_Fetched:
                    if (op == Op::Check && same) {
                        Sender_Check(p, c);
                        return;
                    }
                    break;
                case Phase::Sender_Checked:
                    if (Is_Send(op) && same) {
                        Sender_Send(p, c, op);
                        return;
                    }
                    break;
                case Phase::Wait1:
                    if (fetch && same && (mode == Mode::Hsl || (mode == Mode::Unknown && !p.wait.quick))) {
                        // HSL: the wait ran out; the resend begins with its leftover fetch.
                        Infer(Mode::Hsl);
                        Close_Wait(p);
                        Touch(p.cur, c);
                        if (p.cur.o.resends_attempted < 255) {
                            ++p.cur.o.resends_attempted;
                        }
                        if (c.result == 0 && c.has_data) {
                            p.cur.o.resend_discarded = true;  // the first send's answer, too late
                            if (!c.data.empty()) {
                                p.data0 = c.data[0];
                            }
                        }
                        p.phase = Phase::Resend_Fetched;
                        return;
                    }
                    break;
                case Phase::Resend_Fetched:
                    if (op == Op::Check && same) {
                        Touch(p.cur, c);
                        if (c.result != 0) {
                            ++p.cur.o.resends_refused;
                            Refusal(p.cur.o, c);
                            Receive_Result(p, kResendRefused);
                        } else {
                            p.phase = Phase::Resend_Checked;
                        }
                        return;
                    }
                    break;
                case Phase::Resend_Checked:
                    if ((op == Op::Send || op == Op::Send_Long) && same) {
                        Touch(p.cur, c);
                        if (c.result != 0) {
                            ++p.cur.o.resends_refused;
                            Refusal(p.cur.o, c);
                            Receive_Result(p, kResendRefused);
                            return;
                        }
                        p.cur.o.resent = true;
                        p.tried_since_send = false;
                        p.cur.o.resend_ms = c.time_ms;
                        p.cur.o.resend_line = c.line;
                        if (p.cur.o.send_ms < 0 && p.last_send_ms < 0) {
                            p.last_send_ms = c.time_ms;
                            p.last_send_line = c.line;
                        }
                        if (p.cur.request.empty()) {
                            p.cur.request = c.data;
                            p.cur.o.request_count = static_cast<uint16_t>(std::min<unsigned>(c.count, UINT16_MAX));
                        }
                        p.wait = Wait();
                        p.phase = Phase::Wait2;
                        return;
                    }
                    break;
                case Phase::Ready:
                case Phase::Ready3:
                    if (fetch && same) {
                        Touch(p.cur, c);
                        See(seen, c);
                        const FetchSeen& f = seen;
                        Refusal(p.cur.o, c);
                        bool usable = f.delivered && f.count <= kBufferData;
                        if (!usable && f.delivered && !f.data.empty()) {
                            p.data0 = f.data[0];
                        }
                        if (p.phase == Phase::Ready) {
                            if (!usable) {
                                if (f.delivered) {
                                    // Past the driver's buffer: kept, though the host got 6.
                                    p.cur.answer = f.data;
                                    p.cur.o.answer_count =
                                        static_cast<uint16_t>(std::min<unsigned>(f.count, UINT16_MAX));
                                    p.cur.o.answer_line = f.line;
                                }
                                Receive_Result(p, kRefused);
                                return;
                            }
                            Hold_Answer(p, f);
                            p.phase = Phase::Fetched;
                            return;
                        }
                        if (!usable) {
                            Receive_Result(p, kRefetchFailed);
                            return;
                        }
                        // The record's room is below the first answer's count + 2:
                        // an answer as long surely does not fit, a shorter one may.
                        unsigned first = p.misfit;
                        Hold_Answer(p, f);
                        Receive_Result(p, kDoesNotFit, f.count >= first ? kNo_Result : Answer_Result(p));
                        return;
                    }
                    break;
                case Phase::Fetched:
                    if (fetch && same) {
                        See(p.fetch, c);
                        p.phase = Phase::Second_Fetch;
                        return;
                    }
                    break;
                case Phase::Second_Fetch:
                    if (op == Op::Check && (p.fetch.thread < 0 || c.thread < 0 || p.fetch.thread == c.thread)) {
                        // The fetch was the next sender's: the receive was done.
                        FetchSeen f = std::move(p.fetch);
                        Delivered(p, false);
                        if (p.pending) {
                            Odd(p, port, c);
                            return;
                        }
                        p.fetch = std::move(f);
                        Begin_Sender(p, port);
                        Sender_Check(p, c);
                        return;
                    }
                    Take_Second_Fetch(p);
                    continue;
                default:
                    break;
            }
            // The call does not continue the one in progress, which ended before it.
            End_Call(p, port, false);
        }
        Odd(p, port, c);
    }

    void Free_Port(PortState& p, int port, const Call& c) {
        Settle_Open(p, false);
        Record r;
        Start(r, HostCall::Free_Port, port, c.time_ms, c.thread);
        Touch(r, c);
        Refusal(r.o, c);
        r.o.result = c.result == 0 ? kOk : static_cast<int16_t>(1);
        Settle(p, r);
    }

    // The exchange sent and never received ends here.
    void Settle_Open(PortState& p, bool cut) {
        if (!p.open_sent) {
            return;
        }
        p.open_sent = false;
        Record r;
        Take(r, p.cur);  // p.cur keeps empty buffers, which Recycle fills again
        r.o.cut = cut;
        Settle(p, r);
        Recycle(p, r);
    }

    void End_Port(PortState& p, int port, bool cut) {
        for (int guard = 0; guard < 4 && p.phase != Phase::Idle; ++guard) {
            End_Call(p, port, cut);
        }
        if (p.phase != Phase::Idle) {
            Odd_Call(p, cut);
        }
        Settle_Open(p, cut);
        Flush(p);
    }

    void End_All(bool cut) {
        for (int port : named) {
            End_Port(*slots[static_cast<size_t>(port - INT16_MIN)], port, cut);
        }
        for (auto& entry : beyond) {
            End_Port(entry.second, entry.first, cut);
        }
    }

    void Link_Call(HostCall call, const Call& c, int16_t result) {
        End_All(false);
        Record r;
        Start(r, call, -1, c.time_ms, c.thread);
        Touch(r, c);
        Refusal(r.o, c);
        r.o.result = result;
        Deliver(r);
    }

    void Get_Port(const Call& c) {
        if (c.result != 0 || c.opened_port == -1) {
            // The library never gives the driver no place for the port.
            Record r;
            Start(r, c.result != 0 ? HostCall::Get_Port : HostCall::Unknown, -1, c.time_ms, c.thread);
            Touch(r, c);
            Refusal(r.o, c);
            r.o.result = c.result != 0 ? kNoPort : kNo_Result;
            Deliver(r);
            return;
        }
        int port = c.opened_port;
        PortState& p = Port(port);
        End_Port(p, port, false);
        p.pending = false;
        Start(p.cur, HostCall::Get_Port, port, c.time_ms, c.thread);
        Touch(p.cur, c);
        if (port >= 1 && port <= 16) {
            p.cur.o.result = kOk;
            Deliver(p.cur);
            return;
        }
        // No slot can hold it: the library releases it at once and gives 3.
        p.thread = c.thread;
        p.phase = Phase::Port_Release;
    }

    void New_Run(int to) {
        End_All(true);
        for (int port : named) {
            *slots[static_cast<size_t>(port - INT16_MIN)] = PortState();
        }
        beyond.clear();
        run = to;
        mode = Mode::Unknown;
        driver_known = false;
        has_wall = false;
    }

    void Add(const Call& c) {
        if (c.run != run) {
            New_Run(c.run);
        }
        if (!has_wall && !c.wall.empty()) {
            double wall = Wall_Ms(c.wall);
            if (wall >= 0) {
                wall_base_us = Saturated_Sum(Saturated_Us(wall * 1000.0), -Saturated_Us(c.time_ms * 1000.0));
                has_wall = true;
            }
        }
        Op op = Op_Of(c.driver_op);
        switch (op) {
            case Op::Open:
                Link_Call(HostCall::Open, c, c.result == 0 ? kOk : kOpenFailed);
                if (c.result == 0) {
                    bool hsl = c.name.find("HSL") != std::string::npos || c.name.find("hsl") != std::string::npos;
                    mode = hsl ? Mode::Hsl : Mode::Plain;
                    driver_known = true;
                }
                return;
            case Op::Close:
                Link_Call(HostCall::Close, c, kOk);
                return;
            case Op::Open_Port:
                Get_Port(c);
                return;
            case Op::Other:
                return;
            default:
                break;
        }
        PortState& p = Port(c.port);
        if (p.phase == Phase::Port_Release) {
            if (op == Op::Release && Same_Thread(p, c)) {
                Touch(p.cur, c);
                p.cur.o.result = kNoPort;
                p.phase = Phase::Idle;
                Deliver(p.cur);
                return;
            }
            Odd_Call(p, false);
        }
        if (op == Op::Poll) {
            Polls(p, c.port, c);
        } else {
            Port_Call(p, c.port, c, op);
        }
    }
};

OutcomeBuilder::OutcomeBuilder(Sink sink) : state_(new State) { state_->sink = std::move(sink); }

OutcomeBuilder::~OutcomeBuilder() = default;

void OutcomeBuilder::Add(const Call& call) { state_->Add(call); }

void OutcomeBuilder::Finish() { state_->End_All(true); }

std::vector<HostOutcome> Host_Outcomes(const Session& session) {
    std::vector<HostOutcome> out;
    OutcomeBuilder builder([&](const HostOutcome& o, const OutcomeBytes&) { out.push_back(o); });
    for (const Call& c : session.calls) {
        builder.Add(c);
    }
    builder.Finish();
    return out;
}

}  // namespace trace
