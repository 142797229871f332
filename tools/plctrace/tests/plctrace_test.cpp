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
    // The process id keeps two test runs on one machine out of each other's files. Within a run
    // the same name gives the same path, so a second call replaces the first text.
    std::string path = "/tmp/plctrace_" + std::to_string(getpid()) + "_" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it,
    // so the text is handed to the system before the command opens the path. Binary mode keeps the
    // line ends as given.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

// Each row is one command line, run in this process through Plctrace. Misuse and an unreadable
// file both give 2; --version and --help give 0.
TEST(Plctrace, ExitStatusAndArguments) {
    struct {
        // Without the program's name: the command itself, such as "summary", comes first, and an
        // empty list is a call without a command.
        std::vector<std::string> args;
        int status;
        // A piece to look for, not the whole output. In the --version row the macro is joined to
        // its neighbours by the compiler, so it has to be a string literal.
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
        // Names the row in a failure's message, since all the rows share the same two checks.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(r.status, c.status);
        // The two streams are searched as one text, so a row need not say which of them carries
        // its message.
        EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
    }
}

// Three ways to hold no call: an empty file, a well-formed line that is not a driver call, and a
// line that is no trace line. The file could be read and the command was right, so the status is 1
// and not the 2 of misuse.
TEST(Plctrace, NoCallIsStatusOne) {
    for (const char* text : {"", "[     0 ms] plcsim: loaded; configuration (none: echo)\n", "garbage\n"}) {
        std::string path = Trace_File("empty.txt", text);
        Ran r = Plctrace({"summary", path});
        EXPECT_EQ(r.status, 1) << text;
        EXPECT_NE(r.err.find("holds no driver call"), std::string::npos);
        std::remove(path.c_str());
    }
}

// The host's results first, what crossed the driver after them.
TEST(Plctrace, SummaryText) {
    // Three exchanges on port 1. The first is sent at 1 ms, resent at 101 and answered FF 06 at
    // 112, hence 146 and a round trip of 111 ms. The second is refused by Drv_Check with 5, hence
    // 105. The third is sent at 114, resent at 119 and never answered, hence 103. The last line
    // has no line end and breaks off after its dash.
    std::string path = Trace_File("summary.txt",
                                  "[     0 ms] plcsim: loaded; configuration /tmp/x.conf\n"
                                  "[     1 ms] Drv_Open name=\"HSL\" mode=1 ports=16 -> 0\n"
                                  "[     1 ms] Drv_Open_Port address=20 00 FE 00 00 00 -> 0 port=1\n"
                                  "[     1 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1\n"
                                  "[     1 ms] Drv_Check port=1 -> 0\n"
                                  "[     1 ms] Drv_Send port=1 count=2 data=36 06 -> 0\n"
                                  "[     6 ms] Drv_Poll port=1 -> 1\n"
                                  "[   101 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1\n"
                                  "[   101 ms] Drv_Check port=1 -> 0\n"
                                  "[   101 ms] Drv_Send port=1 count=2 data=36 06 -> 0\n"
                                  "[   112 ms] Drv_Poll port=1 -> 0\n"
                                  "[   112 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=2 data=FF 06\n"
                                  "[   113 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1\n"
                                  "[   113 ms] Drv_Check port=1 -> 5 (refused: check call 1, line 1)\n"
                                  "[   113 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=4 data=66\n"
                                  "a line from elsewhere\n"
                                  "[   114 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1\n"
                                  "[   114 ms] Drv_Check port=1 -> 0\n"
                                  "[   114 ms] Drv_Send port=1 count=1 data=37 -> 0\n"
                                  "[   114 ms] Drv_Poll port=1 -> 1\n"
                                  "[   119 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1\n"
                                  "[   119 ms] Drv_Check port=1 -> 0\n"
                                  "[   119 ms] Drv_Send port=1 count=1 data=37 -> 0\n"
                                  "[   124 ms] Drv_Poll port=1 -> 1\n"
                                  "[   130 ms] Drv_Release_Port port=1 -> 0\n"
                                  "[   131 ms] Drv_Close -");
    Ran r = Plctrace({"summary", path});
    // Three damaged lines do not make the command fail: it names them and counts the rest.
    EXPECT_EQ(r.status, 0) << r.err;
    // Pieces that span several lines also fix the order and spacing of those lines. The 22 calls
    // are the 26 lines less the plcsim line and the three damaged ones. There are four sends but
    // two requests of one each, because a resend belongs to the exchange it repeats.
    for (
        const char* text : {
            "trace:       simulator, 26 lines, 22 call lines, 1 run\n",
            "damaged:     3: line 15 (data of 1 bytes for count 4), line 16 (not a trace line), line 26 (the last "
            "line, cut short: the file ends inside it (not an argument: \"-\"))\n",
            "overall\n  exchanges:   3 as the host saw them",
            "  timeouts:    1 (103 x1, 101 x0: no answer within the wait; 101: and the resend refused)\n"
            "  answers of an earlier request: 0 (the wrong answer: that of a request before the host's last)\n"
            "  resends:     2 attempted (HSL; the UNITObis(-1) counter), 0 of them refused (101), 2 sent\n"
            "  refused:     105 x1\n  late answers thrown away: 0\n  answered:    1 (0 x0, 146 x1)\n",
            "  round trip:  min 111.000 ms, median 111.000 ms, p99 111.000 ms, max 111.000 ms\n  other:       none\n",
            "  calls:       22 (22 lines)\n  sends:       Drv_Send 4, Drv_Send_Timed 0, Drv_Send_Long 0\n",
            "  refusals:    Drv_Check -> 5: 1\n",
            "  largest:     request 2 bytes, answer 2 bytes\n  requests:    2 distinct: 36 06 x1, 37 x1\n",
            "port 1\n  exchanges:   3 as",
            "port 1\n  exchanges:   3 as the host saw them (a sender, the receive after it, or both)\n"
            "  timeouts:    1",
        }) {
        EXPECT_NE(r.out.find(text), std::string::npos) << "missing: " << text << "\nin:\n" << r.out;
    }
    std::remove(path.c_str());
}

