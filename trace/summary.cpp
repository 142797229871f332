/*
 * Boils a session down to figures for the whole trace and for each port. One pass over the calls
 * counts calls, refusals and accepted sends; a second over the exchanges counts outcomes and sizes
 * and gathers the round trips, which are sorted into spreads at the end. The session must hold its
 * calls and exchanges, so one filled by Stream_Trace, which keeps neither, gives no such figures.
 */
#include "trace/summary.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "trace/grammar.h"

namespace trace {
namespace {

// Nearest rank: the smallest value with at least q of the values at or below it.
double Rank(const std::vector<double>& sorted, double q) {
    // `sorted` must not be empty, since n = 0 would still read index 0; Spread_Of returns early
    // for that case.
    size_t n = sorted.size();
    size_t k = static_cast<size_t>(std::ceil(q * static_cast<double>(n)));
    return sorted[k == 0 ? 0 : std::min(k, n) - 1];
}

Spread Spread_Of(std::vector<double> values) {
    Spread s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    s.count = static_cast<int>(n);
    s.min = values.front();
    s.max = values.back();
    s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.p99 = Rank(values, 0.99);
    return s;
}

SendKind Kind_Of(DriverOp op) {
    return op == DriverOp::Send_Timed ? SendKind::Timed : op == DriverOp::Send_Long ? SendKind::Long : SendKind::Short;
}

}  // namespace

Summary Summarize(const Session& session, const Summary_Options& options) {
    Summary summary;
    summary.damaged = static_cast<int>(session.damaged.size());
    summary.stray_answers = session.stray_answers;
    // Any port number the trace holds is a port of its own, -1 included.
    auto each = [&](bool on_port, int port, auto&& add) {
        add(summary.overall);
        if (on_port) add(summary.ports[port]);
    };
    for (const Call& c : session.calls) {
        bool open_port = c.driver_op == DriverOp::Open_Port;
        // An opening belongs to the port the driver gave back, so a failed one counts in the
        // overall figures only. Opening and closing the driver concern no port.
        bool on_port = open_port ? c.result == 0 && c.opened_port != -1
                                 : c.driver_op != DriverOp::Open && c.driver_op != DriverOp::Close;
        int port = open_port ? c.opened_port : c.port;
        each(on_port, port, [&](Figures& f) {
            // This counts trace lines, while calls_made counts the driver calls behind them: a
            // collapsed poll line with repeat 40 adds 1 here and 40 there.
            ++f.calls;
            // Saturates: the counts of a run are the file's to say.
            f.calls_made = c.repeat > LLONG_MAX - f.calls_made ? LLONG_MAX : f.calls_made + c.repeat;
            if (c.refused) ++f.refusals[{c.op, c.result}];
            // Kind_Of takes whatever is neither timed nor long for Short, so the send check has to
            // come first.
            if (c.result == 0 && Trace_Is_Send(c.driver_op)) ++f.sends[Kind_Of(c.driver_op)];
        });
    }
    std::vector<double> all;
    std::map<int, std::vector<double>> per_port;
    for (const Exchange& e : session.exchanges) {
        each(true, e.port, [&](Figures& f) {
            ++f.exchanges;
            f.resends += static_cast<int>(e.resend_ms.size());
            f.waits_unanswered += e.waits_unanswered;
            f.largest_request = std::max(f.largest_request, static_cast<int>(e.request_count));
            size_t n = std::min(options.prefix_bytes, e.request.size());
            // Requests are grouped by their first prefix_bytes bytes: with a prefix of 2, 36 06 00
            // and 36 06 01 share one entry. A shorter request is its own key in full.
            ++f.requests[std::vector<uint8_t>(e.request.begin(), e.request.begin() + static_cast<long>(n))];
            if (e.Answered()) {
                ++f.answered;
                if (e.answer_ff) ++f.answers_ff;
                f.largest_answer = std::max(f.largest_answer, static_cast<int>(e.answer_count));
            } else {
                ++f.unanswered;
                ++f.unanswered_by[e.outcome];
            }
        });
        if (e.Answered()) {
            all.push_back(e.Round_Trip_Ms());
            per_port[e.port].push_back(e.Round_Trip_Ms());
        }
    }
    summary.overall.round_trip = Spread_Of(all);
    // A port with no answered exchange is not in per_port and keeps its default spread.
    for (auto& entry : per_port) summary.ports[entry.first].round_trip = Spread_Of(entry.second);
    return summary;
}

}  // namespace trace
