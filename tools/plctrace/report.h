// plctrace report: one self-contained HTML file (inline SVG, a little inline
// script for zoom and sorting, from report/report.js and report/report.css)
// that shows a trace at a glance.
//
// Build_Report_Model turns what the reader made of a trace into what the page
// draws; Render_Report writes the page. The page's figures all come from the
// reader and its summary, so the report and `plctrace summary` never disagree.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace trace {
struct Session;
}

namespace plctrace {

// Marks on a lane.
enum class MarkKind { Resend, Timeout, Refusal, Ff };

struct ReportMark {
    double time_ms = 0;
    MarkKind kind = MarkKind::Resend;
};

// One exchange on the timeline: from its first send to the fetch that
// delivered its answer, or to where its wait was given up.
struct ReportSpan {
    double start_ms = 0;
    double end_ms = 0;
    bool answered = false;
    bool ff = false;
    std::string title;  // tooltip: request, answer, round trip
};

struct ReportHistogram {
    std::vector<double> round_trips_ms;  // answered exchanges only
    double median_ms = 0;
    double p99_ms = 0;
};

struct ReportLane {
    int port = 0;
    std::vector<ReportSpan> spans;
    std::vector<ReportMark> marks;
    ReportHistogram histogram;
};

struct ReportRequest {
    std::string head;  // first bytes in hex
    size_t count = 0;
    size_t answered = 0;
    double median_ms = 0;
    double p99_ms = 0;
    double max_ms = 0;
    size_t failures = 0;  // refused, never answered, or answered with 0xFF
};

struct ReportDamaged {
    size_t line = 0;
    std::string text;
};

struct ReportModel {
    std::string source_file;
    std::vector<std::pair<std::string, std::string>> header;  // label, value
    std::string summary_text;                                 // as `plctrace summary` prints it
    double t0_ms = 0;
    double t1_ms = 1;
    double wall0_ms = -1;  // local time of day at t0, in ms; < 0 when the trace has none
    std::vector<ReportLane> lanes;
    ReportHistogram overall;
    std::vector<ReportRequest> requests;
    std::vector<ReportDamaged> damaged;
    size_t damaged_total = 0;
};

// Timeline plot width in SVG units; a lane with more items than the limit is
// drawn as one bin per unit (a pixel column at 1:1) instead of item by item.
const int kTimelineWidth = 1200;
const size_t kItemLimit = 3000;

// `prefix_bytes`: distinct requests by this many first bytes, as in the summary.
ReportModel Build_Report_Model(const trace::Session& session, const std::string& source_file,
                               size_t prefix_bytes);
void Render_Report(const ReportModel& model, std::ostream& out);

// Text safe inside HTML elements and quoted attributes.
std::string Html_Escape(const std::string& text);

}  // namespace plctrace
