// plctrace report without a browser: the command's exit status, what the
// page is built from, and that nothing from the trace becomes markup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "report.h"
#include "run_plctrace.h"
#include "summary_text.h"
#include "trace/read.h"
#include "trace/summary.h"

namespace {

// A file name of this run's own; the file is written afresh or removed.
std::string Path(const std::string& name) {
    return "/tmp/plctrace_report_" + std::to_string(getpid()) + "_" + name;
}

std::string Write(const std::string& name, const std::string& text) {
    std::string path = Path(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Two simulator runs in one file (the clock starts again), a dropped answer
// resent and then answered, a request never answered, a refused send.
const char kTwoRuns[] =
    "[     0 ms] plcsim: loaded; configuration /x/plcsim.conf\n"
    "[     0 ms] Drv_Open name=\"HSL\" mode=1 ports=16 -> 0\n"
    "[     0 ms] Drv_Open_Port address=20 00 FE 00 00 00 -> 0 port=1\n"
    "[     1 ms] Drv_Send port=1 count=2 data=36 06 -> 0 (answer 1 dropped, line 5)\n"
    "[     6 ms] Drv_Poll port=1 -> 1\n"
    "[    31 ms] Drv_Send port=1 count=2 data=36 06 -> 0\n"
    "[    41 ms] Drv_Poll port=1 -> 0\n"
    "[    41 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=4 data=66 06 00 2A\n"
    "[    50 ms] Drv_Send port=1 count=1 data=38 -> 0\n"
    "[    55 ms] Drv_Poll port=1 -> 1\n"
    "[    90 ms] Drv_Release_Port port=1 -> 0\n"
    "[     0 ms] plcsim: loaded; configuration /x/plcsim.conf\n"
    "[     0 ms] Drv_Open name=\"HSL\" mode=1 ports=16 -> 0\n"
    "[     0 ms] Drv_Open_Port address=20 00 FE 00 00 00 -> 0 port=2\n"
    "[     2 ms] Drv_Send port=2 count=1 data=37 -> 5 (refused: line 3)\n"
    "[     3 ms] Drv_Send port=2 count=1 data=37 -> 0\n"
    "[     9 ms] Drv_Poll port=2 -> 0\n"
    "[     9 ms] Drv_Fetch port=2 address=20 00 FE 00 00 00 -> 0 count=2 data=FF 01\n";

TEST(Report, Command) {
    std::string trace = Write("two_runs.txt", kTwoRuns);
    std::string empty = Write("empty.txt", "garbage\n");
    std::string out = Path("out.html");
    struct {
        std::vector<std::string> args;
        int status;
        std::string text;  // in stdout or stderr
    } cases[] = {
        {{"report"}, 2, "report needs a trace file"},
        {{"report", "--frob", trace}, 2, "unknown option \"--frob\""},
        {{"report", "--prefix", "0", trace}, 2, "bad --prefix \"0\""},
        {{"report", trace, trace}, 2, "one file only"},
        {{"report", "/nonexistent/trace.txt"}, 2, "cannot read the file"},
        {{"report", empty, "-o", out}, 1, "holds no driver call"},
        {{"report", trace, "-o", "/nonexistent/dir/report.html"}, 1, "cannot write /nonexistent/dir/report.html"},
        {{"report", trace, "-o", out}, 0, "-> " + out},
    };
    for (const auto& c : cases) {
        remove(out.c_str());
        Ran r = Plctrace(c.args);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
        // a report only when the command says it made one
        EXPECT_EQ(Read(out).empty(), c.status != 0);
    }
    // without -o: beside the trace
    remove((trace + ".html").c_str());
    EXPECT_EQ(Plctrace({"report", trace}).status, 0);
    EXPECT_NE(Read(trace + ".html").find("<!DOCTYPE html>"), std::string::npos);
    for (const std::string& p : {trace, empty, out, trace + ".html"}) remove(p.c_str());
}

// The lanes, marks and histograms are the reader's exchanges; the runs are
// laid one after the other on one time axis.
TEST(Report, ModelFollowsTheReader) {
    trace::Session session = trace::Parse_Trace(kTwoRuns);
    plctrace::ReportModel model = plctrace::Build_Report_Model(session, "two_runs.txt", 2);
    ASSERT_EQ(model.lanes.size(), 2u);
    const plctrace::ReportLane& one = model.lanes[0];
    const plctrace::ReportLane& two = model.lanes[1];
    EXPECT_EQ(one.port, 1);
    EXPECT_EQ(two.port, 2);
    ASSERT_EQ(one.spans.size(), 2u);
    EXPECT_TRUE(one.spans[0].answered);
    EXPECT_DOUBLE_EQ(one.spans[0].end_ms - one.spans[0].start_ms, 40);
    EXPECT_FALSE(one.spans[1].answered);
    auto marks = [](const plctrace::ReportLane& lane, plctrace::MarkKind kind) {
        std::vector<double> at;
        for (const auto& m : lane.marks) {
            if (m.kind == kind) at.push_back(m.time_ms);
        }
        return at;
    };
    // the resend at 31 ms after the wait that ran out there; the request never
    // answered ran out when the port was released
    EXPECT_EQ(marks(one, plctrace::MarkKind::Resend), std::vector<double>({31}));
    EXPECT_EQ(marks(one, plctrace::MarkKind::Timeout), std::vector<double>({31, 90}));
    ASSERT_EQ(two.spans.size(), 1u);
    EXPECT_TRUE(two.spans[0].ff);
    // the second run starts after the first has ended
    EXPECT_GT(two.spans[0].start_ms, 90);
    EXPECT_EQ(marks(two, plctrace::MarkKind::Refusal).size(), 1u);
    EXPECT_EQ(marks(two, plctrace::MarkKind::Ff).size(), 1u);
    EXPECT_GT(marks(two, plctrace::MarkKind::Refusal)[0], 90);

    trace::Summary summary = trace::Summarize(session);
    EXPECT_EQ(model.overall.round_trips_ms.size(), static_cast<size_t>(summary.overall.answered));
    EXPECT_EQ(model.overall.median_ms, summary.overall.round_trip.median);
    EXPECT_EQ(model.overall.p99_ms, summary.overall.round_trip.p99);
    EXPECT_EQ(model.summary_text, plctrace::Summary_Text(session, summary));

    // per request: exchanges, and failures (never answered, 0xFF, refused)
    ASSERT_EQ(model.requests.size(), 3u);
    for (const auto& r : model.requests) {
        if (r.head == "36 06") {
            EXPECT_EQ(r.count, 1u);
            EXPECT_EQ(r.failures, 0u);
            EXPECT_DOUBLE_EQ(r.max_ms, 40);
        } else if (r.head == "37") {
            EXPECT_EQ(r.count, 1u);
            EXPECT_EQ(r.failures, 2u);
        } else {
            EXPECT_EQ(r.head, "38");
            EXPECT_EQ(r.answered, 0u);
            EXPECT_EQ(r.failures, 1u);
        }
    }
}

// Text from the trace lands in the page as text, wherever it lands.
TEST(Report, TraceTextIsEscaped) {
    const std::string hostile = "<script>x()</script>\"'&";
    EXPECT_EQ(plctrace::Html_Escape(hostile), "&lt;script&gt;x()&lt;/script&gt;&quot;&#39;&amp;");
    std::string text =
        "# plctap 1.0.0 driver=\"C:\\\\<b>d.dll\" driver_version=\"<i>\" process=\"\\\"><script>p()</script>\" "
        "pid=1 started=\"2026-12-23 21:00:00.000\"\n"
        "2026-12-23 21:00:00.001 [     1.000 ms] thread=5 Drv_Open name=\"<svg onload=q()>\" mode=1 ports=16 -> 0 (3 us)\n"
        "<img src=x onerror=r()>\n";
    std::string trace = Write("hostile.txt", text);
    std::string out = Path("hostile.html");
    remove(out.c_str());
    ASSERT_EQ(Plctrace({"report", trace, "-o", out}).status, 0);
    std::string page = Read(out);
    EXPECT_EQ(Count(page, "<script"), 1u);  // the page's own
    for (const char* raw : {"<b>", "<i>", "<svg onload", "<img"}) {
        EXPECT_EQ(page.find(raw), std::string::npos) << raw;
    }
    EXPECT_NE(page.find("&lt;img src=x onerror=r()&gt;"), std::string::npos);  // the damaged line, shown
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
    remove(trace.c_str());
    remove(out.c_str());
}

// A lane with more exchanges than are worth drawing one by one becomes bins
// that still count every exchange and every mark.
TEST(Report, ManyExchangesAreBinned) {
    plctrace::ReportModel model;
    model.source_file = "many";
    model.t0_ms = 0;
    model.t1_ms = 100000;
    plctrace::ReportLane lane;
    lane.port = 3;
    const size_t n = plctrace::kItemLimit * 4;
    for (size_t i = 0; i < n; ++i) {
        double t = 100000.0 * static_cast<double>(i) / static_cast<double>(n);
        lane.spans.push_back({t, t + 5, i % 50 != 0, false, "x"});
        lane.marks.push_back({t + 5, i % 50 == 0 ? plctrace::MarkKind::Timeout : plctrace::MarkKind::Resend});
        lane.histogram.round_trips_ms.push_back(5);
    }
    model.lanes.push_back(lane);
    std::ostringstream out;
    plctrace::Render_Report(model, out);
    std::string page = out.str();
    page = page.substr(0, page.find("id=\"histograms\""));  // the timeline
    EXPECT_EQ(Count(page, "class=\"exchange"), 0u);
    EXPECT_LE(Count(page, "<rect class=\"bin"), static_cast<size_t>(plctrace::kTimelineWidth) + 30);
    auto total = [&](const std::string& prefix) {
        size_t sum = 0;
        for (size_t at = page.find(prefix); at != std::string::npos; at = page.find(prefix, at + 1)) {
            size_t count = page.find("data-count=\"", at) + 12;
            sum += std::stoul(page.substr(count));
        }
        return sum;
    };
    EXPECT_EQ(total("<rect class=\"bin"), n);
    EXPECT_EQ(total("class=\"mark resend\""), n - n / 50);
    EXPECT_EQ(total("class=\"mark timeout\""), n / 50);
    EXPECT_LT(page.size(), 300000u);
}

}  // namespace
