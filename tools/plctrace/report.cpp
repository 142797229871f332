// The report page: header, timeline, histograms, request table, damaged
// lines. Everything is inline; the page loads nothing.
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "report_assets.h"
#include "text.h"

namespace plctrace {
namespace {

// In the units of the lanes' SVG, which are also pixels vertically, since the drawing is given the
// same height as its viewBox.
const int kLaneHeight = 22;
const int kLaneGap = 6;
const int kHistogramBins = 30;
// A spread wider than this (max over the smallest non-zero round trip) is
// drawn on a log scale: otherwise the bulk sits in one bar.
const double kLogSpread = 50.0;

// These names go into the class attribute of the marks and are also written out in the legend, so
// a renamed one has to change in both places and in the styles.
const char* Mark_Class(MarkKind kind) {
    switch (kind) {
        case MarkKind::Resend: return "resend";
        case MarkKind::Timeout: return "timeout";
        case MarkKind::Refusal: return "refusal";
        case MarkKind::Ff: return "ff";
    }
    return "";
}

// Also the drawing order when marks are gathered per column: a later kind is painted over an
// earlier one.
const MarkKind kMarkKinds[] = {MarkKind::Resend, MarkKind::Timeout, MarkKind::Refusal, MarkKind::Ff};

// Marks sit in the lane at heights of their own so that a resend and the
// wait that ran out just before it both show: resends above, waits without
// answer and 0xFF answers below, refusals across.
std::pair<double, double> Mark_Extent(MarkKind kind) {
    switch (kind) {
        case MarkKind::Resend: return {0, 0.55};
        case MarkKind::Timeout: return {0.45, 1};
        case MarkKind::Refusal: return {0, 1};
        case MarkKind::Ff: return {0.45, 1};
    }
    return {0, 1};
}

// Maps trace time to SVG units. Over a span of 5000 ms drawn 1000 units wide, per_unit would be 5,
// and a moment 250 ms after t0 would land at 50.
struct Scale {
    double t0;
    double per_unit;  // ms per SVG unit
    double X(double ms) const { return (ms - t0) / per_unit; }
};

// Clamped at both ends: the very last moment of the trace falls exactly on kTimelineWidth, one
// past the last column, and the result is used as an index.
int Column(const Scale& scale, double ms) {
    int c = static_cast<int>(std::floor(scale.X(ms)));
    return std::min(std::max(c, 0), kTimelineWidth - 1);
}

// `count` is 1 for a mark drawn by itself, or the number of marks of this kind that one column
// stands for.
void Write_Mark_Line(std::ostream& out, MarkKind kind, double x, double lane_top, size_t count) {
    std::pair<double, double> extent = Mark_Extent(kind);
    out << "<line class=\"mark " << Mark_Class(kind) << "\" data-count=\"" << count << "\" x1=\""
        << Number(x) << "\" x2=\"" << Number(x) << "\" y1=\"" << Number(lane_top + extent.first * kLaneHeight)
        << "\" y2=\"" << Number(lane_top + extent.second * kLaneHeight) << "\"/>";
}

// Draws each exchange by itself, a rectangle for its duration and a line for its start. Used for
// lanes of at most kItemLimit exchanges, as the page grows with each one.
void Write_Lane_Items(std::ostream& out, const ReportLane& lane, const Scale& scale, double top) {
    for (const ReportSpan& span : lane.spans) {
        double x = scale.X(span.start_ms);
        // An end before the start would give a negative width, which SVG does not allow.
        double w = std::max(scale.X(span.end_ms) - x, 0.0);
        const char* kind = !span.answered ? "unanswered" : span.ff ? "answered ff" : "answered";
        out << "<rect class=\"exchange " << kind << "\" data-start=\"" << Number(span.start_ms)
            << "\" data-end=\"" << Number(span.end_ms) << "\" x=\"" << Number(x) << "\" y=\""
            << top + 2 << "\" width=\"" << Number(w) << "\" height=\"" << kLaneHeight - 4
            << "\"><title>" << Html_Escape(span.title) << "</title></rect>";
        // A pixel wide at any zoom: an answer within the trace's resolution
        // (0 ms in the simulator's) still shows.
        out << "<line class=\"send " << kind << "\" x1=\"" << Number(x) << "\" x2=\"" << Number(x)
            << "\" y1=\"" << top + 2 << "\" y2=\"" << top + kLaneHeight - 2 << "\"/>";
    }
}

// One bin per column: how many exchanges began there (data-count) and how
// much of the column the port was busy (the shade).
void Write_Lane_Bins(std::ostream& out, const ReportLane& lane, const Scale& scale, double top) {
    // Four arrays over the columns are filled in one pass over the spans and drawn in a second, so
    // the output is bounded by kTimelineWidth however many exchanges there are.
    std::vector<size_t> starts(kTimelineWidth, 0);
    std::vector<double> busy(kTimelineWidth + 1, 0.0);
    std::vector<double> full(kTimelineWidth + 1, 0.0);  // difference array of whole columns
    std::vector<char> unanswered(kTimelineWidth, 0);
    for (const ReportSpan& span : lane.spans) {
        // Both ends are clamped to the plot, and b is never less than a, so the shares added below
        // cannot be negative and cb cannot come before ca.
        double a = std::min(std::max(scale.X(span.start_ms), 0.0), double(kTimelineWidth));
        double b = std::min(std::max(scale.X(span.end_ms), a), double(kTimelineWidth));
        int ca = Column(scale, span.start_ms);
        int cb = std::min(static_cast<int>(std::floor(b)), kTimelineWidth - 1);
        starts[ca] += 1;
        if (!span.answered) unanswered[ca] = 1;
        // A span from 2.25 to 5.5 adds 0.75 to column 2 and 0.5 to column 5. Columns 3 and 4 are
        // covered whole, noted as +1 at 3 and -1 at 5.
        if (ca == cb) {
            busy[ca] += b - a;
        } else {
            busy[ca] += ca + 1 - a;
            busy[cb] += b - cb;
            full[ca + 1] += 1;
            full[cb] -= 1;
        }
    }
    double running = 0;
    for (int c = 0; c < kTimelineWidth; ++c) {
        // The running sum turns the noted differences back into the number of spans that cover the
        // column whole, so a long span costs no more than a short one.
        running += full[c];
        // Spans that overlap in one column could add up to more than its width.
        double fraction = std::min(busy[c] + running, 1.0);
        // A column in which an exchange began is drawn even if its busy time is 0, as with answers
        // in 0 ms; the opacity then starts at 0.2 and stays visible. Half busy gives 0.6.
        if (starts[c] == 0 && fraction <= 0) continue;
        out << "<rect class=\"bin" << (unanswered[c] ? " unanswered" : "") << "\" data-count=\""
            << starts[c] << "\" x=\"" << c << "\" y=\"" << top + 2
            << "\" width=\"1\" height=\"" << kLaneHeight - 4 << "\" fill-opacity=\""
            << Number(0.2 + 0.8 * fraction, 2) << "\"/>";
    }
}

void Write_Marks(std::ostream& out, const ReportLane& lane, const Scale& scale, double top) {
    // Judged by the number of marks, not of exchanges, so a lane can show its exchanges as bins
    // and its few marks one by one.
    if (lane.marks.size() <= kItemLimit) {
        for (const ReportMark& mark : lane.marks) {
            Write_Mark_Line(out, mark.kind, scale.X(mark.time_ms), top, 1);
        }
        return;
    }
    // Each kind is counted apart, so a column with both a resend and a refusal gets a line for
    // each, drawn at the column's middle.
    for (MarkKind kind : kMarkKinds) {
        std::vector<size_t> counts(kTimelineWidth, 0);
        for (const ReportMark& mark : lane.marks) {
            if (mark.kind == kind) counts[Column(scale, mark.time_ms)] += 1;
        }
        for (int c = 0; c < kTimelineWidth; ++c) {
            if (counts[c] != 0) Write_Mark_Line(out, kind, c + 0.5, top, counts[c]);
        }
    }
}

void Write_Timeline(std::ostream& out, const ReportModel& model) {
    // At least 1 ms, so that a trace with a single moment does not make per_unit 0 and divide by
    // it.
    double span = std::max(model.t1_ms - model.t0_ms, 1.0);
    Scale scale{model.t0_ms, span / kTimelineWidth};
    // One gap above each lane and one below the last: three lanes make 3 * 28 + 6 = 90.
    int height = static_cast<int>(model.lanes.size()) * (kLaneHeight + kLaneGap) + kLaneGap;
    out << "<section id=\"timeline\"><h2>Timeline</h2>\n"
        << "<p class=\"controls\"><button type=\"button\" data-zoom=\"in\">Zoom in</button> "
           "<button type=\"button\" data-zoom=\"out\">Zoom out</button> "
           "<button type=\"button\" data-zoom=\"reset\">Whole trace</button> "
           "<span class=\"hint\">wheel to zoom, drag to move</span> <span id=\"view\"></span></p>\n"
        << "<p class=\"legend\"><span class=\"key answered\"></span>answered "
           "<span class=\"key unanswered\"></span>never answered "
           "<span class=\"key ff\"></span>0xFF answer "
           "<span class=\"tick resend\"></span>resend <span class=\"tick timeout\"></span>wait "
           "without answer <span class=\"tick refusal\"></span>refused <span class=\"tick ff\"></span>"
           "0xFF</p>\n";
    // The labels are HTML beside the drawing, so they are not stretched with it. To stay level
    // with the lanes, the padding must equal the axis's height of 28, and each label repeats the
    // lane height and gap.
    out << "<div class=\"tl\"><div class=\"labels\" style=\"padding-top:28px\">";
    for (const ReportLane& lane : model.lanes) {
        out << "<div class=\"label\" style=\"height:" << kLaneHeight << "px;margin-top:" << kLaneGap
            << "px\">port " << lane.port << "</div>";
    }
    out << "</div><div class=\"plot\">";
    out << "<svg id=\"axis\" height=\"28\" width=\"100%\"></svg>";
    // Without a kept aspect ratio the drawing stretches across the page while its height stays
    // put. data-t1 is t0 plus the widened span, not t1_ms, so it agrees with the scale the lanes
    // are drawn on.
    out << "<svg id=\"lanes\" data-t0=\"" << Number(model.t0_ms) << "\" data-t1=\""
        << Number(model.t0_ms + span) << "\" data-wall0=\"" << Number(model.wall0_ms)
        << "\" viewBox=\"0 0 " << kTimelineWidth << " " << height
        << "\" preserveAspectRatio=\"none\" width=\"100%\" height=\"" << height << "\">";
    for (size_t i = 0; i < model.lanes.size(); ++i) {
        const ReportLane& lane = model.lanes[i];
        // The first lane starts at 6 and the second at 34, matching the labels.
        double top = kLaneGap + static_cast<double>(i) * (kLaneHeight + kLaneGap);
        bool binned = lane.spans.size() > kItemLimit;
        out << "\n<g class=\"lane\" data-port=\"" << lane.port << "\" data-exchanges=\""
            << lane.spans.size() << "\" data-drawn=\"" << (binned ? "bins" : "items") << "\">"
            << "<rect class=\"track\" x=\"0\" y=\"" << top << "\" width=\"" << kTimelineWidth
            << "\" height=\"" << kLaneHeight << "\"/>";
        if (binned) {
            Write_Lane_Bins(out, lane, scale, top);
        } else {
            Write_Lane_Items(out, lane, scale, top);
        }
        Write_Marks(out, lane, scale, top);
        out << "</g>";
    }
    out << "\n</svg></div></div></section>\n";
}

// Draws one figure of round trips, either for all ports, with `port` equal to "all", or for one
// port number. Values are counted into equal bins on a linear or a logarithmic axis; the ticks and
// the two marker lines then use the same `position`.
void Write_Histogram(std::ostream& out, const ReportHistogram& histogram, const std::string& port,
                     int width, int height) {
    const std::vector<double>& values = histogram.round_trips_ms;
    out << "<figure class=\"hist\"><figcaption>" << (port == "all" ? "all ports" : "port " + port)
        << ": " << values.size() << " answered";
    // Leaves before the minimum and maximum are taken, which do not exist for an empty list.
    if (values.empty()) {
        out << "</figcaption></figure>\n";
        return;
    }
    double lo = *std::min_element(values.begin(), values.end());
    double hi = *std::max_element(values.begin(), values.end());
    // The smallest round trip above 0, since 0 has no logarithm. It stays 0 only if all values are
    // 0.
    double smallest = hi;
    for (double v : values) {
        if (v > 0 && v < smallest) smallest = v;
    }
    // The first test also guards the division. With 0.2 and 12 ms the ratio is 60 and the scale is
    // logarithmic; with 0.4 and 12 it is 30 and stays linear.
    bool log = smallest > 0 && hi / smallest > kLogSpread;
    // Bin edges in the drawn scale.
    double a = log ? std::log10(smallest) : lo;
    double b = log ? std::log10(hi) : hi;
    // If all round trips are equal the axis would have no width and `position` would divide by
    // zero; 3 ms alone is drawn on an axis from 3 to 4.
    if (b - a < 1e-9) b = a + (log ? 0.1 : 1.0);
    // Gives the place on the axis as a fraction, 0 at the left end and 1 at the right. On the log
    // scale a value of 0 is treated as the smallest one and so lands in the first bin.
    auto position = [&](double v) {
        double s = log ? std::log10(std::max(v, smallest)) : v;
        return (s - a) / (b - a);
    };
    std::vector<size_t> counts(kHistogramBins, 0);
    for (double v : values) {
        int k = static_cast<int>(position(v) * kHistogramBins);
        // The largest value has position 1 and would get index 30; the clamp puts it in the last
        // bin, 29.
        counts[std::min(std::max(k, 0), kHistogramBins - 1)] += 1;
    }
    size_t top = *std::max_element(counts.begin(), counts.end());
    out << ", median " << Html_Escape(Short_Ms(histogram.median_ms)) << ", p99 "
        << Html_Escape(Short_Ms(histogram.p99_ms)) << (log ? ", log scale" : "") << "</figcaption>";
    // Room for the count labels on the left and the tick labels below. The wide figure of 720 by
    // 200 leaves a plot of 678 by 168.
    const int left = 34, bottom = 18, plot_w = width - left - 8, plot_h = height - bottom - 14;
    out << "<svg class=\"histogram\" data-port=\"" << port << "\" data-scale=\""
        << (log ? "log" : "linear") << "\" data-total=\"" << values.size() << "\" width=\"" << width
        << "\" height=\"" << height << "\" viewBox=\"0 0 " << width << " " << height << "\">";
    double bin_w = double(plot_w) / kHistogramBins;
    for (int k = 0; k < kHistogramBins; ++k) {
        // The edges are even in the drawn scale and are turned back into ms for the tooltip and
        // the data attributes.
        double from = a + (b - a) * k / kHistogramBins;
        double to = a + (b - a) * (k + 1) / kHistogramBins;
        if (log) {
            from = std::pow(10.0, from);
            to = std::pow(10.0, to);
        }
        // The fullest bin takes the whole height. As y grows downward in SVG, the bar's top is the
        // base line minus this height.
        double h = top == 0 ? 0 : double(plot_h) * double(counts[k]) / double(top);
        out << "<rect class=\"bin\" data-count=\"" << counts[k] << "\" data-from=\"" << Number(from)
            << "\" data-to=\"" << Number(to) << "\" x=\"" << Number(left + k * bin_w) << "\" y=\""
            << Number(14 + plot_h - h) << "\" width=\"" << Number(std::max(bin_w - 1, 0.5))
            << "\" height=\"" << Number(h) << "\"><title>" << counts[k] << " in "
            << Html_Escape(Short_Ms(from)) << " to " << Html_Escape(Short_Ms(to)) << "</title></rect>";
    }
    // axes: count at the top left, round trips along the bottom
    out << "<text class=\"axis\" x=\"" << left - 4 << "\" y=\"20\" text-anchor=\"end\">" << top
        << "</text><text class=\"axis\" x=\"" << left - 4 << "\" y=\"" << 14 + plot_h
        << "\" text-anchor=\"end\">0</text>";
    out << "<line class=\"base\" x1=\"" << left << "\" x2=\"" << left + plot_w << "\" y1=\""
        << 14 + plot_h << "\" y2=\"" << 14 + plot_h << "\"/>";
    std::vector<double> ticks;
    if (log) {
        // One tick per power of ten inside the axis: from 0.2 to 12 ms that gives 1 and 10.
        for (double d = std::ceil(a); d <= b + 1e-9; d += 1) ticks.push_back(std::pow(10.0, d));
        // From 1.1 to 90 ms only 10 lies inside, too little to read a scale from, so the two ends
        // are labelled instead.
        if (ticks.size() < 2) ticks = {smallest, hi};
    } else {
        // Aims at about four steps, rounded up to 1, 2, 5 or 10 times a power of ten. From 2 to 12
        // ms raw is 2.5, the step becomes 5, and the ticks are 5 and 10.
        double raw = (b - a) / 4, power = std::pow(10.0, std::floor(std::log10(raw)));
        double step = (raw / power <= 1 ? 1 : raw / power <= 2 ? 2 : raw / power <= 5 ? 5 : 10) * power;
        // The small allowance keeps a last tick that rounding has pushed just past the end.
        for (double t = std::ceil(a / step) * step; t <= b + step * 1e-6; t += step) ticks.push_back(t);
    }
    for (double t : ticks) {
        double x = left + position(t) * plot_w;
        const char* anchor = x > width - 24 ? "end" : "middle";  // the last one stays on the plot
        out << "<text class=\"axis\" x=\"" << Number(x, 1) << "\" y=\"" << height - 4
            << "\" text-anchor=\"" << anchor << "\">" << Html_Escape(Short_Ms(t)) << "</text>";
    }
    const std::pair<const char*, double> lines[] = {{"median", histogram.median_ms},
                                                    {"p99", histogram.p99_ms}};
    for (const auto& line : lines) {
        // Clamped so that the line stays inside the plot whatever the figure is.
        double x = left + std::min(std::max(position(line.second), 0.0), 1.0) * plot_w;
        // The two labels sit at different heights, 10 and 22, so they stay readable when median
        // and p99 are close. A label within 40 units of the right edge is written to the left of
        // its line.
        out << "<line class=\"" << line.first << "\" data-value=\"" << Number(line.second)
            << "\" x1=\"" << Number(x, 1) << "\" x2=\"" << Number(x, 1) << "\" y1=\"10\" y2=\""
            << 14 + plot_h << "\"/><text class=\"" << line.first << "\" x=\""
            << Number(x > left + plot_w - 40 ? x - 2 : x + 2, 1) << "\" y=\"" << (line.first[0] == 'm' ? 10 : 22)
            << "\" text-anchor=\"" << (x > left + plot_w - 40 ? "end" : "start") << "\">" << line.first
            << "</text>";
    }
    out << "</svg></figure>\n";
}

// Each cell carries its bare value in data-v beside the formatted text, because a time shown with
// a unit does not sort as a number.
void Write_Requests(std::ostream& out, const ReportModel& model) {
    out << "<section id=\"requests\"><h2>Requests</h2>\n<table class=\"sortable\"><thead><tr>"
           "<th data-type=\"text\">request (first bytes)</th><th data-type=\"num\">count</th>"
           "<th data-type=\"num\">median</th><th data-type=\"num\">p99</th>"
           "<th data-type=\"num\">max</th><th data-type=\"num\">failures</th></tr></thead><tbody>\n";
    for (const ReportRequest& r : model.requests) {
        out << "<tr><td data-v=\"" << Html_Escape(r.head) << "\"><code>" << Html_Escape(r.head)
            << "</code></td><td data-v=\"" << r.count << "\">" << r.count << "</td>";
        const double figures[] = {r.median_ms, r.p99_ms, r.max_ms};
        for (double f : figures) {
            // With no answer there is no time to show; -1 places the dash below each real round
            // trip, 0 included, when sorted by number.
            if (r.answered == 0) {
                out << "<td data-v=\"-1\">-</td>";
            } else {
                out << "<td data-v=\"" << Number(f) << "\">" << Html_Escape(Short_Ms(f)) << "</td>";
            }
        }
        out << "<td data-v=\"" << r.failures << "\">" << r.failures << "</td></tr>\n";
    }
    out << "</tbody></table></section>\n";
}

void Write_Damaged(std::ostream& out, const ReportModel& model) {
    out << "<section id=\"damaged\" data-total=\"" << model.damaged_total
        << "\"><h2>Damaged lines</h2>\n";
    if (model.damaged_total == 0) {
        out << "<p>None: the reader understood every line.</p></section>\n";
        return;
    }
    out << "<p>" << model.damaged_total << " line" << (model.damaged_total == 1 ? "" : "s")
        << " the reader skipped";
    // The model may hold fewer lines than were damaged, so the total is kept apart from the list
    // and the page says when the list is only the beginning.
    if (model.damaged.size() < model.damaged_total) {
        out << " (the first " << model.damaged.size() << " shown)";
    }
    out << ".</p><table><thead><tr><th>line</th><th>text</th></tr></thead><tbody>\n";
    for (const ReportDamaged& d : model.damaged) {
        out << "<tr><td class=\"line\">" << d.line << "</td><td><code>" << Html_Escape(d.text)
            << "</code></td></tr>\n";
    }
    out << "</tbody></table></section>\n";
}

}  // namespace

// Fit for element text and for quoted attribute values, as both kinds of quote are replaced. Each
// input character is looked at once, so an ampersand it produces is not escaped again. Text that
// is already escaped would be.
std::string Html_Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // Through unsigned char, because bytes of 0x80 and above may be negative as plain char
            // and would then count as control bytes, which would destroy UTF-8 text. Tab and
            // newline are kept.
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

// Writes the page from top to bottom straight to `out` and leaves checking the stream to the
// caller. The policy has to allow inline style and script, since both are embedded here. They go
// in unescaped and are read as C strings, so each array must end in a zero byte and must not
// contain its own closing tag.
void Render_Report(const ReportModel& model, std::ostream& out) {
    // No external resource can load: the policy forbids it, and there is none.
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">\n"
        << "<title>plctrace report: " << Html_Escape(model.source_file) << "</title>\n<style>"
        << reinterpret_cast<const char*>(kReportStyle) << "</style></head><body>\n";
    out << "<header><h1>plctrace report: <code>" << Html_Escape(model.source_file)
        << "</code></h1>\n<dl class=\"session\">";
    for (const auto& row : model.header) {
        out << "<dt>" << Html_Escape(row.first) << "</dt><dd>" << Html_Escape(row.second) << "</dd>";
    }
    out << "</dl>\n<details open><summary>Summary</summary><pre class=\"summary\">"
        << Html_Escape(model.summary_text) << "</pre></details></header>\n";
    Write_Timeline(out, model);
    out << "<section id=\"histograms\"><h2>Round trips</h2>\n<div class=\"hists overall\">";
    Write_Histogram(out, model.overall, "all", 720, 200);
    out << "</div>\n<div class=\"hists ports\">";
    // One small figure per lane, in the order of the timeline, so a port without answers still
    // shows its caption.
    for (const ReportLane& lane : model.lanes) {
        Write_Histogram(out, lane.histogram, std::to_string(lane.port), 340, 130);
    }
    out << "</div></section>\n";
    Write_Requests(out, model);
    Write_Damaged(out, model);
    // Placed last so that the elements above already exist when the script runs.
    out << "<script>" << reinterpret_cast<const char*>(kReportScript) << "</script>\n</body></html>\n";
}

}  // namespace plctrace
