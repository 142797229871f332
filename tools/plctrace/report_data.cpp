/*
 * Gathers a trace's calls and outcomes as they arrive and writes them out as one HTML page with
 * its data embedded as JSON. Call keeps a short ring of recent lines per port, and Outcome turns
 * an outcome into a compact record, kept in one of two bounded samples: plain answers, and
 * everything else. The details of a kept record quote lines from that ring, so a line must reach
 * Call before the Outcome that refers to it. Write_Data merges the two samples by start time, with
 * weights that tell how much was sampled away, and Write_Report_Page puts the markup, style and
 * script around it.
 */
#include "report_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "common/hex.h"
#include "report_assets.h"

namespace plctrace {
namespace {

using trace::HostCall;
using trace::HostOutcome;
using trace::kNo_Result;

// The flags and kinds of a record as the page's script reads them.
enum Flag : uint16_t {
    // Single bits, joined with |: a resent exchange whose late answer was thrown away carries 1 +
    // 2 = 3. The highest, 8192, still fits the 16 bits of a record's flags.
    F_RESENT = 1,
    F_LATE = 2,
    F_RESEND_DISCARDED = 4,
    F_SECOND_FETCH = 8,
    F_REFETCHED = 16,
    F_OTHER = 32,
    F_SEND_FAILED = 64,
    F_CUT = 128,
    F_INFERRED = 256,
    // Make does not set this one; Write_Data adds it according to the sample the record sits in.
    F_SAMPLED = 512,  // of the answered exchanges' sample (its weight in the page's "sample")
    F_RESEND_TRIED = 1024,
    F_RESEND_REFUSED = 2048,
    F_EARLIER = 4096,         // the receive got the answer of an earlier request
    F_ANSWERED_LATER = 8192,  // a later receive got this exchange's answer
};

// These numbers go out as column "k", so a change here needs the same change in the page's script.
// A value outside the cases ends at 1, the same as Unknown.
uint8_t Kind_Of(HostCall call) {
    switch (call) {
        case HostCall::Exchange:
            return 0;
        case HostCall::Unknown:
            return 1;
        case HostCall::Get_Port:
            return 2;
        case HostCall::Free_Port:
            return 3;
        case HostCall::Open:
            return 4;
        case HostCall::Close:
            return 5;
    }
    return 1;
}

const size_t kRecentLines = 48;    // a port's last lines kept for the details
const size_t kRequestShown = 256;  // bytes of a request in the details
// Headers past this many are not listed, but they can still give a run its label.
const size_t kHeadersListed = 1000;

// JSON text, safe inside <script>: no "<" can end the element.
void Json_String(std::ostream& out, const std::string& text) {
    // Bytes from 0x80 up pass unchanged, so this mends no broken UTF-8. The trace lines shown in
    // the details and the damaged list go through Clean_Text first.
    out << '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out << "\\\"";
                break;
            case '\\':
                out << "\\\\";
                break;
            case '\n':
                out << "\\n";
                break;
            case '\r':
                out << "\\r";
                break;
            case '\t':
                out << "\\t";
                break;
            case '<':
                out << "\\u003c";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char esc[8];
                    snprintf(esc, sizeof esc, "\\u%04x", c);
                    out << esc;
                } else {
                    out << static_cast<char>(c);
                }
        }
    }
    out << '"';
}

// A number as short as it reads the same to the us.
void Json_Number(std::ostream& out, double v) {
    char text[40];
    if (v == static_cast<double>(static_cast<long long>(v)) && v > -1e15 && v < 1e15) {
        snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    } else {
        // Three decimals, then the trailing zeros go: 12.5 is printed as 12.500 and cut to 12.5,
        // while 0.0004 becomes 0.000 and ends as 0. The point stops the loop, so zeros before it
        // stay.
        snprintf(text, sizeof text, "%.3f", v);
        char* end = text + strlen(text) - 1;
        while (*end == '0') {
            *end-- = '\0';
        }
        if (*end == '.') {
            *end = '\0';
        }
    }
    out << text;
}

