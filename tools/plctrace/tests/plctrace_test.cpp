// The command line: exit status, the summary's text, damaged lines named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "plctrace.h"
#include "run_plctrace.h"

namespace {

// A file of this test's own, written afresh.
std::string Trace_File(const std::string& name, const std::string& text) {
    std::string path = "/tmp/plctrace_" + std::to_string(getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

TEST(Plctrace, ExitStatusAndArguments) {
    struct {
        std::vector<std::string> args;
        int status;
        const char* text;  // in stdout or stderr
    } cases[] = {
        {{}, 2, "plctrace: no command"},
        {{"frob"}, 2, "unknown command \"frob\""},
        {{"summary"}, 2, "summary needs a trace file"},
        {{"summary", "--frob", "x"}, 2, "unknown option \"--frob\""},
        {{"summary", "--prefix", "0", "x"}, 2, "bad --prefix \"0\""},
        {{"summary", "a", "b"}, 2, "one file only"},
        {{"summary", "/nonexistent/plctrace-trace.txt"}, 2, "cannot read the file"},
        {{"--version"}, 0, "plctrace " PLCTRACE_TEST_VERSION "\n"},
        {{"--help"}, 0, "usage: plctrace summary"},
    };
    for (const auto& c : cases) {
        Ran r = Plctrace(c.args);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
    }
}

TEST(Plctrace, NoCallIsStatusOne) {
    for (const char* text : {"", "[     0 ms] plcsim: loaded; configuration (none: echo)\n", "garbage\n"}) {
        std::string path = Trace_File("empty.txt", text);
        Ran r = Plctrace({"summary", path});
        EXPECT_EQ(r.status, 1) << text;
        EXPECT_NE(r.err.find("holds no driver call"), std::string::npos);
        std::remove(path.c_str());
    }
}

TEST(Plctrace, SummaryText) {
    std::string path = Trace_File(
        "summary.txt",
        "[     0 ms] plcsim: loaded; configuration /tmp/x.conf\n"
        "[     1 ms] Drv_Open name=\"HSL\" mode=1 ports=16 -> 0\n"
        "[     1 ms] Drv_Open_Port address=20 00 FE 00 00 00 -> 0 port=1\n"
        "[     1 ms] Drv_Send port=1 count=2 data=36 06 -> 0\n"
        "[     6 ms] Drv_Poll port=1 -> 1\n"
        "[   101 ms] Drv_Send port=1 count=2 data=36 06 -> 0\n"
        "[   112 ms] Drv_Poll port=1 -> 0\n"
        "[   112 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=2 data=FF 06\n"
        "[   113 ms] Drv_Check port=1 -> 5 (refused: check call 1, line 1)\n"
        "[   113 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=4 data=66\n"
        "a line from elsewhere\n");
    Ran r = Plctrace({"summary", path});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* text : {
             "trace:       simulator, 11 lines, 8 call lines, 1 run\n",
             "damaged:     2: line 10 (data of 1 bytes for count 4), line 11 (not a trace line)\n",
             "overall\n  calls:       8 (8 lines)\n  exchanges:   1 (1 answered)\n",
             "  round trip:  min 111.000 ms, median 111.000 ms, p99 111.000 ms, max 111.000 ms\n",
             "  sends:       Drv_Send 2, Drv_Send_Timed 0, Drv_Send_Long 0\n  resends:     1\n",
             "  waits that never saw an answer: 1\n",
             "  refusals:    Drv_Check -> 5: 1\n  answers 0xFF: 1\n",
             "  largest:     request 2 bytes, answer 2 bytes\n  requests:    1 distinct: 36 06 x1\n",
             "port 1\n  calls:       7 (7 lines)\n",
         }) {
        EXPECT_NE(r.out.find(text), std::string::npos) << "missing: " << text << "\nin:\n" << r.out;
    }
    std::remove(path.c_str());
}

// A trace that ends during a wait the tap marked in progress says how long
// the wait had been running.
TEST(Plctrace, AnUnfinishedWaitIsNamed) {
    std::string path = Trace_File(
        "unfinished.txt",
        "# plctap 1.0.0 driver=\"C:\\\\plc\\\\X_UTW2.real.dll\" driver_version=\"\" process=\"h.exe\" pid=7 "
        "started=\"2026-12-23 21:00:00.000\"\n"
        "2026-12-23 21:00:00.001 [     1.000 ms] thread=5 Drv_Send port=1 count=1 data=36 -> 0 (12 us)\n"
        "2026-12-23 21:00:00.001 [     1.100 ms] thread=5 Drv_Poll port=1 -> 1 x200 over 1000 ms so far\n"
        "2026-12-23 21:00:00.001 [     1.100 ms] thread=5 Drv_Poll port=1 -> 1 x400 over 2000.5 ms so far\n");
    Ran r = Plctrace({"summary", path});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* text : {
             "trace:       tap, 4 lines, 1 call line, 1 run\ntap:         1.0.0, driver \"C:\\plc\\X_UTW2.real.dll\"",
             "damaged:     0\nunfinished wait: port 1, 400 polls over 2000.500 ms so far, from 1.100 ms (line 4)\n",
             "  calls:       1 (1 line)\n  exchanges:   1 (0 answered, 1 unanswered: 1 cut)\n",
             "  waits that never saw an answer: 1\n",
         }) {
        EXPECT_NE(r.out.find(text), std::string::npos) << "missing: " << text << "\nin:\n" << r.out;
    }
    std::remove(path.c_str());
}

}  // namespace
