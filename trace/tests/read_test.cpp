// The reader on snippets of the simulator's and the tap's traces.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "trace/read.h"
#include "trace/outcome.h"
#include "trace/tally.h"
#include "trace/tests/lines.h"

using namespace trace;
using namespace trace_lines;

namespace {

// The figures the summary counts from the calls and the model's records.
Tally Tallied(const Session& s) {
    Tally tally;
    for (const Call& c : s.calls) {
        tally.Add_Call(c);
    }
    for (const HostOutcome& o : Host_Outcomes(s)) {
        tally.Add_Outcome(o, OutcomeBytes());
    }
    return tally;
}

// The calls by operation and result, in order: what the reader made of the lines.
std::vector<std::string> Calls_Of(const Session& s) {
    std::vector<std::string> out;
    for (const Call& c : s.calls) {
        out.push_back(c.op + " " + std::to_string(c.result) + (c.has_data ? " " + Hex(c.data) : std::string()));
    }
    return out;
}

std::vector<int> Damaged_Lines(const Session& s) {
    std::vector<int> out;
    for (const Damaged& d : s.damaged) {
        out.push_back(d.line);
    }
    return out;
}

struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> calls;
    std::vector<int> damaged;
};

TEST(Reader, CallsAndDamage) {
    std::string ff128 = "FF";
    for (int i = 1; i < 128; ++i) {
        ff128 += " 00";
    }
    const Case cases[] = {
        {"HSL answer dropped, resent, answered",
         kSimOpen + Fetch_Nothing(1) + Sim(1, "Drv_Check port=1 -> 0") +
             Sim(1, "Drv_Send port=1 count=2 data=36 06 -> 0 (answer 1 dropped, line 5)") +
             Sim(6, "Drv_Poll port=1 -> 1") + Sim(101, "Drv_Poll port=1 -> 1") + Fetch_Nothing(102) +
             Sim(102, "Drv_Check port=1 -> 0") +
             Sim(102, "Drv_Send port=1 count=2 data=36 06 -> 0 (answer 2: 4 bytes, ready in 10 ms)") +
             Sim(107, "Drv_Poll port=1 -> 1") + Sim(112, "Drv_Poll port=1 -> 0") + Fetch(112, "66 06 00 2A") +
             Sim(113, "Drv_Release_Port port=1 -> 0") + Sim(113, "Drv_Close -> 0"),
         {"Drv_Open 0", "Drv_Open_Port 0", "Drv_Fetch 1", "Drv_Check 0", "Drv_Send 0 36 06", "Drv_Poll 1",
          "Drv_Poll 1", "Drv_Fetch 1", "Drv_Check 0", "Drv_Send 0 36 06", "Drv_Poll 1", "Drv_Poll 0",
          "Drv_Fetch 0 66 06 00 2A", "Drv_Release_Port 0", "Drv_Close 0"},
         {}},
        {"polls that find nothing, then another send and its answer",
         kSimOpen + Sim(2, "Drv_Send port=1 count=1 data=01 -> 0") + Sim(3, "Drv_Poll port=1 -> 1") +
             Sim(4, "Drv_Poll port=1 -> 1") + Fetch_Nothing(5) + Sim(5, "Drv_Send port=1 count=1 data=02 -> 0") +
             Sim(9, "Drv_Poll port=1 -> 0") + Fetch(9, "02"),
         {"Drv_Open 0", "Drv_Open_Port 0", "Drv_Send 0 01", "Drv_Poll 1", "Drv_Poll 1", "Drv_Fetch 1",
          "Drv_Send 0 02", "Drv_Poll 0", "Drv_Fetch 0 02"},
         {}},
        {"tap: collapsed polls, threads, durations",
         "# plctap 1.0.0 driver=\"C:\\\\plc\\\\X_UTW2.real.dll\" driver_version=\"2.3.0.1\" "
         "process=\"C:\\\\hmi\\\\host.exe\" pid=1234 started=\"2026-12-23 21:00:00.123\"\n" +
             Tap(1.234, 5, "Drv_Open name=\"HSL\" mode=1 ports=16 -> 0 (35 us)") +
             Tap(2.010, 5, std::string("Drv_Open_Port ") + kAddr + " -> 0 port=1 (4 us)") +
             Tap(3.100, 5, "Drv_Send port=1 count=2 data=36 06 -> 0 (12 us)") +
             Tap(3.200, 5, "Drv_Poll port=1 -> 1 x46 over 231 ms") + Tap(235.100, 5, "Drv_Poll port=1 -> 0 (3 us)") +
             Tap(235.300, 5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=4 data=66 06 00 2A (9 us)"),
         {"Drv_Open 0", "Drv_Open_Port 0", "Drv_Send 0 36 06", "Drv_Poll 1", "Drv_Poll 0", "Drv_Fetch 0 66 06 00 2A"},
         {}},
        {"tap: two threads on two ports, interleaved",
         Tap(1, 5, "Drv_Send port=1 count=1 data=01 -> 0 (2 us)") +
             Tap(1.5, 7, "Drv_Send port=2 count=1 data=02 -> 0 (2 us)") + Tap(2, 7, "Drv_Poll port=2 -> 0 (1 us)") +
             Tap(3, 5, "Drv_Poll port=1 -> 1 x3 over 10 ms") +
             Tap(3.5, 7, std::string("Drv_Fetch port=2 ") + kAddr + " -> 0 count=1 data=22 (1 us)") +
             Tap(14, 5, "Drv_Poll port=1 -> 0 (1 us)") +
             Tap(15, 5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=1 data=11 (1 us)"),
         {"Drv_Send 0 01", "Drv_Send 0 02", "Drv_Poll 0", "Drv_Poll 1", "Drv_Fetch 0 22", "Drv_Poll 0",
          "Drv_Fetch 0 11"},
         {}},
        {"0xFF answer; a count past the 128 bytes traced",
         kSimOpen + Sim(2, "Drv_Send port=1 count=1 data=37 -> 0") +
             Sim(3, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=2 data=FF 01 (answer 1)") +
             Sim(4, "Drv_Send port=1 count=1 data=38 -> 0") +
             Sim(5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=200 data=" + ff128 + " (answer 2)"),
         {"Drv_Open 0", "Drv_Open_Port 0", "Drv_Send 0 37", "Drv_Fetch 0 FF 01", "Drv_Send 0 38",
          "Drv_Fetch 0 " + ff128},
         {}},
        {"a timed, a plain and a long send; a refused one; a request of null",
         kSimOpen + Sim(2, "Drv_Send_Timed port=1 timeout=100 count=1 data=01 -> 0") +
             Sim(3, "Drv_Poll port=1 -> 1") + Sim(103, "Drv_Send port=1 count=1 data=01 -> 0") +
             Sim(104, "Drv_Poll port=1 -> 1") + Sim(204, "Drv_Send_Long port=1 count=3 data=0A 0B 0C -> 0") +
             Sim(205, "Drv_Send port=1 count=1 data=0D -> 5 (refused: send call 4, line 1)") +
             Sim(205, "Drv_Send port=1 request=null -> 2"),
         {},
         {}},
        {"the port released, the driver closed, a new simulator run",
         kSimOpen + Sim(2, "Drv_Send port=1 count=1 data=01 -> 0") + Sim(3, "Drv_Poll port=1 -> 1") +
             Sim(4, "Drv_Release_Port port=1 -> 0") + Sim(5, std::string("Drv_Open_Port ") + kAddr + " -> 0 port=2") +
             Sim(6, "Drv_Send port=2 count=1 data=02 -> 0") + Sim(7, "Drv_Close -> 0") + kSimOpen +
             Sim(2, "Drv_Send port=1 count=1 data=03 -> 0") + kSimOpen + Fetch(5, "03"),
         {},
         {}},
        {"damaged, truncated and foreign lines add nothing",
         kSimOpen + Sim(2, "Drv_Send port=1 count=2 data=36 06 -> 0") +                            // 4
             Sim(3, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=4 data=66 06") +       // 5: cut short
             "hello world\n" +                                                                     // 6
             Sim(4, "Drv_Frobnicate port=1 -> 0") +                                                // 7
             Sim(5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=1 data=66 (answer") +  // 8
             "[abc ms] Drv_Poll port=1 -> 0\n" +                                                   // 9
             Tap(6, 5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=1 data=66") +       // 10: no duration
             Sim(7, "Drv_Send port=1 count=2 data=36 06") +                                        // 11: no result
             Sim(8, "Drv_Poll port=1 -> 0 x2 over") +                                              // 12
             "\n   \n" +                                                    // blank: not damaged
             Sim(9, "Drv_Send port=1 count=1 data=3g -> 0") +               // 15
             Sim(9, "Drv_Open_Port address=20 00 FE 00 00 00 -> 0") +       // 16: no port
             Sim(9, "Drv_Open name=\"unterminated mode=1 ports=16 -> 0") +  // 17
             std::string(1, '\0') + "\xff\xfe binary\n",                    // 18
         {"Drv_Open 0", "Drv_Open_Port 0", "Drv_Send 0 36 06"},
         {5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18}},
        {"tap: a fetch into a null buffer delivers nothing; a port written nowhere",
         Tap(1, 5, "Drv_Send port=1 count=1 data=01 -> 0 (2 us)") +
             Tap(2, 5, std::string("Drv_Fetch port=1 ") + kAddr + " answer=null -> 0 (1 us)") +
             Tap(3, 5, std::string("Drv_Open_Port ") + kAddr + " -> 0 (1 us)") +
             Tap(4, 5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=1 data=11 (1 us)"),
         {"Drv_Send 0 01", "Drv_Fetch 0", "Drv_Open_Port 0", "Drv_Fetch 0 11"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = Parse_Trace(c.text);
        if (!c.calls.empty()) {
            EXPECT_EQ(Calls_Of(s), c.calls);
        }
        EXPECT_EQ(Damaged_Lines(s), c.damaged);
        for (const Damaged& d : s.damaged) {
            EXPECT_FALSE(d.why.empty()) << d.line;
        }
    }
}

TEST(Reader, HeaderCallsAndSource) {
    Session s = Parse_Trace(
        "# plctap 1.0.0 driver=\"C:\\\\plc\\\\X_\\\"UTW2\\\".real.dll\" driver_version=\"2.3.0.1\" "
        "process=\"C:\\\\hmi\\\\host.exe\" pid=1234 started=\"2026-12-23 21:00:00.123\"\r\n"
        "# plctap: a note\r\n" +
        Tap(2.5, 9, "Drv_Send_Timed port=3 timeout=250 count=2 data=36 06 -> 0 (12 us)") +
        Tap(3, 9, "Drv_Poll port=3 -> 1 x46 over 231 ms"));
    EXPECT_EQ(s.source, Source::Tap);
    EXPECT_EQ(s.tap_version, "1.0.0");
    EXPECT_EQ(s.driver, "C:\\plc\\X_\"UTW2\".real.dll");
    EXPECT_EQ(s.driver_version, "2.3.0.1");
    EXPECT_EQ(s.process, "C:\\hmi\\host.exe");
    EXPECT_EQ(s.pid, 1234);
    EXPECT_EQ(s.started, "2026-12-23 21:00:00.123");
    EXPECT_TRUE(s.damaged.empty());
    ASSERT_EQ(s.calls.size(), 2u);
    const Call& send = s.calls[0];
    EXPECT_EQ(send.line, 3);
    EXPECT_EQ(send.op, "Drv_Send_Timed");
    EXPECT_EQ(send.port, 3);
    EXPECT_EQ(send.timeout, 250);
    EXPECT_EQ(send.thread, 9);
    EXPECT_DOUBLE_EQ(send.time_ms, 2.5);
    EXPECT_EQ(send.duration_us, 12);
    EXPECT_EQ(send.data, (std::vector<uint8_t>{0x36, 0x06}));
    EXPECT_EQ(send.wall, "2026-12-23 21:00:00.125");
    const Call& poll = s.calls[1];
    EXPECT_EQ(poll.result, 1);
    EXPECT_EQ(poll.repeat, 46);
    EXPECT_DOUBLE_EQ(poll.span_ms, 231);
    EXPECT_EQ(poll.duration_us, -1);
    Tally tally = Tallied(s);
    EXPECT_EQ(tally.Overall().call_lines, 2u);
    EXPECT_EQ(tally.Overall().calls_made, 47u);

    Session sim = Parse_Trace(kSimOpen);
    EXPECT_EQ(sim.source, Source::Simulator);
    EXPECT_EQ(sim.runs, 1);
    ASSERT_EQ(sim.calls.size(), 2u);
    EXPECT_EQ(sim.calls[0].name, "HSL");
    EXPECT_EQ(sim.calls[1].opened_port, 1);
    EXPECT_EQ(sim.calls[1].notes, std::vector<std::string>{});
}

// The summary's refusals: the driver calls whose refusal gave the host its
// result, with the driver's own code; a leftover fetch that finds nothing
// and a poll not ready are none.
TEST(Reader, RefusalsCountOnlyWhatTheDriverRefused) {
    Session s = Parse_Trace(
        Sim(0, "Drv_Open name=\"SIM\" mode=1 ports=16 -> 5 (refused: open call 1, line 1)") +
        Sim(1, "Drv_Open name=\"SIM\" mode=1 ports=16 -> 0") +
        Sim(1, std::string("Drv_Open_Port ") + kAddr + " -> 5 (refused: port call 1, line 2)") +
        Sim(1, std::string("Drv_Open_Port ") + kAddr + " -> 0 port=1") + Fetch_Nothing(1) +
        Sim(1, "Drv_Check port=1 -> 5 (refused: check call 1, line 3)") + Fetch_Nothing(2) +
        Sim(2, "Drv_Check port=1 -> 0") + Sim(2, "Drv_Send port=1 count=1 data=01 -> 5 (refused)") +
        Fetch_Nothing(3) + Sim(3, "Drv_Check port=1 -> 0") + Sim(3, "Drv_Send port=1 count=1 data=01 -> 0") +
        Sim(3, "Drv_Poll port=1 -> 1") +  // the first wait: not a refusal
        Sim(5, "Drv_Poll port=1 -> 0") +
        Sim(5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 5 (refused: fetch call 1, line 4)") +
        Sim(6, "Drv_Release_Port port=1 -> 5 (refused)") + Sim(6, "Drv_Release_Port port=1 -> 0") +
        Sim(7, "Drv_Release_Port port=9 -> 3") + Sim(8, "Drv_Close -> 0"));
    EXPECT_TRUE(s.damaged.empty());
    Tally tally = Tallied(s);
    using Refusals = std::map<std::pair<DriverOp, int>, uint64_t>;
    Refusals expected = {{{DriverOp::Open, 5}, 1},        {{DriverOp::Open_Port, 5}, 1},
                         {{DriverOp::Check, 5}, 1},       {{DriverOp::Send, 5}, 1},
                         {{DriverOp::Fetch, 5}, 1},       {{DriverOp::Release_Port, 5}, 1},
                         {{DriverOp::Release_Port, 3}, 1}};
    EXPECT_EQ(tally.Overall().refusals, expected);
    expected.erase({DriverOp::Open, 5});
    expected.erase({DriverOp::Open_Port, 5});
    expected.erase({DriverOp::Release_Port, 3});
    EXPECT_EQ(tally.Ports().at(1).refusals, expected);
    EXPECT_EQ(tally.Ports().at(9).refusals, (Refusals{{{DriverOp::Release_Port, 3}, 1}}));
}

// Quoted values and notes take their escapes back; a simulator's trace of
// before wrote a driver name with a quote in it unescaped.
TEST(Reader, EscapesOfQuotedValuesAndNotes) {
    // An escaped backslash is taken as a pair first, so the x after "C:" in the third case starts
    // no hex escape. Unknown or incomplete escapes such as \q and \x4 stay as written. A bare
    // quote inside a name does not end it when the rest of the value still follows.
    const struct {
        const char* line;
        const char* name;
        // The notes expected after the result. A closing "(3 us)" is the call's duration and is
        // not among them. Written with an escaped space, "(12\x20us)" is no duration, and it
        // becomes the note "12 us".
        std::vector<std::string> notes;
    } cases[] = {
        {"Drv_Open name=\"A\\\"B\" mode=1 ports=16 -> 0", "A\"B", {}},
        {"Drv_Open name=\"A\"B\" mode=1 ports=16 -> 0", "A\"B", {}},
        {"Drv_Open name=\"C:\\\\x\\x01\\x7f\" mode=1 ports=16 -> 0", "C:\\x\x01\x7f", {}},
        {"Drv_Open name=\"a\\qb\\x4\" mode=1 ports=16 -> 0", "a\\qb\\x4", {}},
        {"Drv_Open name=\"\" mode=1 ports=16 -> 0 (a \\x28b\\x29 \\\\) (12\\x20us)", "", {"a (b) \\", "12 us"}},
        {"Drv_Open name=\"x\" mode=1 ports=16 -> 0 (nested (groups) stay) (3 us)", "x", {"nested (groups) stay"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Session s = Parse_Trace(Sim(1, c.line));
        // The reason is read just when the assertion fails, and then there is at least one damaged
        // entry to read it from.
        ASSERT_TRUE(s.damaged.empty()) << s.damaged[0].why;
        ASSERT_EQ(s.calls.size(), 1u);
        EXPECT_EQ(s.calls[0].name, c.name);
        // An empty name in quotes is still a name, not a null one.
        EXPECT_FALSE(s.calls[0].name_null);
        EXPECT_EQ(s.calls[0].notes, c.notes);
    }
    // Without quotes null means that no name was passed. In quotes it is a driver that happens to
    // be called that.
    Session null_name = Parse_Trace(Sim(1, "Drv_Open name=null mode=1 ports=16 -> 2") +
                                    Sim(1, "Drv_Open name=\"null\" mode=1 ports=16 -> 0"));
    ASSERT_EQ(null_name.calls.size(), 2u);
    EXPECT_TRUE(null_name.calls[0].name_null);
    EXPECT_FALSE(null_name.calls[1].name_null);
}

// A progress mark stands for the polls of its run so far: no call of its
// own, but part of the wait. A run that never closes is kept with its last
// mark.
TEST(Reader, ProgressMarksOfAPollRun) {
    const std::string start = Tap(1, 5, "Drv_Open name=\"HSL\" mode=1 ports=16 -> 0 (35 us)") +
                              Tap(2, 5, std::string("Drv_Open_Port ") + kAddr + " -> 0 port=1 (4 us)") +
                              Tap(3, 5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 1 (2 us)") +
                              Tap(3, 5, "Drv_Check port=1 -> 0 (1 us)") +
                              Tap(3, 5, "Drv_Send port=1 count=2 data=36 06 -> 0 (12 us)");
    const std::string marks = Tap(4, 5, "Drv_Poll port=1 -> 1 x200 over 1000 ms so far") +
                              Tap(4, 5, "Drv_Poll port=1 -> 1 x400 over 2000.5 ms so far");

    Session closed =
        Parse_Trace(start + marks + Tap(4, 5, "Drv_Poll port=1 -> 1 x450 over 2250 ms") +
                    Tap(2255, 5, "Drv_Poll port=1 -> 0 (3 us)") +
                    Tap(2256, 5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=1 data=66 (9 us)"));
    EXPECT_TRUE(closed.damaged.empty());
    EXPECT_EQ(closed.progress_marks, 2);
    EXPECT_EQ(closed.call_count, 8);
    EXPECT_TRUE(closed.unfinished_runs.empty());
    EXPECT_EQ(Tallied(closed).Overall().calls_made, 457u);  // the run counts once, by its closing line

    Session cut = Parse_Trace(start + marks);
    EXPECT_TRUE(cut.damaged.empty());
    EXPECT_EQ(cut.call_count, 5);
    ASSERT_EQ(cut.unfinished_runs.size(), 1u);
    const Call& last = cut.unfinished_runs[0];
    EXPECT_TRUE(last.progress);
    EXPECT_EQ(last.port, 1);
    EXPECT_EQ(last.result, 1);
    EXPECT_EQ(last.repeat, 400);
    EXPECT_EQ(last.span_us, 2000500u);
    EXPECT_EQ(last.line, 7);
    EXPECT_EQ(Tallied(cut).Overall().cut, 1u);  // the exchange the trace ends inside

    // The process ended during the wait; another one writes the same file.
    Session restarted = Parse_Trace("# plctap 1.0.0 pid=98\n" + start + marks + "# plctap 1.0.0 pid=99\n" + start);
    ASSERT_EQ(restarted.unfinished_runs.size(), 1u);
    EXPECT_EQ(restarted.unfinished_runs[0].run, 0);
    EXPECT_EQ(restarted.runs, 2);

    Session bad = Parse_Trace(
        Tap(4, 5, "Drv_Poll port=1 -> 1 x1 over 5 ms") + Tap(4, 5, "Drv_Check port=1 -> 1 x2 over 5 ms so far") +
        Tap(4, 5, "Drv_Poll port=1 -> 1 x2 over 5 ms so") + Tap(4, 5, "Drv_Poll port=1 -> 1 x1 over 5 ms so far"));
    EXPECT_EQ(Damaged_Lines(bad), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(bad.unfinished_runs.size(), 1u);
}

}  // namespace