// Valid UTF-8 only: a trace line may hold any byte.
std::string Clean_Text(const char* text, size_t n, size_t limit) {
    // Only the first `limit` bytes are looked at, since what follows them is cut off in the plain
    // case anyway.
    bool plain = true;  // printable ASCII only, as nearly every line is
    for (size_t i = 0; i < n && i < limit && plain; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        plain = (c >= 0x20 && c < 0x7F) || c == '\t';
    }
    if (plain) {
        return n <= limit ? std::string(text, n) : std::string(text, limit) + "...";
    }
    std::string out;
    size_t i = 0;
    // The limit counts bytes of output and is tested before each character, so the last one is
    // never split: the text can run up to three bytes over before the dots.
    while (i < n && out.size() < limit) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4
        // is 14, so three. A stray continuation byte gets 0 and counts as bad, as does a sequence
        // that the end of the text cuts off.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        // A bad or control byte becomes U+FFFD, and only that one byte is skipped, so reading
        // picks up again at the next good character instead of losing what follows.
        if (!ok || (c < 0x20 && c != '\t')) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(text + i, len);
        i += len;
    }
    if (i < n) {
        out += "...";
    }
    return out;
}

// `other` is a second result that is also possible: 5 with 7 reads "5 (or 7)". Without a first
// result the text is "none", whatever `other` holds.
std::string Result_Text(int16_t result, int16_t other) {
    if (result == kNo_Result) {
        return "none";
    }
    std::string text = std::to_string(result);
    if (other != kNo_Result) {
        text += " (or " + std::to_string(other) + ")";
    }
    return text;
}

}  // namespace

Report_Collector::Report_Collector(const trace::TraceClock& clock, size_t prefix_bytes, const Report_Limits& limits)
    : clock_(clock), prefix_bytes_(prefix_bytes), limits_(limits) {}

// A xorshift step: the same starting state gives the same series, and so the same choice of
// records. The state must not start at 0, because every shift and xor of 0 gives 0 again.
uint32_t Report_Collector::Random() {
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    return random_;
}

void Report_Collector::Header(const std::string& text, int run) {
    if (headers_.size() < kHeadersListed) {
        headers_.emplace_back(run, text);
    }
    // This makes an entry for the run even if no call follows; Write_Data leaves out such runs
    // because `seen` stays false. The first header that is not empty becomes the label, and later
    // ones do not replace it.
    Run_Info& info = runs_[run];
    if (info.label.empty()) {
        info.label = text;
    }
}

// Runs for nearly every call, so a byte per port answers the usual case without a search in the
// map. Numbers outside 0 to 0xFFFF go straight to the map, which keeps port_listed_ at 65536
// entries or fewer.
void Report_Collector::List_Port(int port) {
    if (port < 0 || port > 0xFFFF) {
        ports_[port] = true;
        return;
    }
    size_t i = static_cast<size_t>(port);
    if (i >= port_listed_.size()) {
        port_listed_.resize(i + 1, 0);
    }
    if (port_listed_[i] == 0) {
        port_listed_[i] = 1;
        ports_[port] = true;
    }
}

void Report_Collector::Call(const trace::Call& c, const char* text, size_t n) {
    // An Open_Port call belongs to the port it got. Opening and closing the driver belong to no
    // port and are filed under -1, the key under which Add_Detail looks for their lines.
    int port = c.driver_op == DriverOp::Open_Port                                ? c.opened_port
               : c.driver_op == DriverOp::Open || c.driver_op == DriverOp::Close ? -1
                                                                                 : c.port;
    if (port != -1) {
        List_Port(port);
    }
    Run_Info& run = runs_[c.run];
    double at = clock_.At(c.run, c.time_ms), end = clock_.At(c.run, c.time_ms + c.span_ms);
    // The first call sets both ends, so the starting values of t0 and t1 never enter the minimum
    // and maximum.
    if (!run.seen) {
        run.t0 = at;
        run.t1 = end;
        run.seen = true;
    }
    run.t0 = std::min(run.t0, at);
    run.t1 = std::max(run.t1, end);
    // The port's last lines, for the details of its records; of a run of
    // poll lines (the simulator writes one per poll) the first and the last.
    // As they came: made fit for the page only when a record keeps them.
    // Only a record with details reads them: once those are all made, the
    // lines of thousands of ports are no longer held.
    if (details_.size() >= limits_.details) {
        // details_ never shrinks, not even when a sampled record is replaced, so this state is
        // final and the lines can go for good.
        if (!recent_.empty()) {
            std::map<int, Recent>().swap(recent_);
        }
        return;
    }
    // A ring of kRecentLines slots: `next` is the slot to be written, `size` how many have been
    // filled. The slots are made at the port's first line and then reused.
    Recent& recent = recent_[port];
    if (recent.lines.empty()) {
        recent.lines.resize(kRecentLines);
    }
    // (-1 for no poll, else the poll's result: a run is of one result.)
    int poll = c.driver_op == DriverOp::Poll ? c.result : -1;
    // back(1) is the newest line, back(2) the one before. Adding kRecentLines first keeps the
    // unsigned subtraction from wrapping: with next = 0, back(1) is slot 47.
    auto back = [&](size_t k) -> Line_Text& { return recent.lines[(recent.next + kRecentLines - k) % kRecentLines]; };
    bool same_run = poll >= 0 && recent.size >= 2 && back(1).poll == poll && back(2).poll == poll;
    Line_Text& slot = same_run ? back(1) : recent.lines[recent.next];
    if (!same_run) {
        recent.next = (recent.next + 1) % kRecentLines;
        recent.size = std::min(recent.size + 1, kRecentLines);
    }
    slot.line = c.line;
    slot.poll = poll;
    // One byte more than the limit is kept so that Clean_Text can tell a longer line from one that
    // just fits, and add the dots.
    slot.text.assign(text, std::min(n, limits_.line_text + 1));
}

