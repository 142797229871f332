/*
 * Turns the figures of a read trace into labelled lines of plain text. Summary_Text writes what
 * concerns the whole trace, then has Figures_Text write one block for the overall figures and one
 * for each port, so these blocks share one layout. Inputs are only read and the text is built in a
 * local stream, so nothing carries over between calls. Main figures are printed even when they are
 * zero, while rarer ones get a line only when there is something to tell.
 */
#include "summary_text.h"

#include <algorithm>
#include <sstream>

#include "text.h"
#include "trace/grammar.h"

namespace plctrace {
namespace {

using namespace trace;

const size_t kListed = 20;  // damaged lines and distinct requests shown by name

std::string Times(uint64_t n) { return "x" + std::to_string(n); }

// "105 x210, 101 x21" from the results asked for; "none" when all are 0.
struct Parts {
    std::vector<std::string> parts;
    // A zero count is dropped here, so callers can add each possible result without testing it
    // first. The parts keep the order of the calls.
    void Add(const std::string& what, uint64_t n) {
        if (n > 0) {
            parts.push_back(what + " " + Times(n));
        }
    }
    std::string Text() const {
        if (parts.empty()) {
            return "none";
        }
        std::string out;
        for (size_t i = 0; i < parts.size(); ++i) {
            out += (i == 0 ? "" : ", ") + parts[i];
        }
        return out;
    }
};

// A pair absent from the map counts as 0. The lookup uses find because the figures are const and
// must not gain an entry.
uint64_t Link(const HostFigures& f, HostCall call, int result) {
    auto it = f.link.find({call, result});
    return it == f.link.end() ? 0 : it->second;
}

}  // namespace

std::string Figures_Text(const HostFigures& f) {
    std::ostringstream out;
    using R = ResultFrom;
    // What the host got, what matters at the machine first.
    out << "  exchanges:   " << f.exchanges << " as the host saw them (a sender, the receive after it, or both)\n";
    using C = OutcomeColumn;
    out << "  timeouts:    " << f.Column(C::Timeout) << " (103 " << Times(f.Count(R::Receive, 103)) << ", 101 "
        << Times(f.Count(R::Receive, 101)) << ": no answer within the wait; 101: and the resend refused)\n";
    out << "  answers of an earlier request: " << f.Column(C::Earlier)
        << " (the wrong answer: that of a request before the host's last)\n";
    out << "  resends:     " << f.resends_attempted << " attempted (HSL; the UNITObis(-1) counter), "
        << f.resends_refused << " of them refused (101), " << f.resent << " sent\n";
    // Code 6 is added twice because sending and fetching can both give it, and only the source
    // tells them apart. The last three come from the link calls, which are counted in a map of
    // their own. With 105 twice and Get_Port 3 once the line reads "105 x2, Get_Port 3 x1".
    Parts refused;
    refused.Add("105", f.Count(R::Sender, 105));
    refused.Add("6 (send)", f.Count(R::Sender, 6));
    refused.Add("6 (fetch)", f.Count(R::Receive, 6));
    refused.Add("Get_Port 3", Link(f, HostCall::Get_Port, 3));
    refused.Add("Free_Port 1", Link(f, HostCall::Free_Port, 1));
    refused.Add("open -1", Link(f, HostCall::Open, -1));
    out << "  refused:     " << refused.Text() << "\n";
    out << "  late answers thrown away: " << f.late_discarded;
    if (f.resend_discarded > 0) {
        out << ", and " << f.resend_discarded << " first answers thrown away by the resend";
    }
    out << "\n";
    uint64_t ok = f.Column(C::Answered), ff = f.Column(C::Answer_FF);
    out << "  answered:    " << ok + ff << " (0 " << Times(ok) << ", 146 " << Times(ff) << ")\n";
    // Without a single round trip there is no minimum or median to print, so the line is left out.
    if (f.round_trip.Count() > 0) {
        // The mark goes on the median and p99 alone, when the spread is not exact; min and max are
        // printed without it.
        const char* about = f.round_trip.Exact() ? "" : "~";
        out << "  round trip:  min " << Ms(f.round_trip.Min()) << ", median " << about << Ms(f.round_trip.Median())
            << ", p99 " << about << Ms(f.round_trip.Rank(0.99)) << ", max " << Ms(f.round_trip.Max()) << "\n";
    }
    Parts other;
    for (const auto& r : f.results) {
        R from = r.first.first;
        int code = r.first.second;
        // These results already have their place in the lines above, so they are skipped here to
        // avoid telling them twice. The source matters: 105 from a sender is skipped, but 105 from
        // a receive is listed. A code given its own place above must be added to this test too.
        bool shown = (from == R::Receive && (code == 0 || code == 146 || code == 103 || code == 101 || code == 6)) ||
                     (from == R::Sender && (code == 105 || code == 6));
        if (shown) {
            continue;
        }
        // Tested before the codes, so the code stored with an unreceived send is never printed.
        if (from == R::Unreceived) {
            other.Add("sent, never received", r.second);
        } else if (from == R::Sender && code == 2) {
            other.Add("2 or 1 (not sent: empty or too long)", r.second);
        } else {
            other.Add(std::to_string(code) + (from == R::Sender ? " (sender)" : ""), r.second);
        }
    }
    out << "  other:       " << other.Text() << "\n";
    if (f.uncertain > 0) {
        out << "  uncertain:   " << f.uncertain << " (the calls fit a second result too)\n";
    }
    if (f.unknown > 0) {
        out << "  fit no library call: " << f.unknown << " ("
            << Plural(static_cast<long long>(f.unknown_calls), "driver call", "driver calls") << ")\n";
    }
    if (f.cut > 0) {
        out << "  cut short:   " << f.cut << " (the trace ends inside them)\n";
    }
    if (f.inferred > 0) {
        out << "  driver:      HSL or not told by the calls for " << f.inferred << " (no Drv_Open in the run)\n";
    }
    // What crossed the driver.
    out << "  calls:       " << f.calls_made << " (" << Plural(static_cast<long long>(f.call_lines), "line", "lines")
        << ")\n";
    out << "  sends:       ";
    // A fixed list rather than a walk over the map, so an operation that was never used still
    // shows as 0.
    const DriverOp sends[] = {DriverOp::Send, DriverOp::Send_Timed, DriverOp::Send_Long};
    for (DriverOp op : sends) {
        auto it = f.sends.find(op);
        // Send gets no comma because it comes first in the array; this test depends on that order.
        out << (op == DriverOp::Send ? "" : ", ") << Trace_Op_Name(op) << " "
            << (it == f.sends.end() ? 0 : it->second);
    }
    out << "\n  refusals:    ";
    if (f.refusals.empty()) {
        out << "none";
    }
    const char* sep = "";
    for (const auto& r : f.refusals) {
        out << sep << Trace_Op_Name(r.first.first) << " -> " << r.first.second << ": " << r.second;
        sep = ", ";
    }
    // A negative size means there was none; 0 is a real size and is printed as one.
    out << "\n  largest:     request "
        << (f.largest_request < 0 ? std::string("none") : Plural(f.largest_request, "byte", "bytes")) << ", answer "
        << (f.largest_answer < 0 ? std::string("none") : Plural(f.largest_answer, "byte", "bytes")) << "\n";
    // Copied into a vector to be sorted by count, most frequent first. The stable sort leaves
    // requests with equal counts in the order the tally holds them.
    std::vector<std::pair<std::vector<uint8_t>, uint64_t>> requests(f.requests.begin(), f.requests.end());
    std::stable_sort(requests.begin(), requests.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // The plus sign says the number is a lower bound, since some exchanges had requests that are
    // not among those held by name.
    out << "  requests:    " << requests.size() << (f.requests_beyond > 0 ? "+" : "") << " distinct";
    for (size_t i = 0; i < requests.size() && i < kListed; ++i) {
        out << (i == 0 ? ": " : ", ") << (requests[i].first.empty() ? std::string("(empty)") : Hex(requests[i].first))
            << " x" << requests[i].second;
    }
    // With 25 distinct requests, 20 are named and the line ends in "5 more".
    if (requests.size() > kListed) {
        out << ", " << requests.size() - kListed << " more";
    }
    if (f.requests_beyond > 0) {
        out << "; " << f.requests_beyond << " exchanges of requests past the first " << requests.size();
    }
    out << "\n";
    return out.str();
}

std::string Summary_Text(const Session& session, const Tally& tally, const Summary_Context& context) {
    std::ostringstream out;
    out << "trace:       " << Source_Name(session.source) << ", " << Plural(session.lines, "line", "lines") << ", "
        << Plural(session.call_count, "call line", "call lines") << ", " << Plural(session.runs, "run", "runs")
        << "\n";
    // Every process's header; a rotated file repeats its process's.
    for (size_t i = 0; i < context.headers.size(); ++i) {
        // Runs are numbered from 0 inside and from 1 in the text.
        out << "run " << context.headers[i].first + 1 << ":       " << context.headers[i].second << "\n";
    }
    out << "damaged:     " << session.damaged_total;
    for (size_t i = 0; i < session.damaged.size() && i < kListed; ++i) {
        out << (i == 0 ? ": " : ", ") << "line " << session.damaged[i].line << " (" << session.damaged[i].why << ")";
    }
    // The session may hold fewer damaged lines than it counted, so the rest is the total less
    // those really printed. With 50 counted and 30 held, 20 are printed and "30 more" follows;
    // with 10 counted and 5 held, it is "5 more". The cast keeps the comparison signed, like the
    // total.
    if (session.damaged_total > static_cast<long long>(std::min(session.damaged.size(), kListed))) {
        out << ", " << session.damaged_total - static_cast<long long>(std::min(session.damaged.size(), kListed))
            << " more";
    }
    out << "\n";
    // The trace, or the process that wrote it, ended during these waits.
    for (const Call& run : session.unfinished_runs) {
        out << "unfinished wait: port " << run.port << ", " << Plural(run.repeat, "poll", "polls") << " over "
            << Ms(run.span_ms) << " so far, from " << Ms(run.time_ms) << " (line " << run.line << ")\n";
    }
    if (!context.range.empty()) {
        out << "range:       " << context.range << "\n";
    }
    out << "overall\n" << Figures_Text(tally.Overall());
    for (const auto& port : tally.Ports()) {
        out << "port " << port.first << "\n" << Figures_Text(port.second);
    }
    return out.str();
}

}  // namespace plctrace