// --from and --to keep the exchanges that begin between them, and the calls.
TEST(Plctrace, ARangeOfTheTrace) {
    // Ten exchanges on the plain driver, 10 ms apart: the first five
    // answered, the others 103 (two polls in vain).
    auto at = [](int ms, const std::string& call) {
        char stamp[32];
        // The number is padded to six places as in the simulator's own lines: 10 becomes "[    10
        // ms] ".
        snprintf(stamp, sizeof stamp, "[%6d ms] ", ms);
        return stamp + call + "\n";
    };
    std::string text = at(0, "Drv_Open name=\"COM\" mode=1 ports=16 -> 0");
    for (int i = 0; i < 10; ++i) {
        // The exchanges begin at 10, 20 and so on to 100 ms; those at 10 to 50 are answered, those
        // at 60 to 100 are not.
        int ms = 10 + i * 10;
        // Gives 30 to 39, a different one-byte request for each exchange, which the answer below
        // repeats.
        std::string data = "3" + std::to_string(i);
        text += at(ms, "Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1") + at(ms, "Drv_Check port=1 -> 0") +
                at(ms, "Drv_Send port=1 count=1 data=" + data + " -> 0");
        if (i < 5) {
            text += at(ms, "Drv_Poll port=1 -> 0") +
                    at(ms, "Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=1 data=" + data);
        } else {
            // No Drv_Fetch follows the two vain polls, so the exchange ends without an answer. The
            // next exchange's own Drv_Fetch returns 1 as well and brings nothing late.
            text += at(ms, "Drv_Poll port=1 -> 1") + at(ms, "Drv_Poll port=1 -> 1");
        }
    }
    std::string path = Trace_File("range.txt", text);
    // The whole trace first, so that the smaller figures below can only come from the range.
    Ran all = Plctrace({"summary", path});
    EXPECT_NE(all.out.find("  exchanges:   10 as"), std::string::npos) << all.out;
    // Both limits fall exactly on the start of an exchange, i = 2 and i = 6. Leaving out either
    // end would give four exchanges instead of five.
    Ran part = Plctrace({"summary", "--from", "30", "--to", "70", path});
    EXPECT_EQ(part.status, 0) << part.err;
    EXPECT_NE(part.out.find("range:       30 to 70\n"), std::string::npos) << part.out;
    // the exchanges begun at 30, 40, 50, 60 and 70: three answered, two timeouts
    EXPECT_NE(part.out.find("  exchanges:   5 as"), std::string::npos) << part.out;
    EXPECT_NE(part.out.find("  timeouts:    2 ("), std::string::npos) << part.out;
    EXPECT_NE(part.out.find("  answered:    3 (0 x3"), std::string::npos) << part.out;
    // These lines carry only milliseconds since the start, so a time of day has nothing to be
    // compared with. That is answered as misuse, with 2.
    Ran bad = Plctrace({"summary", "--from", "09:00:00", path});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("the trace has none"), std::string::npos);
    std::remove(path.c_str());
}

// A trace that ends during a wait the tap marked in progress says how long
// the wait had been running, and the exchange as cut short.
TEST(Plctrace, AnUnfinishedWaitIsNamed) {
    std::string path = Trace_File(
        "unfinished.txt",
        "# plctap 1.0.0 driver=\"C:\\\\plc\\\\X_UTW2.real.dll\" driver_version=\"\" process=\"h.exe\" pid=7 "
        "started=\"2026-12-23 21:00:00.000\"\n"
        "2026-12-23 21:00:00.001 [     0.800 ms] thread=5 Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1 (12 us)\n"
        "2026-12-23 21:00:00.001 [     0.900 ms] thread=5 Drv_Check port=1 -> 0 (12 us)\n"
        "2026-12-23 21:00:00.001 [     1.000 ms] thread=5 Drv_Send port=1 count=1 data=36 -> 0 (12 us)\n"
        "2026-12-23 21:00:00.001 [     1.100 ms] thread=5 Drv_Poll port=1 -> 1 x200 over 1000 ms so far\n"
        "2026-12-23 21:00:00.001 [     1.100 ms] thread=5 Drv_Poll port=1 -> 1 x400 over 2000.5 ms so far\n");
    Ran r = Plctrace({"summary", path});
    // A trace that stops in the middle of a wait is still a good trace for the command.
    EXPECT_EQ(r.status, 0) << r.err;
    for (
        const char* text : {
            "trace:       tap, 6 lines, 3 call lines, 1 run\nrun 1:       tap 1.0.0, driver \"C:\\plc\\X_UTW2.real.dll\"",
            "damaged:     0\nunfinished wait: port 1, 400 polls over 2000.500 ms so far, from 1.100 ms (line 6)\n",
            "  exchanges:   0 as the host saw them",
            "  cut short:   1 (the trace ends inside them)\n",
        }) {
        EXPECT_NE(r.out.find(text), std::string::npos) << "missing: " << text << "\nin:\n" << r.out;
    }
    std::remove(path.c_str());
}

}  // namespace