void Report_Collector::Damaged(int64_t line, const std::string& why, const char* text, size_t n) {
    // Counts every damaged line, while the list below stops at its limit; the page gets both.
    ++damaged_total_;
    if (damaged_.size() < limits_.damaged) {
        damaged_.emplace_back(line, why + ": " + Clean_Text(text, n, 160));
    }
}

// Gives the index into prefixes_ for a request's first bytes and adds a row for a head not met
// before. Records hold this index instead of the text.
int32_t Report_Collector::Prefix(const trace::OutcomeBytes& bytes) {
    size_t n = std::min(prefix_bytes_, bytes.request_size);
    // With a null request the range is empty and the exchange is filed under "(empty)".
    std::vector<uint8_t> head(bytes.request, bytes.request + (bytes.request != nullptr ? n : 0));
    auto it = prefix_index_.find(head);
    if (it != prefix_index_.end()) {
        return it->second;
    }
    // Heads that already have a row were found above and keep it; only new ones land in the shared
    // row. That row is added when first needed, so prefixes_ can reach limits_.prefixes + 1
    // entries.
    if (prefixes_.size() >= limits_.prefixes) {
        head = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // the one row for the rest
        it = prefix_index_.find(head);
        if (it != prefix_index_.end()) {
            return it->second;
        }
        prefixes_.push_back("(others)");
    } else {
        prefixes_.push_back(head.empty() ? "(empty)" : plclink_tools::Hex_Text(head.data(), head.size()));
    }
    int32_t index = static_cast<int32_t>(prefixes_.size() - 1);
    prefix_index_.emplace(std::move(head), index);
    return index;
}

// Turns an outcome into the compact record. The clock puts times of different runs on one axis,
// while the round trip and the wait are durations and stay as they are. The prefix is filled in by
// Outcome and the detail index by Keep.
Report_Collector::Kept_Record Report_Collector::Make(const HostOutcome& o) const {
    Kept_Record r;
    r.t = clock_.At(o.run, o.start_ms);
    r.e = clock_.At(o.run, o.end_ms);
    r.rt = o.round_trip_ms;
    r.wt = o.wait_ms;
    r.line = o.line_count > 0 ? o.lines[0] : 0;
    r.code = o.result;
    r.other = o.result_other;
    r.port = o.port;
    r.kind = Kind_Of(o.call);
    uint16_t f = 0;
    if (o.resent) {
        f |= F_RESENT;
    }
    if (o.late_discarded) {
        f |= F_LATE;
    }
    if (o.resend_discarded) {
        f |= F_RESEND_DISCARDED;
    }
    if (o.second_fetch) {
        f |= F_SECOND_FETCH;
    }
    if (o.refetched) {
        f |= F_REFETCHED;
    }
    if (o.result_other != kNo_Result) {
        f |= F_OTHER;
    }
    // Both tests are needed: kNo_Result means that no result of a send is known, which is not a
    // failed send.
    if (o.call == HostCall::Exchange && o.send_result != kNo_Result && o.send_result != 0) {
        f |= F_SEND_FAILED;
    }
    if (o.cut) {
        f |= F_CUT;
    }
    if (o.resends_attempted > 0) {
        f |= F_RESEND_TRIED;
    }
    if (o.resends_refused > 0) {
        f |= F_RESEND_REFUSED;
    }
    if (o.earlier_answer) {
        f |= F_EARLIER;
    }
    if (o.answered_later) {
        f |= F_ANSWERED_LATER;
    }
    r.column = static_cast<uint8_t>(trace::Column_Of(o));
    // Marks exchanges and unfitting calls that were worked out without knowledge of the driver;
    // the other kinds never carry the flag.
    if (!o.driver_known && (o.call == HostCall::Exchange || o.call == HostCall::Unknown)) {
        f |= F_INFERRED;
    }
    r.flags = f;
    if (o.resent && o.resend_ms >= 0) {
        r.r = clock_.At(o.run, o.resend_ms);
    }
    if (o.late_discarded && o.late_ms >= 0) {
        // late_ms counts from the send, or from the start when there was no send: sent at 1000
        // with late_ms 35, the mark is placed at 1035 of that run.
        r.l = clock_.At(o.run, (o.send_ms >= 0 ? o.send_ms : o.start_ms) + o.late_ms);
    }
    return r;
}

