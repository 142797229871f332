#include "summary_text.h"

#include <algorithm>
#include <sstream>

#include "text.h"

namespace plctrace {
namespace {

using namespace trace;

const size_t kListed = 20;  // damaged lines and distinct requests shown by name

void Figures_Text(std::ostream& out, const Figures& f) {
    out << "  calls:       " << f.calls_made << " (" << Plural(f.calls, "line", "lines") << ")\n";
    out << "  exchanges:   " << f.exchanges << " (" << f.answered << " answered";
    if (f.unanswered > 0) {
        out << ", " << f.unanswered << " unanswered:";
        const char* sep = " ";
        for (const auto& by : f.unanswered_by) {
            out << sep << by.second << " " << Outcome_Name(by.first);
            sep = ", ";
        }
    }
    out << ")\n";
    if (f.round_trip.count > 0) {
        out << "  round trip:  min " << Ms(f.round_trip.min) << ", median " << Ms(f.round_trip.median) << ", p99 "
            << Ms(f.round_trip.p99) << ", max " << Ms(f.round_trip.max) << "\n";
    }
    out << "  sends:       ";
    const SendKind kinds[] = {SendKind::Short, SendKind::Timed, SendKind::Long};
    for (SendKind kind : kinds) {
        auto it = f.sends.find(kind);
        out << (kind == SendKind::Short ? "" : ", ") << Op_Name(kind) << " " << (it == f.sends.end() ? 0 : it->second);
    }
    out << "\n  resends:     " << f.resends << "\n";
    out << "  waits that never saw an answer: " << f.waits_unanswered << "\n";
    out << "  refusals:    ";
    if (f.refusals.empty()) {
        out << "none";
    }
    const char* sep = "";
    for (const auto& r : f.refusals) {
        out << sep << r.first.first << " -> " << r.first.second << ": " << r.second;
        sep = ", ";
    }
    out << "\n  answers 0xFF: " << f.answers_ff << "\n";
    out << "  largest:     request " << (f.largest_request < 0 ? std::string("none") : Plural(f.largest_request, "byte", "bytes"))
        << ", answer " << (f.largest_answer < 0 ? std::string("none") : Plural(f.largest_answer, "byte", "bytes")) << "\n";
    std::vector<std::pair<std::vector<uint8_t>, int>> requests(f.requests.begin(), f.requests.end());
    std::stable_sort(requests.begin(), requests.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    out << "  requests:    " << requests.size() << " distinct";
    for (size_t i = 0; i < requests.size() && i < kListed; ++i) {
        out << (i == 0 ? ": " : ", ") << (requests[i].first.empty() ? std::string("(empty)") : Hex(requests[i].first))
            << " x" << requests[i].second;
    }
    if (requests.size() > kListed) {
        out << ", " << requests.size() - kListed << " more";
    }
    out << "\n";
}

}  // namespace

std::string Summary_Text(const Session& session, const Summary& summary) {
    std::ostringstream out;
    out << "trace:       " << Source_Name(session.source) << ", " << Plural(session.lines, "line", "lines") << ", "
        << Plural(session.call_count, "call line", "call lines") << ", " << Plural(session.runs, "run", "runs") << "\n";
    if (session.headers > 0) {
        out << "tap:         " << session.tap_version << ", driver \"" << session.driver << "\" version \""
            << session.driver_version << "\", process \"" << session.process << "\" pid " << session.pid
            << ", started " << session.started << "\n";
    }
    out << "damaged:     " << session.damaged.size();
    for (size_t i = 0; i < session.damaged.size() && i < kListed; ++i) {
        out << (i == 0 ? ": " : ", ") << "line " << session.damaged[i].line << " (" << session.damaged[i].why << ")";
    }
    if (session.damaged.size() > kListed) {
        out << ", " << session.damaged.size() - kListed << " more";
    }
    out << "\n";
    if (summary.stray_answers > 0) {
        out << "answers fetched with no request outstanding: " << summary.stray_answers << "\n";
    }
    // The trace, or the process that wrote it, ended during these waits.
    for (const Call& run : session.unfinished_runs) {
        out << "unfinished wait: port " << run.port << ", " << Plural(run.repeat, "poll", "polls") << " over "
            << Ms(run.span_ms) << " so far, from " << Ms(run.time_ms) << " (line " << run.line << ")\n";
    }
    out << "overall\n";
    Figures_Text(out, summary.overall);
    for (const auto& port : summary.ports) {
        out << "port " << port.first << "\n";
        Figures_Text(out, port.second);
    }
    return out.str();
}

}  // namespace plctrace
