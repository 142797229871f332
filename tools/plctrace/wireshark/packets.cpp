#include "packets.h"

#include "host_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <map>
#include <set>

#include "common/hex.h"
#include "common/result_codes.h"
#include "trace/clock.h"
#include "trace/line.h"
#include "trace/read.h"

namespace plctrace_wireshark {

const char kDissector[] = "plclink";

namespace {

using trace::Call;
using trace::Session;

bool Starts(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

bool Is_Send(const std::string& op) { return Starts(op, "Drv_Send"); }

std::string Result_Meaning(const Call& c, bool refused) {
    const std::string& op = c.op;
    if (op == "Drv_Poll") return c.result == 0 ? "answer ready" : "no answer ready yet";
    if (op == "Drv_Fetch") {
        if (c.result == 0) return c.null_buffer ? "fetched into no buffer" : "answer delivered";
        return refused ? "refused" : "nothing to fetch";
    }
    if (op == "Drv_Check") return c.result == 0 ? "port can take a request" : "port busy: refused";
    if (Is_Send(op)) return c.result == 0 ? "request taken" : "refused";
    return c.result == 0 ? "done" : "refused";
}

Direction Direction_Of(const Call& c) {
    if (Is_Send(c.op) && c.result == 0) return Direction::Outbound;  // a request to the PLC
    if (c.op == "Drv_Fetch" && c.result == 0 && c.has_data) return Direction::Inbound;  // its answer
    return Direction::Unknown;
}

// `line`: its number in its file.
// `refused`: the model's record of the host call names this line as the
// driver's refusal.
Record Call_Record(const Call& c, int run, int line, bool refused) {
    Record r(Kind::Call);
    r.String(Tag::Op, c.op);
    if (c.port != -1) r.Int32(Tag::Port, c.port);
    if (c.thread != -1) r.Int32(Tag::Thread, c.thread);
    r.Int32(Tag::Result, c.result);
    r.String(Tag::Result_Meaning, Result_Meaning(c, refused));
    r.Int64(Tag::Calls, c.repeat);
    if (c.repeat > 1) r.Nanoseconds(Tag::Span, c.span_ms);
    if (c.has_data) {
        r.Int32(Tag::Count, c.count);
        r.Bytes(Tag::Data, c.data);
    }
    if (c.duration_us >= 0) r.Nanoseconds(Tag::Duration, static_cast<double>(c.duration_us) / 1000.0);
    if (c.timeout >= 0) r.Int32(Tag::Timeout, c.timeout);
    if (c.op == "Drv_Open") r.String(Tag::Name, c.name);
    for (const auto& arg : c.args) {
        std::vector<uint8_t> address;
        if (arg.first == "address" && plclink_tools::Parse_Hex(arg.second, address)) r.Bytes(Tag::Address, address);
    }
    if (c.opened_port != -1) r.Int32(Tag::Opened_Port, c.opened_port);
    r.Int32(Tag::Line, line);
    r.Int32(Tag::Run, run + 1);
    r.Nanoseconds(Tag::Since_Load, c.time_ms);
    r.Flag(Tag::Refused, refused);
    r.Flag(Tag::Null_Buffer, c.null_buffer);
    return r;
}

Record Text_Record(Kind kind, const std::string& text, int line, int run, const std::string& why) {
    Record r(kind);
    r.Int32(Tag::Line, line);
    r.Int32(Tag::Run, run + 1);
    r.String(Tag::Text, text);
    if (!why.empty()) r.String(Tag::Why, why);
    return r;
}

std::string Base_Name(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A tap run's interface from its header line.
Interface_Info Tap_Interface(const std::string& header, int run) {
    Session h = trace::Parse_Trace(header);
    Interface_Info info;
    info.name = (h.process.empty() ? std::string("tap") : Base_Name(h.process)) + " pid " + std::to_string(h.pid) +
                " via " + (h.driver.empty() ? std::string("?") : Base_Name(h.driver));
    info.description = "run " + std::to_string(run + 1) + ": process \"" + h.process + "\" pid " +
                       std::to_string(h.pid) + ", driver \"" + h.driver + "\" version \"" + h.driver_version +
                       "\", tap " + h.tap_version + ", started " + h.started;
    info.comment = header;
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

bool Is_Header(const std::string& line) {
    return trace::Line_Shape(line.data(), line.size()) == trace::Line_Kind::Header;
}

bool Is_Load_Note(const std::string& line) {
    return trace::Line_Shape(line.data(), line.size()) == trace::Line_Kind::Sim_Loaded;
}

int64_t Us(double ms) { return static_cast<int64_t>(std::llround(ms * 1000.0)); }

int64_t Now_Us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Where line `line` of the joined text stands: its file of the set and its
// line there (without a set, the text is the file).
struct Place {
    int line = 0;
    int writer = 0;     // 0: not known
    std::string file;   // named only when the set is several files
};

Place Place_Of(const trace::TraceSetText* set, int line) {
    Place place;
    place.line = line;
    if (set == nullptr) return place;
    trace::TraceSetPlace at = trace::Trace_Set_Place(*set, line);
    if (at.path.empty()) return place;
    place.line = at.line;
    for (const trace::TraceSetFile& f : set->files) {
        if (f.path == at.path) place.writer = static_cast<int>(f.writer);
    }
    if (set->files.size() > 1) place.file = Base_Name(at.path);
    return place;
}

void Add_Place(Record& r, const Place& place) {
    if (place.writer > 0) r.Int32(Tag::Writer, place.writer);
    if (!place.file.empty()) r.String(Tag::File, place.file);
}

}  // namespace

bool Wall_Clock_Us(const std::string& wall, int64_t& us) { return trace::Wall_Us(wall, us); }

std::vector<std::string> Lines_Of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

Capture Capture_Of(const Session& session, const std::vector<std::string>& lines, const std::string& source_name,
                   const trace::TraceSetText* set) {
    Capture capture;
    const size_t n = lines.size();
    // Which call, damaged line or exchange role each line has.
    std::vector<int> call_at(n + 1, -1);
    for (size_t i = 0; i < session.calls.size(); ++i) {
        int line = session.calls[i].line;
        if (line >= 1 && static_cast<size_t>(line) <= n) call_at[static_cast<size_t>(line)] = static_cast<int>(i);
    }
    std::map<int, std::string> damaged;
    for (const auto& d : session.damaged) damaged[d.line] = d.why;

    // Every line but a blank one is a packet: its frame number.
    std::vector<uint32_t> frame_at(n + 1, 0);
    uint32_t frames = 0;
    for (size_t line = 1; line <= n; ++line) {
        if (lines[line - 1].find_first_not_of(" \t") != std::string::npos) frame_at[line] = ++frames;
    }
    auto frame_of = [&](int line) -> uint32_t {
        return line >= 1 && static_cast<size_t>(line) <= n ? frame_at[static_cast<size_t>(line)] : 0;
    };

    // What the host got: the library calls rebuilt from the driver calls.
    Host_View host = Host_View_Of(session);
    // The driver's refusals, as the model names them.
    std::set<int64_t> refused_lines;
    for (const trace::Host_Outcome& o : host.records) {
        if (o.refused_op != DriverOp::Count) refused_lines.insert(o.refused_line);
    }

    // The run of each line: a call's own; a header or a simulator's load note
    // opens the run of the call after it; anything else belongs to the run
    // of the call before it.
    std::vector<int> run_at(n + 1, 0);
    {
        int next = session.calls.empty() ? 0 : session.calls.back().run;
        for (size_t line = n; line >= 1; --line) {
            if (call_at[line] >= 0) next = session.calls[static_cast<size_t>(call_at[line])].run;
            run_at[line] = next;
        }
        int previous = 0;
        for (size_t line = 1; line <= n; ++line) {
            if (call_at[line] >= 0) {
                previous = run_at[line];
            } else if (!Is_Header(lines[line - 1]) && !Is_Load_Note(lines[line - 1])) {
                run_at[line] = previous;
            }
        }
    }

    // Interfaces: one per run, named from its header (tap) or its first
    // Drv_Open and load note (simulator).
    int runs = std::max(1, session.runs);
    std::vector<std::string> headers(static_cast<size_t>(runs)), notes(static_cast<size_t>(runs)),
        names(static_cast<size_t>(runs));
    for (size_t line = 1; line <= n; ++line) {
        size_t run = static_cast<size_t>(std::min(run_at[line], runs - 1));
        const std::string& text = lines[line - 1];
        if (Is_Header(text) && headers[run].empty()) headers[run] = text;
        if (Is_Load_Note(text) && notes[run].empty()) notes[run] = text;
        if (call_at[line] >= 0) {
            const Call& c = session.calls[static_cast<size_t>(call_at[line])];
            if (c.op == "Drv_Open" && names[run].empty()) names[run] = c.name;
        }
    }
    for (int run = 0; run < runs; ++run) {
        size_t r = static_cast<size_t>(run);
        capture.interfaces.push_back(session.source == trace::Source::Tap && !headers[r].empty()
                                         ? Tap_Interface(headers[r], run)
                                         : Simulator_Interface(names[r], notes[r], run));
    }
    capture.comment = "plctrace pcap of " + source_name;
    for (const std::string& header : headers) {
        if (!header.empty()) {
            capture.comment += "\n" + header;
            break;
        }
    }
    if (session.source != trace::Source::Tap && !notes[0].empty()) capture.comment += "\n" + notes[0];

    // Time: the tap's wall clock (to the ms) sets each run's start, its
    // clock since load (to the µs) the rest. The simulator's has no wall
    // clock: its runs follow one another from 1970, each starting a
    // millisecond after the last call of the run before.
    std::vector<int64_t> base(static_cast<size_t>(runs), 0);
    std::vector<bool> based(static_cast<size_t>(runs), false);
    int64_t end_us = 0;
    for (const Call& c : session.calls) {
        size_t r = static_cast<size_t>(std::min(c.run, runs - 1));
        if (!based[r]) {
            int64_t wall = 0;
            base[r] = Wall_Clock_Us(c.wall, wall) ? wall - Us(c.time_ms) : r == 0 ? 0 : end_us + 1000;
            based[r] = true;
        }
        end_us = std::max(end_us, base[r] + Us(c.time_ms + c.span_ms));
    }

    int64_t last_us = 0;
    for (size_t line = 1; line <= n; ++line) {
        if (frame_at[line] == 0) continue;
        Packet p;
        int run = std::min(run_at[line], runs - 1);
        last_us = std::max(last_us, base[static_cast<size_t>(run)]);  // a header before its run's first call
        Place place = Place_Of(set, static_cast<int>(line));
        p.interface_id = static_cast<uint32_t>(run);
        if (call_at[line] >= 0) {
            const Call& c = session.calls[static_cast<size_t>(call_at[line])];
            p.time_us = last_us = base[static_cast<size_t>(run)] + Us(c.time_ms);
            p.direction = Direction_Of(c);
            Record r = Call_Record(c, run, place.line, refused_lines.count(static_cast<int64_t>(line)) > 0);
            Add_Place(r, place);
            Add_Host_Fields(r, host, static_cast<int64_t>(line),
                            [&](int64_t at) { return frame_of(static_cast<int>(at)); });
            r.Flag(Tag::Stray, p.direction == Direction::Inbound && host.at.count(static_cast<int64_t>(line)) == 0 &&
                                   host.late_at.count(static_cast<int64_t>(line)) == 0);
            p.payload = r.Bytes_Out();
        } else {
            p.time_us = last_us;
            auto d = damaged.find(static_cast<int>(line));
            Record r = d != damaged.end() ? Text_Record(Kind::Damaged, lines[line - 1], place.line, run, d->second)
                                          : Text_Record(Kind::Note, lines[line - 1], place.line, run, "");
            Add_Place(r, place);
            p.payload = r.Bytes_Out();
        }
        capture.packets.push_back(std::move(p));
    }
    return capture;
}

void Write_Capture(const Capture& capture, Pcapng_Writer& writer) {
    writer.Section(capture.comment, "plctrace " PLCTRACE_VERSION);
    for (const Interface_Info& i : capture.interfaces) writer.Interface(i.name, i.description, i.comment);
    for (const Packet& p : capture.packets) writer.Packet(p.interface_id, p.time_us, kDissector, p.payload, p.direction);
}

// --- live ------------------------------------------------------------------

Live_Capture::Live_Capture(Pcapng_Writer& writer, const std::string& source_name)
    : writer_(writer), source_(source_name) {}

void Live_Capture::Start() { writer_.Section("plctrace following " + source_, "plctrace " PLCTRACE_VERSION); }

void Live_Capture::Start_Run(Writer_State& w, const std::string& header_line, const Session& parsed) {
    int run = static_cast<int>(interfaces_);
    Interface_Info info = parsed.headers > 0 ? Tap_Interface(header_line, run) : Simulator_Interface("", header_line, run);
    w.interface = writer_.Interface(info.name, info.description, info.comment);
    ++interfaces_;
    w.have_run = true;
    w.have_base = false;
}

void Live_Capture::Line(const std::string& text, int number, unsigned writer) {
    if (text.find_first_not_of(" \t") == std::string::npos) return;
    Writer_State& w = writers_[writer];
    Session parsed = trace::Parse_Trace(text);
    if (parsed.headers > 0) {
        // A tap header: a new run when it is another process's (after a
        // rotation the same process writes its header again).
        if (!w.have_run || parsed.pid != w.pid) Start_Run(w, text, parsed);
        w.pid = parsed.pid;
    } else if (Is_Load_Note(text) || !w.have_run) {
        Start_Run(w, Is_Load_Note(text) ? text : std::string(), parsed);
    }
    int run = static_cast<int>(w.interface);
    Packet p;
    Record r(Kind::Note);
    if (parsed.call_count > 0 && !parsed.calls.empty()) {
        Call c = parsed.calls.front();
        c.line = number;
        if (!w.have_base) {
            int64_t wall = 0;
            w.base_us = (Wall_Clock_Us(c.wall, wall) ? wall : Now_Us()) - Us(c.time_ms);
            w.have_base = true;
        }
        p.time_us = w.last_us = w.base_us + Us(c.time_ms);
        p.direction = Direction_Of(c);
        // A line alone: a fetch's refusal needs the ready poll before it.
        bool refused = c.result != 0 && c.driver_op != DriverOp::Poll && c.driver_op != DriverOp::Fetch;
        r = Call_Record(c, run, number, refused);
    } else if (!parsed.damaged.empty()) {
        p.time_us = w.last_us;
        r = Text_Record(Kind::Damaged, text, number, run, parsed.damaged.front().why);
    } else {
        p.time_us = w.last_us;
        r = Text_Record(Kind::Note, text, number, run, "");
    }
    r.Int32(Tag::Writer, writer);
    writer_.Packet(w.interface, p.time_us, kDissector, r.Bytes_Out(), p.direction);
    ++frames_;
}

}  // namespace plctrace_wireshark