// Makes the texts shown for one record and returns their index in details_, or -1 once the limit
// is reached. Both samples draw on this one limit, and the detail of a record that is replaced
// later still takes up its place.
int32_t Report_Collector::Add_Detail(const HostOutcome& o, const trace::OutcomeBytes& bytes) {
    if (details_.size() >= limits_.details) {
        return -1;
    }
    Detail d;
    d.thread = o.thread;
    switch (o.call) {
        case HostCall::Exchange:
            if (o.sender != trace::Sender::None) {
                d.calls =
                    std::string(o.sender == trace::Sender::Unsent ? "a sender" : trace::Sender_Name(o.sender)) +
                    (o.sender == trace::Sender::Short || o.sender == trace::Sender::Long ? " (or UNITObis)" : "") +
                    " gave " + Result_Text(o.send_result, o.send_other);
            }
            if (o.received) {
                // The receive's entry as far as the calls tell it (the length of its wait, a second fetch).
                std::string receive = o.receive_entry == trace::LibraryEntry::Receive
                                          ? std::string("the receive (UNITI, UNITI_2, UNITI_TIMEOUT)")
                                          : std::string(trace::Library_Entry_Name(o.receive_entry));
                d.calls += std::string(d.calls.empty() ? "" : "; ") + receive + " gave " +
                           Result_Text(o.receive_result, o.receive_other);
            } else if (o.send_result == 0) {
                d.calls += "; no receive followed";
            }
            if (o.earlier_answer) {
                d.calls += o.earlier_line > 0
                               ? "; the answer is that of the request sent at line " + std::to_string(o.earlier_line)
                               : std::string("; the answer is that of an earlier request");
            }
            if (o.answered_later) {
                d.calls += "; its answer went to a later receive (line " + std::to_string(o.answered_line) + ")";
            }
            break;
        case HostCall::Unknown:
            d.calls = std::to_string(o.driver_calls) + " driver calls that fit no library call";
            break;
        default:
            d.calls = std::string(trace::Host_Call_Name(o.call)) + " gave " + Result_Text(o.result, o.result_other);
    }
    // A request counts as present if it was sent, even if its bytes are missing: the page then
    // gets an empty string, not null. Of 300 bytes the first 256 are shown, followed by "... (300
    // bytes)".
    if (o.send_ms >= 0) {
        d.has_request = true;
        size_t n = std::min(bytes.request_size, kRequestShown);
        d.request = bytes.request != nullptr ? plclink_tools::Hex_Text(bytes.request, n) : std::string();
        if (bytes.request_size > n) {
            d.request += " ... (" + std::to_string(bytes.request_size) + " bytes)";
        }
    }
    // An answer of no bytes still counts as one when a round trip was measured. Unlike the
    // request, it is not shortened.
    if (bytes.answer_size > 0 || o.round_trip_ms >= 0) {
        d.has_answer = true;
        d.answer = bytes.answer != nullptr ? plclink_tools::Hex_Text(bytes.answer, bytes.answer_size) : std::string();
    }
    // The key must be chosen as Call chose it, or the lines are looked for in the wrong ring.
    auto it = recent_.find(o.call == HostCall::Open || o.call == HostCall::Close ? -1 : o.port);
    // line_count may be larger than the number of entries that `lines` holds, so the copy stops at
    // kOutcome_Lines.
    std::vector<int64_t> wanted(o.lines, o.lines + std::min<size_t>(o.line_count, trace::kOutcome_Lines));
    if (o.late_line > 0) {
        wanted.push_back(o.late_line);
    }
    for (int64_t line : wanted) {
        // This text stays when the line has been pushed out of the ring, was overwritten as a
        // middle poll, or has no valid number.
        std::string text = "(not kept)";
        if (it != recent_.end()) {
            for (const Line_Text& l : it->second.lines) {
                if (l.line == line && line > 0) {
                    text = Clean_Text(l.text.data(), l.text.size(), limits_.line_text);
                }
            }
        }
        d.lines.emplace_back(line, text);
    }
    details_.push_back(std::move(d));
    return static_cast<int32_t>(details_.size() - 1);
}

