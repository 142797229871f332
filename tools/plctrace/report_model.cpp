// From what the reader made of a trace to what the report draws. Every
// figure is the reader's or its summary's.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "report.h"
#include "summary_text.h"
#include "text.h"
#include "trace/session.h"
#include "trace/summary.h"

namespace plctrace {
namespace {

using namespace trace;

const size_t kDamagedListed = 2000;
const size_t kDamagedText = 160;  // characters of a damaged line shown

// "2026-12-23 21:00:00.125" -> ms since midnight; -1 when it is not that.
double Time_Of_Day_Ms(const std::string& wall) {
    int h = 0, m = 0, s = 0, ms = 0;
    // The time starts at offset 11, past the date and a blank. The length check runs first so that
    // this offset stays inside the string, and all four fields must parse.
    if (wall.size() < 23 || sscanf(wall.c_str() + 11, "%2d:%2d:%2d.%3d", &h, &m, &s, &ms) != 4) {
        return -1;
    }
    // 21:00:00.125 gives (21 * 60 + 0) * 60 * 1000 + 125 = 75600125.
    return ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
}

// Lines of file: the damaged ones are shown by number with their text.
std::vector<std::string> Lines_Numbered(const std::string& path, const std::vector<Damaged>& damaged) {
    // Walks the file once in step with damaged, which must be in rising line order with no line
    // twice: an entry that is passed over stops the matching of those after it. texts[i] belongs
    // to damaged[i]. A file that cannot be opened gives an empty list.
    std::vector<std::string> texts;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    size_t next = 0;
    // The bounds are tested before getline, so reading ends once the last wanted line is found and
    // the rest of a large file is left alone.
    for (int number = 1; next < damaged.size() && next < kDamagedListed && std::getline(in, line); ++number) {
        if (number == damaged[next].line) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > kDamagedText) line = line.substr(0, kDamagedText) + "...";
            texts.push_back(line);
            ++next;
        }
    }
    return texts;
}

std::string Exchange_Title(const Exchange& e) {
    std::string title = "port " + std::to_string(e.port) + ": " + Op_Name(e.kind) + " " +
                        (e.request.empty() ? std::string("(empty)") : Hex(e.request));
    if (e.Answered()) {
        title += " -> " + (e.answer.empty() ? std::string("(empty)") : Hex(e.answer)) + ", " +
                 Ms(e.Round_Trip_Ms());
    } else {
        title += std::string(", never answered (") + Outcome_Name(e.outcome) + ")";
    }
    if (!e.resend_ms.empty()) title += ", resent " + std::to_string(e.resend_ms.size()) + "x";
    return title;
}

}  // namespace

