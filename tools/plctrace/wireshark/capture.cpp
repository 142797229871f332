#include "capture.h"

#include <algorithm>
#include <climits>
#include <fstream>

#include "trace/clock.h"
#include "trace/generations.h"
#include "trace/grammar.h"

namespace plctrace_wireshark {

namespace {

const int kNo_Key = INT32_MIN;   // a line that is no call: no port's
const size_t kSent_Kept = 4096;  // the last requests taken whose frames a later receive may name

// The port a call's host call is on.
int Key_Of(const trace::Call& c) { return c.driver_op == DriverOp::Open_Port ? c.opened_port : c.port; }

}  // namespace

// One host call, shared by its packets.
struct Pcap_Stream::Info {
    trace::HostOutcome o;
    int exchange = 0;  // numbered when its first packet is written
    int64_t request_line = 0, answer_line = 0;
    Host_Frames frames;
    bool frames_known = false;
    const char* meaning = nullptr;  // of its result, looked up once
    int holders = 0;                // the packets that name it (one thread: no atomic count)
};

struct Pcap_Stream::PortState {
    std::deque<int64_t> unclaimed;  // call lines no host call has claimed yet
    size_t in_fifo = 0;             // its call packets in the writing order
    List* aside = nullptr;          // its packets set aside, while they are
};

struct Pcap_Stream::Pending_Fields {
    uint64_t seq = 0;
    int64_t line = 0;
    int key = kNo_Key;
    PortState* port = nullptr;  // a call's
    bool call = false;
    bool final = false;      // nothing more will be added to it
    bool claimed = false;    // a host call took it
    bool opens_run = false;  // a header or a load note: of the run of the call after it
    bool send = false, sent = false, delivers = false;
    DriverOp op = DriverOp::Count;
    int result = 0;
    bool null_buffer = false;
    bool refused = false;  // the refusal its host call met
    int run = 0;
    int64_t time_us = 0;
    Direction direction = Direction::Unknown;
    Info* info = nullptr;  // held (Hold, Drop)
    Role role = Role::Member;
    bool lead = false;
    int also_led = 0;
    Info* late_of = nullptr;                 // held
    uint32_t frame = 0;                      // its frame, found on the way to a later one ...
    uint64_t frame_generation = UINT64_MAX;  // ... while no packet was set aside since
};

// A packet's fields apart from its record, so that a spent packet is reset
// and its record's room kept.
struct Pcap_Stream::Pending : Pending_Fields {
    Record record{Kind::Call};
};

size_t Pcap_Stream::Call_Index::Home(int64_t line) const {
    return static_cast<size_t>((static_cast<uint64_t>(line) * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
}

size_t Pcap_Stream::Call_Index::Index_Of(int64_t line) const {
    if (slots_.empty()) {
        return 0;
    }
    size_t mask = slots_.size() - 1;
    for (size_t i = Home(line);; i = (i + 1) & mask) {
        if (!slots_[i].used) {
            return slots_.size();
        }
        if (slots_[i].line == line) {
            return i;
        }
    }
}

void Pcap_Stream::Call_Index::Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    bits_ = old.empty() ? 10 : bits_ + 1;
    slots_.resize(size_t(1) << bits_);
    live_ = 0;
    for (const Slot& s : old) {
        if (s.used) {
            Add(s.line, s.at);
        }
    }
}

void Pcap_Stream::Call_Index::Add(int64_t line, List::iterator at) {
    if ((live_ + 1) * 2 > slots_.size()) {
        Grow();
    }
    size_t mask = slots_.size() - 1;
    size_t i = Home(line);
    while (slots_[i].used && slots_[i].line != line) {
        i = (i + 1) & mask;
    }
    live_ += slots_[i].used ? 0 : 1;
    slots_[i].line = line;
    slots_[i].at = at;
    slots_[i].used = true;
}

Pcap_Stream::List::iterator* Pcap_Stream::Call_Index::Find(int64_t line) {
    size_t i = Index_Of(line);
    return i < slots_.size() ? &slots_[i].at : nullptr;
}

void Pcap_Stream::Call_Index::Erase(int64_t line) {
    size_t i = Index_Of(line);
    if (i >= slots_.size()) {
        return;
    }
    // The slots after it that would no longer be found move back into the hole.
    size_t mask = slots_.size() - 1;
    slots_[i].used = false;
    --live_;
    for (size_t j = (i + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
        size_t home = Home(slots_[j].line);
        bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!stays) {
            slots_[i] = slots_[j];
            slots_[j].used = false;
            i = j;
        }
    }
}

void Pcap_Stream::Call_Index::Clear() {
    slots_.clear();
    bits_ = 0;
    live_ = 0;
}

Set_Places::Place Set_Places::Of(int line) const {
    Place place;
    place.line = line;
    auto it = std::upper_bound(parts.begin(), parts.end(), line, [](int l, const Part& p) { return l < p.at_line; });
    if (it == parts.begin()) {
        return place;
    }
    const Part& p = *(it - 1);
    if (line - p.at_line >= p.lines) {
        return place;
    }
    place.line = p.first_line + (line - p.at_line);
    place.writer = p.writer;
    place.file = p.file;
    return place;
}

bool Set_Places_Of(const std::vector<trace::TracePiece>& pieces, const std::vector<trace::TraceSetFile>& files,
                   Set_Places& places, std::string& error) {
    places.parts.clear();
    if (files.size() == 1) {
        // One file: its lines are the stream's, nothing to count.
        Set_Places::Part part;
        part.lines = INT32_MAX;
        part.writer = static_cast<int>(files[0].writer);
        places.parts.push_back(part);
        return true;
    }
    std::map<std::string, int> first_line;  // per file: the line the next piece begins at
    std::vector<char> block(1 << 16);
    int at = 1;
    for (const trace::TracePiece& piece : pieces) {
        // A compressed generation is inflated up to the piece: it has no offsets to seek.
        bool compressed = trace::Is_Compressed(piece.path);
        std::ifstream in;
        trace::GenerationText text;
        bool open = compressed ? text.Open(piece.path) : (in.open(piece.path.c_str(), std::ios::binary), bool(in));
        if (!open) {
            error = piece.path + ": cannot read the file";
            return false;
        }
        if (compressed) {
            text.Skip_To(piece.begin);
        } else {
            in.seekg(static_cast<std::streamoff>(piece.begin));
        }
        uint64_t left = piece.end - piece.begin;
        int lines = 0;
        char last = '\n';
        while (left > 0 && (compressed || in)) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
            size_t got = 0;
            if (compressed) {
                got = text.Read(block.data(), want);
            } else {
                in.read(block.data(), static_cast<std::streamsize>(want));
                got = static_cast<size_t>(in.gcount());
            }
            if (got == 0) {
                break;
            }
            lines += static_cast<int>(std::count(block.data(), block.data() + got, '\n'));
            last = block[got - 1];
            left -= got;
        }
        if (last != '\n') {
            ++lines;  // a piece that ends inside a line ends it
        }
        Set_Places::Part part;
        part.at_line = at;
        part.lines = lines;
        auto start = first_line.find(piece.path);
        part.first_line = start == first_line.end() ? 1 : start->second;
        first_line[piece.path] = part.first_line + lines;
        for (const trace::TraceSetFile& f : files) {
            if (f.path == piece.path) {
                part.writer = static_cast<int>(f.writer);
            }
        }
        if (files.size() > 1) {
            size_t slash = piece.path.find_last_of("\\/");
            part.file = slash == std::string::npos ? piece.path : piece.path.substr(slash + 1);
        }
        at += lines;
        places.parts.push_back(part);
    }
    return true;
}

Pcap_Stream::Pcap_Stream(Pcapng_Writer& writer, const std::string& source_name, const Set_Places* places,
                         size_t hold_most)
    : writer_(writer), source_(source_name), places_(places), hold_most_(std::max<size_t>(hold_most, 1)) {
    sent_frames_.reserve(kSent_Kept);
    builder_.reset(
        new trace::OutcomeBuilder([this](const trace::HostOutcome& o, const trace::OutcomeBytes&) { Outcome(o); }));
}

Pcap_Stream::~Pcap_Stream() = default;

Set_Places::Place Pcap_Stream::Where(int line) const {
    Set_Places::Place at;
    at.line = line;
    return places_ == nullptr ? at : places_->Of(line);
}

void Pcap_Stream::Add_Place(Record& r, const Set_Places::Place& at) {
    if (at.writer > 0) {
        r.Int32(Tag::Writer, at.writer);
    }
    if (!at.file.empty()) {
        r.String(Tag::File, at.file);
    }
}

void Pcap_Stream::Header(const trace::TapHeader& header, int run) {
    last_header_ = header;
    last_header_run_ = run;
}

void Pcap_Stream::Other_Line(int line, Other kind, const char* text, size_t n) {
    std::string t(text, n);
    if (kind == Other::Header) {
        if (first_header_.empty()) {
            first_header_ = t;
        }
        if (last_header_run_ >= 0 && headers_.count(last_header_run_) == 0) {
            headers_[last_header_run_] = {last_header_, t};
        }
    }
    if (kind == Other::Run_Start) {
        if (first_note_.empty()) {
            first_note_ = t;
        }
        pending_load_ = t;
    }
    Text_Line(Kind::Note, line, t, "", kind == Other::Header || kind == Other::Run_Start);
}

void Pcap_Stream::Damaged_Line(int line, const std::string& why, const char* text, size_t n) {
    Text_Line(Kind::Damaged, line, std::string(text, n), why, false);
}

void Pcap_Stream::Text_Line(Kind kind, int line, const std::string& text, const std::string& why, bool opens_run) {
    Pending& p = Fresh(kind);
    p.line = line;
    p.opens_run = opens_run;
    // A header or load note opens the run of the call after it; anything
    // else belongs to the run of the call before it. Before any call there
    // is no time yet: it waits for the first.
    p.final = any_call_ && !opens_run;
    p.run = std::max(run_, 0);
    p.time_us = last_us_;
    Set_Places::Place at = Where(line);
    Record& r = p.record;
    r.Int32(Tag::Line, at.line);
    Add_Place(r, at);
    r.String(Tag::Text, text);
    if (!why.empty()) {
        r.String(Tag::Why, why);
    }
    Add();
    if (!fifo_.back().final) {
        waiting_.push_back(std::prev(fifo_.end()));
    }
    Flush(false);
}

Pcap_Stream::Run_Info& Pcap_Stream::Run(int run) {
    Run_Info& r = runs_[run];
    if (!r.known) {
        r.known = true;
        auto h = headers_.find(run);
        r.info = h != headers_.end() ? Tap_Interface(h->second.first, h->second.second, run)
                                     : Simulator_Interface("", load_notes_[run], run);
    }
    return r;
}

void Pcap_Stream::Call_Line(const trace::Call& c, const char* text, size_t n) {
    (void)text;
    (void)n;
    bool new_run = !any_call_ || c.run != run_;
    if (new_run) {
        Run_Info& r = runs_[c.run];
        if (!r.known) {
            r.known = true;
            auto h = headers_.find(c.run);
            if (h != headers_.end()) {
                r.info = Tap_Interface(h->second.first, h->second.second, c.run);
            } else {
                load_notes_[c.run] = pending_load_;
                r.info =
                    Simulator_Interface(c.driver_op == DriverOp::Open ? c.name : std::string(), pending_load_, c.run);
            }
            // Time: the tap's wall clock (to the ms) sets each run's start,
            // its clock since load (to the µs) the rest. The simulator's has
            // no wall clock: its runs follow one another from 1970, each a
            // millisecond after the last call of the run before.
            int64_t wall = 0;
            r.base_us = trace::Wall_Us(c.wall, wall) ? Add_Us(wall, -Us(c.time_ms))
                        : c.run == 0                 ? 0
                                                     : Add_Us(end_us_, 1000);
        }
        pending_load_.clear();
    }
    Run_Info& r = runs_[c.run];
    run_ = c.run;
    any_call_ = true;
    int64_t at = Add_Us(r.base_us, Us(c.time_ms));
    last_us_ = at;
    end_us_ = std::max(end_us_, Add_Us(r.base_us, Us(c.time_ms + c.span_ms)));
    for (List::iterator w : waiting_) {
        w->final = true;
        w->time_us = w->opens_run ? r.base_us : at;
        w->run = c.run;
    }
    waiting_.clear();

    Pending& p = Fresh(Kind::Call);
    p.line = c.line;
    p.key = Key_Of(c);
    p.port = &Port_Of(p.key);
    p.call = true;
    p.run = c.run;
    p.time_us = at;
    p.direction = Direction_Of(c);
    p.send = Trace_Is_Send(c.driver_op);
    p.sent = p.send && c.result == 0;
    p.delivers = c.driver_op == DriverOp::Fetch && c.result == 0 && c.has_data && !c.null_buffer;
    Set_Places::Place where = Where(c.line);
    Call_Record(p.record, c, c.run, where.line);
    p.op = c.driver_op;
    p.result = c.result;
    p.null_buffer = c.null_buffer;
    Add_Place(p.record, where);
    PortState* port = p.port;
    int64_t line = c.line;
    Add();
    port->unclaimed.push_back(line);
    builder_->Add(c);
    // A new run's first call ended every call of the run before.
    if (new_run) {
        Finalize_Before(line);
    }
    Flush(false);
}

Pcap_Stream::Pending& Pcap_Stream::Fresh(Kind kind) {
    if (spare_.empty()) {
        spare_.emplace_back();
    }
    Pending& p = spare_.front();
    static_cast<Pending_Fields&>(p) = Pending_Fields();
    p.record.Reset(kind);
    return p;
}

void Pcap_Stream::Add() {
    Pending& p = spare_.front();
    p.seq = ++seq_;
    bool call = p.call;
    List* aside = call ? p.port->aside : nullptr;
    List& into = aside != nullptr ? *aside : fifo_;
    into.splice(into.end(), spare_, spare_.begin());
    if (&into != &fifo_) {
        ++aside_count_;
    } else if (call) {
        ++p.port->in_fifo;
    }
    if (call) {
        calls_.Add(p.line, std::prev(into.end()));
    }
    held_peak_ = std::max(held_peak_, fifo_.size() + aside_count_);
}

void Pcap_Stream::Spend(List::iterator p) {
    if (frontier_set_ && frontier_ == p) {
        frontier_set_ = false;
    }
    if (p->call) {
        --p->port->in_fifo;
    }
    Drop(p->info);
    Drop(p->late_of);
    // As many are kept as may be held, so that a steady pass allocates none.
    if (spare_.size() >= hold_most_) {
        fifo_.erase(p);
        return;
    }
    spare_.splice(spare_.begin(), fifo_, p);
}

Pcap_Stream::Info* Pcap_Stream::New_Info() {
    if (spare_info_.empty()) {
        infos_.emplace_back();
        return &infos_.back();
    }
    Info* info = spare_info_.back();
    spare_info_.pop_back();
    *info = Info();
    return info;
}

void Pcap_Stream::Hold(Info*& slot, Info* info) {
    if (slot == info) {
        return;
    }
    Drop(slot);
    slot = info;
    ++info->holders;
}

void Pcap_Stream::Drop(Info*& slot) {
    if (slot != nullptr && --slot->holders == 0) {
        spare_info_.push_back(slot);
    }
    slot = nullptr;
}

// Call lines on `key` below `below` that no host call claimed will not be:
// the link opened or closed, or a new run began, which ends every call.
void Pcap_Stream::Settle_Unclaimed(PortState& port, int64_t below) {
    std::deque<int64_t>& lines = port.unclaimed;
    while (!lines.empty() && lines.front() < below) {
        List::iterator* it = calls_.Find(lines.front());
        if (it != nullptr) {
            (*it)->final = true;
        }
        lines.pop_front();
    }
}

void Pcap_Stream::Finalize_Before(int64_t line) {
    for (PortState& port : ports_) {
        Settle_Unclaimed(port, line);
    }
}

Pcap_Stream::PortState& Pcap_Stream::Port_Of(int key) {
    const int kNumbered = 1 << 16;
    PortState** slot = nullptr;
    if (key >= 0 && key < kNumbered) {
        if (port_numbers_.empty()) {
            port_numbers_.resize(kNumbered);
        }
        slot = &port_numbers_[static_cast<size_t>(key)];
    } else {
        slot = &other_ports_[key];
    }
    if (*slot == nullptr) {
        ports_.emplace_back();
        *slot = &ports_.back();
    }
    return **slot;
}

void Pcap_Stream::Outcome(const trace::HostOutcome& o) {
    size_t count = std::min<size_t>(o.line_count, trace::kOutcome_Lines);
    if (count == 0) {
        return;
    }
    Info* info = New_Info();
    info->o = o;
    int64_t first = o.lines[0], last = o.lines[count - 1];
    int key = kNo_Key;
    // The host got an answer: the last fetch that delivered is it (the
    // answer of an earlier request too, whose round trip may be unknown).
    bool got_answer =
        !o.cut && (o.round_trip_ms >= 0 || (o.received && (o.receive_result == 0 || o.receive_result == 146)));
    auto claim = [&](Pending& p) {
        p.claimed = true;
        p.final = true;
        Hold(p.info, info);
        p.role = Role::Member;
        if (p.send) {
            if (info->request_line == 0) {
                info->request_line = p.line;
                p.role = Role::Request;
                p.lead = true;
            } else if (p.sent) {
                p.role = Role::Resend;
            }
        }
        if (p.delivers && got_answer) {
            info->answer_line = p.line;
        }
    };
    // Its lines as the builder lists them ...
    bool any = false;
    PortState* port = nullptr;
    for (size_t k = 0; k < count; ++k) {
        List::iterator* it = calls_.Find(o.lines[k]);
        if (it == nullptr || (*it)->claimed) {
            continue;
        }
        key = (*it)->key;
        port = (*it)->port;
        claim(**it);
        any = true;
    }
    if (!any) {
        // Every line is another call's already: one line that several
        // receives share (a collapsed run of the plain driver's polls).
        // Its lead stands for this one too when the outcome is the same.
        List::iterator* it = calls_.Find(last);
        if (it != nullptr && (*it)->info && (*it)->lead) {
            const trace::HostOutcome& lead = (*it)->info->o;
            if (lead.call == o.call && lead.result == o.result && lead.cut == o.cut &&
                lead.resends_attempted == o.resends_attempted && lead.earlier_answer == o.earlier_answer) {
                ++(*it)->also_led;
            }
        }
        spare_info_.push_back(info);  // no packet names it
        return;
    }
    // ... and the calls on its port between them, such as the polls of a
    // wait it names by the first and the last. (Calls before it may still
    // be claimed: an exchange the driver took waits for what became of its
    // answer while the refused senders after it are settled.)
    if (port != nullptr) {
        std::deque<int64_t>& unclaimed = port->unclaimed;
        for (auto l = unclaimed.begin(); l != unclaimed.end() && *l <= last;) {
            List::iterator* it = calls_.Find(*l);
            bool open = it != nullptr && !(*it)->claimed;
            if (open && *l < first) {
                ++l;
                continue;
            }
            if (open) {
                claim(**it);
            }
            if (l == unclaimed.begin()) {
                unclaimed.pop_front();  // the common case, without the general erase
                l = unclaimed.begin();
            } else {
                l = unclaimed.erase(l);
            }
        }
    }
    if (info->answer_line != 0) {
        List::iterator* it = calls_.Find(info->answer_line);
        if (it != nullptr) {
            (*it)->role = Role::Answer;
        }
    }
    if (info->request_line == 0) {
        List::iterator* it = calls_.Find(last);
        if (it != nullptr && (*it)->info == info) {
            (*it)->lead = true;
        }
    }
    if (o.refused_line > 0) {
        List::iterator* it = calls_.Find(o.refused_line);
        if (it != nullptr) {
            (*it)->refused = true;
        }
    }
    if (o.late_line > 0) {
        List::iterator* it = calls_.Find(o.late_line);
        if (it != nullptr) {
            Hold((*it)->late_of, info);
        }
    }
    // Opening and closing the link end every call in progress.
    if (o.call == trace::HostCall::Open || o.call == trace::HostCall::Close) {
        Finalize_Before(first);
    }
    if (port != nullptr) {
        Release(key, *port);
    }
}

// A port's packets set aside go on once their calls are settled.
void Pcap_Stream::Release(int key, PortState& port) {
    if (port.aside == nullptr) {
        return;
    }
    List& list = *port.aside;
    while (!list.empty() && list.front().final) {
        list.front().seq = ++seq_;
        fifo_.splice(fifo_.end(), list, list.begin());
        --aside_count_;
        ++port.in_fifo;
    }
    if (list.empty()) {
        port.aside = nullptr;
        aside_.erase(key);
    }
}

// Whether the front packet can be written: it is final, and the frames it
// names are known (every packet up to them is final, so none can be set
// aside before them any more).
bool Pcap_Stream::Ready(Pending& p) {
    if (!p.final) {
        return false;
    }
    Info* info = p.info;
    if (info == nullptr || info->frames_known) {
        return true;
    }
    Host_Frames& f = info->frames;
    int64_t want[3] = {f.request == 0 ? info->request_line : 0, f.answer == 0 ? info->answer_line : 0,
                       f.answered_in == 0 ? info->o.answered_line : 0};
    // Set only once all are known: a frame found before a packet is set
    // aside may change.
    uint32_t found[3] = {f.request, f.answer, f.answered_in};
    int left = 0;
    for (int k = 0; k < 3; ++k) {
        if (want[k] == 0) {
            continue;
        }
        // Passed already: its frame is known.
        List::iterator* at = calls_.Find(want[k]);
        if (at != nullptr && (*at)->frame_generation == generation_) {
            found[k] = (*at)->frame;
            want[k] = 0;
            continue;
        }
        ++left;
    }
    if (frontier_set_ && frontier_generation_ != generation_) {
        frontier_set_ = false;
    }
    while (left > 0) {
        List::iterator next = frontier_set_ ? std::next(frontier_) : fifo_.begin();
        if (next == fifo_.end()) {
            break;  // the rest are not among the packets held in order
        }
        if (!next->final) {
            return false;
        }
        next->frame = frontier_set_ ? frontier_->frame + 1 : static_cast<uint32_t>(written_ + 1);
        next->frame_generation = generation_;
        frontier_ = next;
        frontier_set_ = true;
        frontier_generation_ = generation_;
        if (!next->call) {
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            if (want[k] != 0 && next->line == want[k]) {
                found[k] = next->frame;
                want[k] = 0;
                --left;
            }
        }
    }
    f.request = found[0];
    f.answer = found[1];
    f.answered_in = found[2];
    info->frames_known = true;
    return true;
}

void Pcap_Stream::Write(Pending& p) {
    if (!section_) {
        section_ = true;
        std::string comment = "plctrace pcap of " + source_;
        if (!first_header_.empty()) {
            comment += "\n" + first_header_;
        } else if (!first_note_.empty()) {
            comment += "\n" + first_note_;
        }
        writer_.Section(comment, "plctrace " PLCTRACE_VERSION);
    }
    if (last_run_ == nullptr || p.run != last_run_id_) {
        last_run_ = &Run(p.run);
        last_run_id_ = p.run;
    }
    Run_Info& run = *last_run_;
    if (!run.written) {
        run.written = true;
        run.interface = writer_.Interface(run.info.name, run.info.description, run.info.comment);
    }
    if (p.call) {
        names_.Name(writer_, p.key);
    }
    uint32_t frame = static_cast<uint32_t>(++written_);
    Record& r = p.record;
    if (p.call) {
        Add_Meaning(r, p.op, p.result, p.null_buffer, p.refused);
    }
    if (!p.call) {
        r.Int32(Tag::Run, p.run + 1);  // known only now for a line waiting for its run
    }
    Info* info = p.info;
    if (info != nullptr) {
        const trace::HostOutcome& o = info->o;
        if (info->exchange == 0 && o.call == trace::HostCall::Exchange) {
            info->exchange = ++exchanges_;
        }
        if (p.line == info->request_line) {
            info->frames.request = frame;
        }
        if (p.line == info->answer_line) {
            info->frames.answer = frame;
        }
        if (o.earlier_line > 0 && info->frames.earlier_request == 0) {
            for (const auto& sent : sent_frames_) {
                if (sent.first == o.earlier_line) {
                    info->frames.earlier_request = sent.second;
                }
            }
        }
        if (info->meaning == nullptr) {
            info->meaning = Host_Meaning(o);
        }
        Add_Host_Call(r, o, info->exchange, info->frames, p.role, p.lead, info->meaning);
        if (p.also_led > 0) {
            r.Int32(Tag::Also_Led, p.also_led);
        }
        bool exchange = o.call == trace::HostCall::Exchange && !o.cut;
        r.Flag(Tag::Thrown_Away, p.delivers && exchange && p.role != Role::Answer);
    }
    if (p.late_of && p.late_of->exchange > 0) {
        r.Int32(Tag::Late_Of, p.late_of->exchange);
    }
    r.Flag(Tag::Stray, p.direction == Direction::Inbound && info == nullptr && !p.late_of);
    writer_.Packet(run.interface, p.time_us, kDissector, r.Data(), r.Size(), p.direction);
    if (p.call) {
        calls_.Erase(p.line);
    }
    if (p.sent) {
        // A receive may get the answer of a request sent a while before.
        if (sent_frames_.size() < kSent_Kept) {
            sent_frames_.emplace_back(p.line, frame);
        } else {
            sent_frames_[sent_next_] = {p.line, frame};
            sent_next_ = (sent_next_ + 1) % kSent_Kept;
        }
    }
}

void Pcap_Stream::Flush(bool all) {
    for (;;) {
        while (!fifo_.empty() && Ready(fifo_.front())) {
            Write(fifo_.front());
            Spend(fifo_.begin());
        }
        if (all || fifo_.size() + aside_count_ <= hold_most_) {
            return;
        }
        bool far_too_much = fifo_.size() + aside_count_ > 4 * hold_most_;
        if (fifo_.size() <= hold_most_ && !far_too_much) {
            return;  // what waits is set aside already
        }
        auto stuck = std::find_if(fifo_.begin(), fifo_.end(), [](const Pending& p) { return !p.final; });
        if (fifo_.size() > hold_most_ && stuck != fifo_.end() && stuck->call && stuck->port->aside == nullptr) {
            ++generation_;
            // Too much waits: the port whose open call holds the rest is set aside.
            PortState& port = *stuck->port;
            List& aside = aside_[stuck->key];
            port.aside = &aside;
            for (auto it = fifo_.begin(); it != fifo_.end() && port.in_fifo > 0;) {
                auto next = std::next(it);
                if (it->call && it->port == &port) {
                    aside.splice(aside.end(), fifo_, it);
                    ++aside_count_;
                    --port.in_fifo;
                }
                it = next;
            }
            continue;
        }
        if (!far_too_much) {
            return;
        }
        // Still far too much (calls that fit no library call, without end):
        // the oldest goes out with what is known of it.
        if (stuck != fifo_.end() && stuck->call) {
            stuck->final = true;
            continue;
        }
        if (aside_count_ == 0) {
            return;
        }
        auto oldest = std::min_element(aside_.begin(), aside_.end(), [](const auto& a, const auto& b) {
            return a.second.front().line < b.second.front().line;
        });
        oldest->second.front().final = true;
        Release(oldest->first, *oldest->second.front().port);
    }
}

void Pcap_Stream::Finish() {
    builder_->Finish();
    for (List::iterator w : waiting_) {
        w->final = true;
        w->time_us = last_us_;
    }
    waiting_.clear();
    calls_.Each([](List::iterator at) { at->final = true; });
    for (PortState& port : ports_) {
        port.unclaimed.clear();
    }
    std::vector<int> keys;
    for (const auto& a : aside_) {
        keys.push_back(a.first);
    }
    for (int key : keys) {
        auto a = aside_.find(key);
        if (a != aside_.end()) {
            Release(key, *a->second.front().port);
        }
    }
    Flush(true);
    if (!section_) {
        section_ = true;
        writer_.Section("plctrace pcap of " + source_, "plctrace " PLCTRACE_VERSION);
    }
}

bool Stream_Pcap(const std::string& path, Pcapng_Writer& writer, Pcap_Figures& figures, std::string& error,
                 size_t hold_most) {
    // The whole set of the tap's files, each process's run in wall-clock
    // order, in one streaming pass as the summary reads it.
    std::vector<trace::TracePiece> pieces;
    if (!trace::Trace_Set_Pieces(path, pieces, error)) {
        return false;
    }
    Set_Places places;
    if (!Set_Places_Of(pieces, trace::Trace_Set_Files(path), places, error)) {
        return false;
    }
    Pcap_Stream stream(writer, path, &places, hold_most);
    trace::Session session;
    if (!trace::Stream_Trace_Pieces(pieces, session, stream, error)) {
        return false;
    }
    stream.Finish();
    figures.packets = stream.Packets();
    figures.runs = stream.Runs();
    figures.held_peak = stream.Held_Peak();
    figures.call_count = session.call_count;
    return true;
}

}  // namespace plctrace_wireshark