// Everything up to the limit; past it, each new record takes the place of a
// kept one at random with the chance that keeps the sample uniform.
void Report_Collector::Keep(std::vector<Kept_Record>& into, uint64_t& seen, size_t limit, const Kept_Record& r,
                            const HostOutcome& o, const trace::OutcomeBytes& bytes) {
    // Counted before the choice, so that the new record has its own share in the draw and the
    // weights in Write_Data include the records that were dropped.
    ++seen;
    size_t at = into.size();
    if (into.size() >= limit) {
        // With a limit of 3, the tenth record draws from 0 to 9: 0, 1 or 2 puts it in that slot,
        // anything else drops it, so it stays with a chance of 3 in 10. Two draws are joined into
        // 64 bits so that the remainder favours no slot noticeably even for a large `seen`.
        uint64_t pick = (static_cast<uint64_t>(Random()) << 32 | Random()) % seen;
        if (pick >= limit) {
            return;
        }
        at = static_cast<size_t>(pick);
    }
    Kept_Record kept = r;
    // Made only once the record is sure to be kept, since a dropped one would use up the limit on
    // details for nothing.
    kept.detail = Add_Detail(o, bytes);
    if (at == into.size()) {
        into.push_back(kept);
    } else {
        into[at] = kept;
    }
}

void Report_Collector::Outcome(const HostOutcome& o, const trace::OutcomeBytes& bytes) {
    // Done before any return or sampling, so the medians of the waits cover every outcome with a
    // port and a wait, not just the kept ones.
    if (o.wait_ms > 0 && o.port >= 0) {
        // Per port, few exact: on thousands of ports they would add up.
        waits_.emplace(o.port, trace::SpreadSketch(1024)).first->second.Add(o.wait_ms);
    }
    // A close is quiet whatever its result, the other link calls only with result 0; a call that
    // was cut short is always kept for the page.
    bool quiet_link = o.call != HostCall::Exchange && o.call != HostCall::Unknown && !o.cut &&
                      (o.result == 0 || o.call == HostCall::Close);
    if (quiet_link) {
        return;  // a port got or given back, the link opened or closed
    }
    Kept_Record r = Make(o);
    // Looked up before sampling, so the table of prefixes may hold heads whose records were all
    // dropped. An exchange without a send keeps the record's default prefix.
    if (o.call == HostCall::Exchange && o.send_ms >= 0) {
        r.prefix = Prefix(bytes);
    }
    // An inferred exchange or one with a second fetch still counts as plain: flags 256 + 8 = 264
    // pass, while 256 + 1 = 257, a resent one, does not. As the two samples have limits of their
    // own, a flood of plain answers cannot push out the failures.
    bool plain = o.call == HostCall::Exchange && !o.cut && o.result == 0 && o.round_trip_ms >= 0 &&
                 (r.flags & ~(F_INFERRED | F_SECOND_FETCH)) == 0;
    if (plain) {
        Keep(answered_, answered_seen_, limits_.answered, r, o, bytes);
    } else {
        Keep(others_, others_seen_, limits_.others, r, o, bytes);
    }
    if (o.port != -1) {
        List_Port(o.port);
    }
}

namespace {

// Writes one object of counts. Column 0 is left out, and the column names go out as keys without
// escaping, so they must contain no quotes or backslashes.
void Exact_Counts(std::ostream& out, const uint64_t (&columns)[trace::kOutcome_Columns], uint64_t exchanges,
                  uint64_t resent, uint64_t resend_refused, uint64_t late) {
    out << "{\"exchanges\":" << exchanges << ",\"resent\":" << resent << ",\"resendRefused\":" << resend_refused
        << ",\"late\":" << late;
    for (size_t c = 1; c < trace::kOutcome_Columns; ++c) {
        out << ",\"" << trace::Column_Name(static_cast<trace::OutcomeColumn>(c)) << "\":" << columns[c];
    }
    out << "}";
}

// The whole range's counts, exact, per port and for the link's own calls
// (what no port holds): the page shows them until a narrower range is dragged.
void Write_Exact(std::ostream& out, const trace::Tally* tally) {
    // Without a tally the key "exact" is missing from the data altogether.
    if (tally == nullptr) {
        return;
    }
    const trace::HostFigures& all = tally->Overall();
    out << ",\"exact\":{\"all\":";
    Exact_Counts(out, all.columns, all.exchanges, all.resends_attempted, all.resends_refused, all.late_discarded);
    // Starts as the overall counts, from which each port's are taken away: 12 in a column, with 7
    // and 4 on two ports, leaves 1 for the link. The counts are unsigned, so the overall figures
    // must include those of every port.
    uint64_t link[trace::kOutcome_Columns];
    uint64_t exchanges = all.exchanges, resent = all.resends_attempted, refused = all.resends_refused,
             late = all.late_discarded;
    for (size_t c = 0; c < trace::kOutcome_Columns; ++c) {
        link[c] = all.columns[c];
    }
    out << ",\"ports\":{";
    const char* sep = "";
    for (const auto& port : tally->Ports()) {
        const trace::HostFigures& f = port.second;
        out << sep << '"' << port.first << "\":";
        Exact_Counts(out, f.columns, f.exchanges, f.resends_attempted, f.resends_refused, f.late_discarded);
        for (size_t c = 0; c < trace::kOutcome_Columns; ++c) {
            link[c] -= f.columns[c];
        }
        exchanges -= f.exchanges;
        resent -= f.resends_attempted;
        refused -= f.resends_refused;
        late -= f.late_discarded;
        sep = ",";
    }
    // `sep` is still empty when there were no ports, so this entry comes out well formed as the
    // only one too.
    out << sep << "\"-1\":";
    Exact_Counts(out, link, exchanges, resent, refused, late);
    out << "}}";
}

}  // namespace

