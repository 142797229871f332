// plctrace report without a browser: the command's exit status, the page's
// data as the host's results give it, that nothing from the trace becomes
// markup, and that the page's size stays bounded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "report_data.h"
#include "run_plctrace.h"

namespace {

// A file name of this run's own; the file is written afresh or removed.
std::string Path(const std::string& name) { return "/tmp/plctrace_report_" + std::to_string(getpid()) + "_" + name; }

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
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The array `key` of the page's records, as written.
std::string Column(const std::string& page, const std::string& key) {
    size_t at = page.find("\"" + key + "\":[", page.find("\"ex\":{"));
    if (at == std::string::npos) {
        return "?";
    }
    at += key.size() + 4;
    return page.substr(at, page.find(']', at) - at);
}

// Two simulator runs in one file (the clock starts again): on the HSL
// driver a dropped answer resent and answered, then a request never
// answered (103) and the port released; on the plain driver a refused send
// (6) and an answer beginning with 0xFF (146).
const char kTwoRuns[] =
    "[     0 ms] plcsim: loaded; configuration /x/plcsim.conf\n"
    "[     0 ms] Drv_Open name=\"HSL\" mode=1 ports=16 -> 0\n"
    "[     0 ms] Drv_Open_Port address=20 00 FE 00 00 00 -> 0 port=1\n"
    "[     1 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1\n"
    "[     1 ms] Drv_Check port=1 -> 0\n"
    "[     1 ms] Drv_Send port=1 count=2 data=36 06 -> 0 (answer 1 dropped, line 5)\n"
    "[     6 ms] Drv_Poll port=1 -> 1\n"
    "[    31 ms] Drv_Poll port=1 -> 1\n"
    "[    31 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1\n"
    "[    31 ms] Drv_Check port=1 -> 0\n"
    "[    31 ms] Drv_Send port=1 count=2 data=36 06 -> 0\n"
    "[    41 ms] Drv_Poll port=1 -> 0\n"
    "[    41 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=4 data=66 06 00 2A\n"
    "[    50 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1\n"
    "[    50 ms] Drv_Check port=1 -> 0\n"
    "[    50 ms] Drv_Send port=1 count=1 data=38 -> 0\n"
    "[    55 ms] Drv_Poll port=1 -> 1\n"
    "[    65 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1\n"
    "[    65 ms] Drv_Check port=1 -> 0\n"
    "[    65 ms] Drv_Send port=1 count=1 data=38 -> 0\n"
    "[    70 ms] Drv_Poll port=1 -> 1\n"
    "[    90 ms] Drv_Release_Port port=1 -> 0\n"
    "[     0 ms] plcsim: loaded; configuration /x/plcsim.conf\n"
    "[     0 ms] Drv_Open name=\"COM1\" mode=1 ports=16 -> 0\n"
    "[     0 ms] Drv_Open_Port address=20 00 FE 00 00 00 -> 0 port=2\n"
    "[     2 ms] Drv_Fetch port=2 address=20 00 FE 00 00 00 -> 1\n"
    "[     2 ms] Drv_Check port=2 -> 0\n"
    "[     2 ms] Drv_Send port=2 count=1 data=37 -> 5 (refused: line 3)\n"
    "[     3 ms] Drv_Fetch port=2 address=20 00 FE 00 00 00 -> 1\n"
    "[     3 ms] Drv_Check port=2 -> 0\n"
    "[     3 ms] Drv_Send port=2 count=1 data=37 -> 0\n"
    "[     9 ms] Drv_Poll port=2 -> 0\n"
    "[     9 ms] Drv_Fetch port=2 address=20 00 FE 00 00 00 -> 0 count=2 data=FF 01\n"
    "[    10 ms] Drv_Release_Port port=2 -> 0\n";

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
        {{"report", "--from", "21:00:00", trace, "-o", out}, 2, "the trace has none"},
        {{"report", "--to", "soon", trace, "-o", out}, 2, "\"soon\" is neither"},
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
    // --help, of the command as of the program
    Ran help = Plctrace({"report", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: plctrace summary"), std::string::npos);
    for (const std::string& p : {trace, empty, out, trace + ".html"}) {
        remove(p.c_str());
    }
}

// The page's records are the host's results, the second run after the
// first on one axis; --from and --to keep the part between.
TEST(Report, RecordsAreWhatTheHostGot) {
    std::string trace = Write("records.txt", kTwoRuns);
    std::string out = Path("records.html");
    ASSERT_EQ(Plctrace({"report", trace, "-o", out}).status, 0);
    std::string page = Read(out);
    EXPECT_NE(page.find("\"ports\":[1,2]"), std::string::npos);
    // answered after a resend, 103 after a resend, refused send, 0xFF
    EXPECT_EQ(Column(page, "c"), "0,103,6,146");
    EXPECT_EQ(Column(page, "p"), "1,1,2,2");
    EXPECT_EQ(Column(page, "f"), "1025,1025,64,0");  // resent (tried and sent) twice, the send failed
    EXPECT_EQ(Column(page, "cl"), "4,1,3,5");        // ok, timeout, refused, ff (trace::OutcomeColumn)
    EXPECT_EQ(Column(page, "rt"), "40,-1,-1,6");
    // (the starts and lines as differences from the record before, the
    // resends from the record's start)
    EXPECT_EQ(Column(page, "r"), "30,15,-1,-1");  // the resends, at 31 and 65
    EXPECT_EQ(Column(page, "n"), "4,10,12,3");    // their first lines: 4, 14, 26, 29
    // the second run begins after the first ended: at 93 and 94
    EXPECT_EQ(Column(page, "t"), "1,49,43,1");
    // the request table's heads, in the order first sent
    EXPECT_NE(page.find("\"prefixes\":[\"36 06\",\"38\",\"37\"]"), std::string::npos);
    // raw lines of the details, by number
    EXPECT_NE(
        page.find("[13,\"[    41 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=4 data=66 06 00 2A\"]"),
        std::string::npos);
    EXPECT_NE(page.find("plctrace summary of the whole trace"), std::string::npos);

    ASSERT_EQ(Plctrace({"report", "--from", "45", "--to", "93.5", trace, "-o", out}).status, 0);
    page = Read(out);
    EXPECT_EQ(Column(page, "c"), "103,6");
    remove(trace.c_str());
    remove(out.c_str());
}

// Text from the trace lands in the page as text, wherever it lands.
TEST(Report, TraceTextIsEscaped) {
    const std::string hostile = "<script>x()</script>\"'&";
    EXPECT_EQ(plctrace::Html_Escape(hostile), "&lt;script&gt;x()&lt;/script&gt;&quot;&#39;&amp;");
    std::string text =
        "# plctap 1.0.0 driver=\"C:\\\\<b>d.dll\" driver_version=\"<i>\" process=\"\\\"></script><script>p()</script>\" "
        "pid=1 started=\"2026-12-23 21:00:00.000\"\n"
        "2026-12-23 21:00:00.001 [     1.000 ms] thread=5 Drv_Open name=\"<svg onload=q()>\" mode=1 ports=16 -> 0 (3 us)\n"
        "<img src=x onerror=r()>\n";
    std::string trace = Write("hostile.txt", text);
    std::string out = Path("hostile.html");
    remove(out.c_str());
    ASSERT_EQ(Plctrace({"report", trace, "-o", out}).status, 0);
    std::string page = Read(out);
    EXPECT_EQ(Count(page, "<script"), 2u);  // the page's data and its script
    EXPECT_EQ(Count(page, "</script"), 2u);
    for (const char* raw : {"<b>d.dll", "\"<i>\"", "<svg onload", "<img", "<script>p()"}) {
        EXPECT_EQ(page.find(raw), std::string::npos) << raw;
    }
    EXPECT_NE(page.find("\\u003cimg src=x onerror=r()>"), std::string::npos);  // the damaged line, as data
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
    remove(trace.c_str());
    remove(out.c_str());
}

// Past its limits the page keeps a uniform sample: its size grows with the
// trace up to a bound and stays there, and every record kept stands for as
// many as were left out.
TEST(Report, SizeIsBounded) {
    plctrace::Report_Limits limits;
    limits.answered = 300;
    limits.others = 100;
    limits.details = 20;
    size_t last = 0;
    for (int n : {100, 200, 400, 800, 1600, 3200}) {
        trace::TraceClock clock;
        trace::Call first;
        first.time_ms = 0;
        clock.Add_Call(first);
        plctrace::Report_Collector data(clock, 2, limits);
        std::vector<uint8_t> request = {0x36, 0x06};
        trace::OutcomeBytes bytes;
        bytes.request = request.data();
        bytes.request_size = request.size();
        for (int i = 0; i < n; ++i) {
            trace::HostOutcome o;
            o.call = trace::HostCall::Exchange;
            o.sender = trace::Sender::Short;
            o.received = true;
            o.port = 1;
            o.start_ms = i * 10.0;
            o.end_ms = o.start_ms + 5;
            o.send_ms = o.start_ms;
            o.send_result = 0;
            bool timeout = i % 10 == 0;
            o.result = o.receive_result = timeout ? 103 : 0;
            o.round_trip_ms = timeout ? -1 : 5;
            data.Outcome(o, bytes);
        }
        EXPECT_LE(data.Kept(), limits.answered + limits.others);
        std::ostringstream out;
        data.Write_Data(out, plctrace::Report_Text());
        std::string page = out.str();
        // the sample stands for them all
        auto number = [&](const std::string& key) {
            size_t at = page.find("\"" + key + "\":") + key.size() + 3;
            return std::stod(page.substr(at));
        };
        double answered = number("answeredWeight"), others = number("othersWeight");
        std::string flags = Column(page, "f"), codes = Column(page, "c");
        double total = 0, timeouts = 0;
        std::istringstream f(flags), c(codes);
        for (std::string a, b; std::getline(f, a, ',') && std::getline(c, b, ',');) {
            double w = (std::stoi(a) & 512) ? answered : others;  // of the answered sample, or not
            total += w;
            if (b == "103") {
                timeouts += w;
            }
        }
        EXPECT_NEAR(total, n, 0.01 * n) << n;
        EXPECT_NEAR(timeouts, n / 10, 0.01 * n) << n;
        EXPECT_GE(page.size(), last) << n;
        EXPECT_LT(page.size(), 40000u) << n;
        last = page.size();
    }
}

}  // namespace
