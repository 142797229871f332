/*
 * Turns parsed trace lines into records and, for a trace that is being followed, writes them out
 * as pcapng packets. The free functions fill records, describe interfaces and do the time
 * arithmetic; they keep no state. Live_Capture keeps state per writer: its current run and
 * interface, the base of the run's clock, the last time used and the lines that have no time yet.
 * Start comes first, since a pcapng file has to open with its section header. After that each line
 * goes through Line, which opens a run when one is due, works out a time and then writes the
 * record or holds it.
 */
#include "packets.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/hex.h"
#include "trace/clock.h"
#include "trace/grammar.h"
#include "trace/line.h"

namespace plctrace_wireshark {

const char kDissector[] = "plclink";

namespace {

using trace::Call;

// The same number means different things per operation, so the operation is tested first: a
// nonzero result is an ordinary "not yet" for a poll but a refusal for a send. `refused` matters
// only for a failed fetch, which it splits into "refused" and "nothing to fetch".
const char* Result_Meaning(DriverOp op, int result, bool null_buffer, bool refused) {
    if (op == DriverOp::Poll) {
        return result == 0 ? "answer ready" : "no answer ready yet";
    }
    if (op == DriverOp::Fetch) {
        if (result == 0) {
            return null_buffer ? "fetched into no buffer" : "answer delivered";
        }
        return refused ? "refused" : "nothing to fetch";
    }
    if (op == DriverOp::Check) {
        return result == 0 ? "port can take a request" : "port busy: refused";
    }
    if (Trace_Is_Send(op)) {
        return result == 0 ? "request taken" : "refused";
    }
    return result == 0 ? "done" : "refused";
}

// Cuts at the last separator of either style, so a Windows path in a trace is shortened on any
// platform: "C:\a\b.exe" gives "b.exe".
std::string Base_Name(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The most lines a writer holds without a time; the next such line makes Line write them all at
// the current time.
const size_t kHeldMost = 64;

int64_t Now_Us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Milliseconds to whole microseconds, so 1.5 gives 1500. The comparisons are negated so that NaN,
// which fails every comparison, ends in the first branch and gives 0; values far below zero give 0
// too, and values too large give INT64_MAX. Without these bounds the cast would be undefined.
int64_t Us(double ms) {
    double us = std::round(ms * 1000.0);
    if (!(us > -9.2e18)) {
        return 0;
    }
    if (!(us < 9.2e18)) {
        return INT64_MAX;
    }
    return static_cast<int64_t>(us);
}

// Adds and stops at the ends of the range instead of wrapping. A sum can overflow only when both
// terms have the same sign, so the sign of `b` alone tells which end was passed.
int64_t Add_Us(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) {
        return sum;
    }
    return b > 0 ? INT64_MAX : INT64_MIN;
}

// Names each port once, and the host together with the first of them. A port outside 0 to 65535,
// such as the -1 of a call without a port, is passed over, because the number must fit the last
// two bytes of the address: port 258 becomes 10.1.1.2.
void Address_Names::Name(Pcapng_Writer& writer, int port) {
    if (port < 0 || port > 65535 || ports_[static_cast<size_t>(port)]) {
        return;
    }
    if (!host_) {
        const uint8_t host[4] = {10, 0, 0, 1};
        writer.Name_Ipv4(host, "host");
        host_ = true;
    }
    ports_[static_cast<size_t>(port)] = true;
    const uint8_t plc[4] = {10, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF)};
    writer.Name_Ipv4(plc, "PLC port " + std::to_string(port));
}

// Only calls that moved data get a direction: a send that was taken, or a fetch that succeeded and
// has its bytes in the trace. Polls, refusals and a fetch without data stay Unknown.
Direction Direction_Of(const Call& c) {
    if (Trace_Is_Send(c.driver_op) && c.result == 0) {
        return Direction::Outbound;  // a request to the PLC
    }
    if (c.driver_op == DriverOp::Fetch && c.result == 0 && c.has_data) {
        return Direction::Inbound;  // its answer
    }
    return Direction::Unknown;
}

// Kept apart from Call_Record because `refused` may depend on more than the call's own line; the
// caller decides it. Goes after Call_Record, which resets the record.
void Add_Meaning(Record& r, DriverOp op, int result, bool null_buffer, bool refused) {
    r.String(Tag::Result_Meaning, Result_Meaning(op, result, null_buffer, refused));
    r.Flag(Tag::Refused, refused);
}

// Fields the line did not give (-1, a negative time, an empty address) are left out rather than
// written as values. Runs count from 0 in the code and from 1 in the record.
void Call_Record(Record& r, const Call& c, int run, int line) {
    r.Reset(Kind::Call);
    r.String(Tag::Op, c.op);
    if (c.port != -1) {
        r.Int32(Tag::Port, c.port);
    }
    if (c.thread != -1) {
        r.Int32(Tag::Thread, c.thread);
    }
    r.Int32(Tag::Result, c.result);
    r.Int64(Tag::Calls, c.repeat);
    if (c.repeat > 1) {
        r.Nanoseconds(Tag::Span, c.span_ms);
    }
    if (c.has_data) {
        r.Int32(Tag::Count, c.count);
        r.Bytes(Tag::Data, c.data);
    }
    if (c.duration_us >= 0) {
        // Nanoseconds takes milliseconds, so a duration of 250 us is passed as 0.25.
        r.Nanoseconds(Tag::Duration, static_cast<double>(c.duration_us) / 1000.0);
    }
    if (c.timeout >= 0) {
        r.Int32(Tag::Timeout, c.timeout);
    }
    if (c.driver_op == DriverOp::Open) {
        r.String(Tag::Name, c.name);
    }
    if (!c.address.empty()) {
        r.Bytes(Tag::Address, c.address);
    }
    if (c.opened_port != -1) {
        r.Int32(Tag::Opened_Port, c.opened_port);
    }
    r.Int32(Tag::Line, line);
    r.Int32(Tag::Run, run + 1);
    r.Nanoseconds(Tag::Since_Load, c.time_ms);
    r.Flag(Tag::Null_Buffer, c.null_buffer);
}

Record Text_Record(Kind kind, const std::string& text, int line, int run, const std::string& why) {
    Record r(kind);
    r.Int32(Tag::Line, line);
    r.Int32(Tag::Run, run + 1);
    r.String(Tag::Text, text);
    if (!why.empty()) {
        r.String(Tag::Why, why);
    }
    return r;
}

Interface_Info Tap_Interface(const trace::TapHeader& h, const std::string& text, int run) {
    Interface_Info info;
    info.name = (h.process.empty() ? std::string("tap") : Base_Name(h.process)) + " pid " + std::to_string(h.pid) +
                " via " + (h.driver.empty() ? std::string("?") : Base_Name(h.driver));
    info.description = "run " + std::to_string(run + 1) + ": process \"" + h.process + "\" pid " +
                       std::to_string(h.pid) + ", driver \"" + h.driver + "\" version \"" + h.driver_version +
                       "\", tap " + h.version + ", started " + h.started;
    info.comment = text;
    return info;
}

Interface_Info Simulator_Interface(const std::string& driver_name, const std::string& note, int run) {
    Interface_Info info;
    info.name = "plcsim run " + std::to_string(run + 1) + (driver_name.empty() ? "" : " (" + driver_name + ")");
    info.description = "the simulator, run " + std::to_string(run + 1) +
                       (driver_name.empty() ? "" : ", driver name \"" + driver_name + "\"");
    info.comment = note;
    return info;
}

// --- live ------------------------------------------------------------------

Live_Capture::Live_Capture(Pcapng_Writer& writer, const std::string& source_name)
    : writer_(writer), source_(source_name) {}

void Live_Capture::Start() { writer_.Section("plctrace following " + source_, "plctrace " PLCTRACE_VERSION); }

// The count of interfaces so far is the new run's number, and Line reads the run back from
// `w.interface`, so the two numberings have to stay in step. Clearing `have_base` makes the run's
// first call set a new clock.
void Live_Capture::Start_Run(Writer_State& w) {
    int run = static_cast<int>(interfaces_);
    Interface_Info info =
        w.have_header ? Tap_Interface(w.parsed, w.header, run) : Simulator_Interface("", w.header, run);
    w.interface = writer_.Interface(info.name, info.description, info.comment);
    ++interfaces_;
    w.have_run = true;
    w.have_base = false;
}

void Live_Capture::Write(Writer_State& w, const Record& r, int64_t time_us, Direction direction) {
    writer_.Packet(w.interface, time_us, kDissector, r.Data(), r.Size(), direction);
    ++frames_;
}

void Live_Capture::File_Header(const std::string& text, unsigned writer) {
    if (trace::Line_Shape(text.data(), text.size()) != trace::LineKind::Header) {
        return;
    }
    trace::TapHeader h;
    trace::Parse_Header(text.data(), text.size(), h);
    Writer_State& w = writers_[writer];
    // The same pid means the header was only repeated, so the run and its clock go on.
    if (w.have_header && h.pid == w.pid) {
        return;
    }
    w.header = text;
    w.parsed = h;
    w.have_header = true;
    w.pid = h.pid;
    Start_Run(w);
    // Until its first call, the process's time is when it started.
    int64_t started = 0;
    // When the start time cannot be read, held lines go on waiting for the first call.
    if (trace::Wall_Us(h.started, started)) {
        w.last_us = started;
        w.have_base = false;
        for (Record& held : w.held) {
            Write(w, held, started, Direction::Unknown);
        }
        w.held.clear();
    }
}

// A header, a load line and a call still in progress all end up as notes with their full text;
// only a finished call becomes a Call record. A call that arrives before any header opens a
// simulator run with an empty comment.
void Live_Capture::Line(const std::string& text, int number, unsigned writer) {
    Call c;
    std::string why;
    trace::LineKind kind = trace::Parse_Line(text.data(), text.size(), number, c, why);
    if (kind == trace::LineKind::Blank) {
        return;
    }
    Writer_State& w = writers_[writer];
    if (kind == trace::LineKind::Header) {
        // A new run when it is another process's (after a rotation the same
        // process writes its header again).
        File_Header(text, writer);
    } else if (kind == trace::LineKind::Sim_Loaded ||
               (!w.have_run && kind != trace::LineKind::Note && kind != trace::LineKind::Damaged)) {
        // (A note before the header waits for it: it is the process's.)
        w.have_header = false;
        // With `have_header` cleared, a later tap header opens a new run even if its pid is the
        // one seen before.
        w.header = kind == trace::LineKind::Sim_Loaded ? text : std::string();
        Start_Run(w);
    }
    int run = static_cast<int>(w.interface);
    if (kind == trace::LineKind::Call && !c.progress) {
        if (!w.have_base) {
            // The run's clock from its first call: its wall time, else now.
            int64_t wall = 0;
            // The base is the wall time at which the trace's own clock stood at 0. A first call at
            // 250 ms with wall time 10:00:00.250 gives 10:00:00.000, and a later call at 400 ms is
            // then placed at 10:00:00.400 without needing a wall time of its own.
            w.base_us = Add_Us(trace::Wall_Us(c.wall, wall) ? wall : Now_Us(), -Us(c.time_ms));
            w.have_base = true;
        }
        int64_t at = Add_Us(w.base_us, Us(c.time_ms));
        // Held lines came before this call, so they go out first and share its time, which keeps
        // the order of the trace.
        for (Record& held : w.held) {
            Write(w, held, at, Direction::Unknown);
        }
        w.held.clear();
        w.last_us = at;
        // A line alone: a fetch's refusal needs the ready poll before it.
        bool refused = c.result != 0 && c.driver_op != DriverOp::Poll && c.driver_op != DriverOp::Fetch;
        Record r(Kind::Call);
        Call_Record(r, c, run, number);
        Add_Meaning(r, c.driver_op, c.result, c.null_buffer, refused);
        // An open is named by the port it returned, as that is the port later calls use.
        names_.Name(writer_, c.driver_op == DriverOp::Open_Port ? c.opened_port : c.port);
        r.Int32(Tag::Writer, writer);
        Write(w, r, at, Direction_Of(c));
        return;
    }
    Record r = kind == trace::LineKind::Damaged ? Text_Record(Kind::Damaged, text, number, run, why)
                                                : Text_Record(Kind::Note, text, number, run, "");
    r.Int32(Tag::Writer, writer);
    if (!w.have_base && w.last_us == 0) {
        // No time yet: never 1970, the line waits for the run's first call
        // (a few lines; past them, now is the best time there is).
        if (w.held.size() < kHeldMost) {
            w.held.push_back(r);
            return;
        }
        // Setting `last_us` ends the waiting for this writer, but `have_base` stays false, so the
        // first call still sets the run's clock.
        w.last_us = Now_Us();
        if (!w.have_run) {
            Start_Run(w);
        }
        for (Record& held : w.held) {
            Write(w, held, w.last_us, Direction::Unknown);
        }
        w.held.clear();
    }
    // A line without a time of its own takes the writer's last known one, so it stands next to the
    // call it followed.
    Write(w, r, w.last_us, Direction::Unknown);
}

}  // namespace plctrace_wireshark