// Writes the whole data object and changes nothing in the collector. The names and the order of
// values inside arrays are what the page's script reads, so both sides must change together.
void Report_Collector::Write_Data(std::ostream& out, const Report_Text& text) const {
    std::vector<std::pair<const Kept_Record*, bool>> all;  // and whether of the answered
    // How many outcomes each kept record stands for: 100000 seen and 2500 kept give 40. It is 1
    // while nothing was dropped, and also for an empty sample, where the division would be by
    // zero.
    double w_answered =
        answered_.empty() ? 1 : static_cast<double>(answered_seen_) / static_cast<double>(answered_.size());
    double w_others = others_.empty() ? 1 : static_cast<double>(others_seen_) / static_cast<double>(others_.size());
    for (const Kept_Record& r : answered_) {
        all.emplace_back(&r, true);
    }
    for (const Kept_Record& r : others_) {
        all.emplace_back(&r, false);
    }
    // Sampling puts records into random slots, so the vectors are not in order of time, which the
    // differences below rely on. At equal starts the answered records stay ahead of the others.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first->t < b.first->t; });

    // A trace without calls gets the range 0 to 1, so the time axis has a length.
    double t0 = clock_.Any() ? clock_.First() : 0, t1 = clock_.Any() ? clock_.Last() : 1;
    // Times go out relative to the first call, the wall clock's origin beside them.
    out << "{\"file\":";
    Json_String(out, text.file);
    out << ",\"wall\":" << (clock_.Wall() ? "true" : "false") << ",\"T0\":";
    Json_Number(out, clock_.Wall() ? t0 : 0);
    out << ",\"t0\":0,\"t1\":";
    Json_Number(out, t1 - t0);
    out << ",\"detailLimit\":" << limits_.details;
    out << ",\"sample\":{\"answered\":" << answered_seen_ << ",\"answeredKept\":" << answered_.size()
        << ",\"others\":" << others_seen_ << ",\"othersKept\":" << others_.size() << ",\"answeredWeight\":";
    Json_Number(out, std::round(w_answered * 1000) / 1000);
    out << ",\"othersWeight\":";
    Json_Number(out, std::round(w_others * 1000) / 1000);
    out << "}";
    Write_Exact(out, text.tally);
    out << ",\"columns\":[";
    for (size_t c = 0; c < trace::kOutcome_Columns; ++c) {
        out << (c > 0 ? "," : "");
        Json_String(out, trace::Column_Name(static_cast<trace::OutcomeColumn>(c)));
    }
    out << "],\"ports\":[";
    // Both callers of List_Port hold back -1, so the link's lane is added here, after the real
    // ports, and only if a kept record needs it.
    bool link = false;
    for (const auto& r : others_) {
        link = link || r.port == -1;
    }
    const char* sep = "";
    for (const auto& p : ports_) {
        out << sep << p.first;
        sep = ",";
    }
    if (link) {
        out << sep << -1;
    }
    out << "],\"waits\":{";
    sep = "";
    for (const auto& w : waits_) {
        out << sep << '"' << w.first << "\":";
        Json_Number(out, w.second.Median());
        sep = ",";
    }
    out << "},\"runs\":[";
    sep = "";
    for (const auto& run : runs_) {
        if (!run.second.seen) {
            continue;
        }
        out << sep << "{\"t0\":";
        Json_Number(out, run.second.t0 - t0);
        out << ",\"t1\":";
        Json_Number(out, run.second.t1 - t0);
        out << ",\"label\":";
        // Runs count from 0 inside and from 1 on the page: run 0 without a label reads "run 1".
        // The headers below are numbered the same way.
        Json_String(out, run.second.label.empty() ? "run " + std::to_string(run.first + 1) : run.second.label);
        out << "}";
        sep = ",";
    }
    // Columns, short: the starts and the lines as differences from the
    // record before, the other times from the record's start.
    out << "],\"ex\":{";
    // Writes one value per record, in the sorted order, so that entry i of every column belongs to
    // the same record. Only the column named "t" goes out without a leading comma, so it has to be
    // the first.
    auto column = [&](const char* name, auto value) {
        out << (name[0] == 't' && name[1] == '\0' ? "" : ",") << '"' << name << "\":[";
        for (size_t i = 0; i < all.size(); ++i) {
            if (i > 0) {
                out << ',';
            }
            Json_Number(out, value(i, *all[i].first));
        }
        out << ']';
    };
    auto before = [&](size_t i) { return i == 0 ? nullptr : all[i - 1].first; };
    auto from = [](double at, const Kept_Record& r) { return at >= 0 ? at - r.t : -1.0; };
    // Starts of 1000, 1004 and 1010 with t0 = 1000 go out as 0, 4, 6; the reader has to add them
    // up.
    column("t", [&](size_t i, const Kept_Record& r) { return r.t - (before(i) ? before(i)->t : t0); });
    column("d", [](size_t, const Kept_Record& r) { return std::max(0.0, r.e - r.t); });
    column("rt", [](size_t, const Kept_Record& r) { return r.rt; });
    column("wt", [](size_t, const Kept_Record& r) { return r.wt; });
    // -1 for none: a resend or a late answer never comes before its record.
    column("r", [&](size_t, const Kept_Record& r) { return from(r.r, r); });
    column("l", [&](size_t, const Kept_Record& r) { return from(r.l, r); });
    column("p", [](size_t, const Kept_Record& r) { return static_cast<double>(r.port); });
    column("c", [](size_t, const Kept_Record& r) { return static_cast<double>(r.code); });
    column("o", [](size_t, const Kept_Record& r) { return static_cast<double>(r.other); });
    column("k", [](size_t, const Kept_Record& r) { return static_cast<double>(r.kind); });
    column("cl", [](size_t, const Kept_Record& r) { return static_cast<double>(r.column); });
    // The pair's second member tells the sample, and with it which of the two weights applies to
    // the record.
    column("f", [&](size_t i, const Kept_Record& r) {
        return static_cast<double>(r.flags | (all[i].second ? F_SAMPLED : 0));
    });
    // "q" is an index into "prefixes" and "x" one into "details", where -1 means that no details
    // were made. Both arrays must therefore go out whole and in their own order.
    column("q", [](size_t, const Kept_Record& r) { return static_cast<double>(r.prefix); });
    column("x", [](size_t, const Kept_Record& r) { return static_cast<double>(r.detail); });
    column("n", [&](size_t i, const Kept_Record& r) {
        return static_cast<double>(r.line - (before(i) ? before(i)->line : 0));
    });
    out << "},\"prefixes\":[";
    for (size_t i = 0; i < prefixes_.size(); ++i) {
        if (i > 0) {
            out << ',';
        }
        Json_String(out, prefixes_[i]);
    }
    out << "],\"details\":[";
    for (size_t i = 0; i < details_.size(); ++i) {
        const Detail& d = details_[i];
        out << (i > 0 ? "," : "") << "{\"calls\":";
        Json_String(out, d.calls);
        out << ",\"thread\":" << d.thread << ",\"req\":";
        if (d.has_request) {
            Json_String(out, d.request);
        } else {
            out << "null";
        }
        out << ",\"ans\":";
        if (d.has_answer) {
            Json_String(out, d.answer);
        } else {
            out << "null";
        }
        out << ",\"lines\":[";
        for (size_t k = 0; k < d.lines.size(); ++k) {
            out << (k > 0 ? "," : "") << '[' << d.lines[k].first << ',';
            Json_String(out, d.lines[k].second);
            out << ']';
        }
        out << "]}";
    }
    out << "],\"damaged\":[";
    for (size_t i = 0; i < damaged_.size(); ++i) {
        out << (i > 0 ? "," : "") << '[' << damaged_[i].first << ',';
        Json_String(out, damaged_[i].second);
        out << ']';
    }
    out << "],\"damagedTotal\":" << damaged_total_ << ",\"headers\":[";
    for (size_t i = 0; i < headers_.size(); ++i) {
        out << (i > 0 ? "," : "") << "[" << headers_[i].first + 1 << ',';
        Json_String(out, headers_[i].second);
        out << ']';
    }
    out << "]}";
}