// The order of steps matters: the time axis comes first, since spans and marks are placed on it,
// and the lanes come before the exchanges and refused calls that look them up by port. Medians and
// p99 come from Summarize; the raw round trips are collected beside them.
ReportModel Build_Report_Model(const Session& session, const std::string& source_file,
                               size_t prefix_bytes) {
    Summary_Options options;
    options.prefix_bytes = prefix_bytes;
    Summary summary = Summarize(session, options);
    ReportModel model;
    model.source_file = source_file;
    model.summary_text = Summary_Text(session, summary);

    // Each simulator load or tap process starts its clock again: runs are
    // laid one after the other.
    std::map<int, double> run_end;
    for (const Call& c : session.calls) {
        double& end = run_end[c.run];
        end = std::max(end, c.time_ms + c.span_ms);
    }
    std::map<int, double> offset;
    double at = 0;
    // Runs that end at 5000 and 3000 ms get the offsets 0 and 5001. The extra 1 ms keeps the end
    // of one run apart from a start at 0 in the next.
    for (const auto& run : run_end) {
        offset[run.first] = at;
        at += run.second + 1;
    }
    auto when = [&](int run, double ms) { return offset[run] + ms; };
    double first = 0, last = 0;
    if (!session.calls.empty()) {
        first = when(session.calls.front().run, session.calls.front().time_ms);
        last = first;
        for (const Call& c : session.calls) {
            double t = when(c.run, c.time_ms);
            first = std::min(first, t);
            last = std::max(last, t + c.span_ms);
        }
    }
    model.t0_ms = first;
    // Keeps the axis at least 1 ms wide, so a trace with no calls or a single instant still has a
    // width.
    model.t1_ms = std::max(last, first + 1);

    auto& h = model.header;
    h.push_back({"source", Source_Name(session.source)});
    if (session.headers > 0) {
        h.push_back({"driver", session.driver + (session.driver_version.empty() ? "" : ", version " + session.driver_version)});
        h.push_back({"process", session.process + (session.pid >= 0 ? ", pid " + std::to_string(session.pid) : "")});
        h.push_back({"tap", session.tap_version + ", started " + session.started});
    }
    std::string start = Ms(0), end = Ms(model.t1_ms - model.t0_ms);
    if (!session.calls.empty() && !session.calls.front().wall.empty()) {
        start = session.calls.front().wall;
        end = session.calls.back().wall;
        // With one run, wall0_ms is the time of day at t0_ms: the first listed call's wall time
        // less its distance from the left edge. A first call at 1000 ms with wall time
        // 08:00:01.000 and t0_ms 400 gives 28801000 - (1000 - 400) = 28800400. With runs laid end
        // to end no single shift fits, so the model's default stays.
        if (session.runs <= 1) {
            double day = Time_Of_Day_Ms(session.calls.front().wall);
            if (day >= 0) model.wall0_ms = day - (session.calls.front().time_ms - (model.t0_ms - offset[session.calls.front().run]));
        }
    }
    h.push_back({"start", start});
    h.push_back({"end", end == Ms(model.t1_ms - model.t0_ms) ? end + " since the start"
                                                             : end + " (" + Ms(model.t1_ms - model.t0_ms) + ")"});
    if (session.runs > 1) h.push_back({"runs", std::to_string(session.runs) + ", drawn one after the other"});
    const Figures& all = summary.overall;
    int refusals = 0;
    for (const auto& r : all.refusals) refusals += r.second;
    long long calls = 0;
    // A collapsed poll line with repeat 40 adds 40 calls here but is one call line in the row
    // below.
    for (const Call& c : session.calls) calls += c.repeat;
    h.push_back({"calls", std::to_string(calls) + " (" + std::to_string(session.calls.size()) +
                              " call lines, collapsed polls as one; " + std::to_string(session.lines) +
                              " lines in the file)"});
    h.push_back({"exchanges", std::to_string(all.exchanges) + " (" + std::to_string(all.answered) + " answered, " +
                                  std::to_string(all.unanswered) + " never answered)"});
    if (all.round_trip.count > 0) {
        h.push_back({"round trip", "min " + Ms(all.round_trip.min) + ", median " + Ms(all.round_trip.median) +
                                       ", p99 " + Ms(all.round_trip.p99) + ", max " + Ms(all.round_trip.max)});
    }
    h.push_back({"resends", std::to_string(all.resends)});
    h.push_back({"waits without answer", std::to_string(all.waits_unanswered)});
    h.push_back({"refusals", std::to_string(refusals)});
    h.push_back({"answers 0xFF", std::to_string(all.answers_ff)});
    h.push_back({"damaged lines", std::to_string(session.damaged.size())});

    // Lanes: every port the summary knows, in port order.
    std::map<int, size_t> lane_of;
    for (const auto& port : summary.ports) {
        lane_of[port.first] = model.lanes.size();
        ReportLane lane;
        lane.port = port.first;
        lane.histogram.median_ms = port.second.round_trip.median;
        lane.histogram.p99_ms = port.second.round_trip.p99;
        model.lanes.push_back(lane);
    }
    model.overall.median_ms = all.round_trip.median;
    model.overall.p99_ms = all.round_trip.p99;

    struct Group {
        std::vector<Exchange> exchanges;  // a session of its own: the summary's spread
        size_t failures = 0;
    };
    std::map<std::vector<uint8_t>, Group> groups;
    // min keeps a request shorter than prefix_bytes whole. With 2 bytes, 36 06 00 and 36 06 01
    // share the key 36 06.
    auto head_of = [&](const std::vector<uint8_t>& bytes) {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(std::min(prefix_bytes, bytes.size())));
    };
    for (const Exchange& e : session.exchanges) {
        Group& g = groups[head_of(e.request)];
        g.exchanges.push_back(e);
        // Adds 0 or 1. This comes before the lane lookup, so an exchange on a port without a lane
        // still counts in its request's row.
        g.failures += !e.Answered() || e.answer_ff;
        auto it = lane_of.find(e.port);
        if (it == lane_of.end()) continue;
        ReportLane& lane = model.lanes[it->second];
        ReportSpan span;
        span.start_ms = when(e.run, e.send_ms);
        // A negative end means none was recorded; the span then runs to the right edge.
        span.end_ms = e.end_ms >= 0 ? when(e.run, e.end_ms) : model.t1_ms;
        span.answered = e.Answered();
        span.ff = e.answer_ff;
        span.title = Exchange_Title(e);
        lane.spans.push_back(span);
        for (double r : e.resend_ms) lane.marks.push_back({when(e.run, r), MarkKind::Resend});
        // The waits end at the resends and at the end; those that never saw
        // an answer are the first ones of an answered exchange, the last
        // ones of another.
        std::vector<double> wait_ends;
        for (double r : e.resend_ms) wait_ends.push_back(when(e.run, r));
        wait_ends.push_back(span.end_ms);
        // The clamp to 0 comes before the cast, as a negative count would turn into a huge size_t.
        // With two resends wait_ends holds r1, r2 and the end: an answered exchange with 2
        // unanswered waits is marked at r1 and r2, an unanswered one with 1 is marked at the end.
        size_t n = std::min(static_cast<size_t>(std::max(e.waits_unanswered, 0)), wait_ends.size());
        size_t from = e.Answered() ? 0 : wait_ends.size() - n;
        for (size_t i = from; i < from + n; ++i) lane.marks.push_back({wait_ends[i], MarkKind::Timeout});
        if (e.answer_ff) lane.marks.push_back({span.end_ms, MarkKind::Ff});
        if (e.Answered()) {
            lane.histogram.round_trips_ms.push_back(e.Round_Trip_Ms());
            model.overall.round_trips_ms.push_back(e.Round_Trip_Ms());
        }
    }
    for (const Call& c : session.calls) {
        if (!c.refused) continue;
        // A call without a port of its own goes by the port it opened; if that has no lane either,
        // no mark is drawn.
        int port = c.port >= 0 ? c.port : c.opened_port;
        auto it = lane_of.find(port);
        if (it != lane_of.end()) model.lanes[it->second].marks.push_back({when(c.run, c.time_ms), MarkKind::Refusal});
        // Matches op names that begin with Drv_Send, so longer variants count too. The lookup can
        // create a group with no exchanges, which still becomes a row carrying its failures.
        if (c.has_data && c.op.compare(0, 8, "Drv_Send") == 0) groups[head_of(c.data)].failures += 1;
    }
    for (auto& entry : groups) {
        Session part;
        // Wrapped in a session of its own, so the row's median and p99 follow the same rules as
        // the overall figures. failures sits outside the moved vector and can still be read below.
        part.exchanges = std::move(entry.second.exchanges);
        Summary s = Summarize(part, options);
        ReportRequest r;
        r.head = entry.first.empty() ? "(empty)" : Hex(entry.first);
        r.count = static_cast<size_t>(s.overall.exchanges);
        r.answered = static_cast<size_t>(s.overall.answered);
        r.median_ms = s.overall.round_trip.median;
        r.p99_ms = s.overall.round_trip.p99;
        r.max_ms = s.overall.round_trip.max;
        r.failures = entry.second.failures;
        model.requests.push_back(r);
    }
    // Most frequent requests first; equal counts keep the byte order of the map.
    std::stable_sort(model.requests.begin(), model.requests.end(),
                     [](const ReportRequest& a, const ReportRequest& b) { return a.count > b.count; });

    model.damaged_total = session.damaged.size();
    std::vector<std::string> texts = Lines_Numbered(source_file, session.damaged);
    // damaged_total keeps the full count past this bound. Where the file gave fewer texts, the
    // reason stands alone.
    for (size_t i = 0; i < session.damaged.size() && i < kDamagedListed; ++i) {
        model.damaged.push_back({static_cast<size_t>(session.damaged[i].line),
                                 session.damaged[i].why + (i < texts.size() ? ": " + texts[i] : "")});
    }
    return model;
}

}  // namespace plctrace