// Each character is replaced once, on its way to the output, so text that already looks like an
// entity is shown as it was typed. Both kinds of quotes are covered, so either may enclose an
// attribute.
std::string Html_Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // control bytes from a damaged line would make the page odd, not unsafe
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
                    out += "\xEF\xBF\xBD";
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// The file name, the head rows and the summary go through Html_Escape. The style and the script go
// in as they are, read up to their NUL, so neither may contain the closing tag of its own element.
void Write_Report_Page(std::ostream& out, const Report_Collector& data, const Report_Text& text) {
    // No external resource can load: the policy forbids it, and there is none.
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">\n"
        << "<title>plctrace report: " << Html_Escape(text.file) << "</title>\n<style>"
        << reinterpret_cast<const char*>(kReportStyle) << "</style></head><body>\n"
        << "<h1>plctrace report: <code>" << Html_Escape(text.file) << "</code></h1>\n<table class=\"head\">";
    for (const auto& row : text.head) {
        out << "<tr><th>" << Html_Escape(row.first) << "</th><td>" << Html_Escape(row.second) << "</td></tr>";
    }
    out << "</table>\n"
           "<h2>What the host got</h2>\n"
           "<div class=\"bar\"><span id=\"range-text\"></span> <button id=\"clear-range\">the whole trace</button>"
           "<span>Drag on the time axis to choose a range; the counts, histograms and requests follow it. "
           "Double-click the axis for the whole trace.</span></div>\n"
           "<table id=\"counts\"></table>\n"
           "<details id=\"summary-text\"><summary>plctrace summary of the whole trace</summary><pre>"
        << Html_Escape(text.summary)
        << "</pre></details>\n"
           "<h2>Timeline</h2>\n"
           "<div class=\"bar\"><button id=\"zoom-in\">zoom in</button><button id=\"zoom-out\">zoom out</button>"
           "<button id=\"zoom-all\">all</button><button id=\"range-view\">the view as the range</button>"
           "<span id=\"view-text\"></span></div>\n"
           "<div class=\"timeline\"><div id=\"lane-labels\"></div><div class=\"plot\"><canvas id=\"axis\"></canvas>"
           "<canvas id=\"timeline\"></canvas></div></div>\n"
           "<p class=\"legend\">Bars: an exchange from its first driver call to its last, <span style=\"color:#3b78c4\">"
           "answered</span>, <span style=\"color:#e0452b\">103</span>, <span style=\"color:#222\">refused</span>, "
           "<span style=\"color:#8e44ad\">0xFF</span>, <span style=\"color:#d98c1f\">other</span>, neighbours in two "
           "shades. Marks: <i style=\"color:#e0452b\">&#x2715;</i> timeout, <i style=\"color:#c0003c\">&#x2298;</i> "
           "the answer of an earlier request, <i style=\"color:#d4b100\">&#x25B2;</i> resend, "
           "<i>&#x25A0;</i> refused, <i style=\"color:#f39c12\">&#x25C6;</i> late answer thrown away, "
           "<i style=\"color:#8e44ad\">&#x25CF;</i> 0xFF, <i style=\"color:#666\">&#x25A7;</i> fits no library call, "
           "<i>|</i> cut short; red dashes: a new process. Under each lane the round trips over time "
           "(points, or the least, median and largest of a pixel column), the host's wait and the exchanges per second. "
           "Wheel or buttons to zoom, drag to move, click for the details.</p>\n"
           "<h2>Details</h2>\n<div id=\"details\"></div>\n"
           "<h2>Round trips</h2>\n<div id=\"histograms\"></div>\n"
           "<h2>Requests</h2>\n<p class=\"note\">By their first bytes; click a heading to sort.</p>"
           "<table id=\"requests\"></table>\n"
           "<h2>Damaged lines</h2>\n<div id=\"damaged\"></div>\n"
           "<div id=\"tip\"></div>\n"
           "<script type=\"application/json\" id=\"report-data\">";
    // Not passed through Html_Escape: a script element's content is raw text in which entities are
    // not decoded, so they would end up in the JSON. The escaping of "<" in Json_String does that
    // work here.
    data.Write_Data(out, text);
    // The script comes last because an inline script runs as soon as it is parsed and finds only
    // the elements above it, the data included.
    out << "</script>\n<script>" << reinterpret_cast<const char*>(kReportScript) << "</script>\n</body></html>\n";
}

}  // namespace plctrace
