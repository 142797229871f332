// The reader on snippets of the simulator's and the tap's traces.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "trace.h"

using namespace plctrace;

namespace {

// One exchange in a line that the cases compare as a whole.
std::string Describe(const Exchange& e) {
    // Fields that do not apply are left out, so an expected string states by its silence that
    // there was no resend, no wait and no ready poll.
    std::ostringstream out;
    out << "port=" << e.port << " " << Op_Name(e.kind) << " " << Hex(e.request) << " -> " << Outcome_Name(e.outcome);
    if (e.Answered()) {
        // The stream's default six significant digits hide binary rounding: a send at 3.100 and a
        // fetch at 235.300 print as rt=232.2.
        out << " " << Hex(e.answer) << " rt=" << e.Round_Trip_Ms();
        // Printed where the driver's count differs from the bytes the trace holds, as for
        // count=200 with 128 bytes; for whole answers the two agree.
        if (e.answer_count != e.answer.size()) out << " count=" << e.answer_count;
        if (e.answer_ff) out << " ff";
    }
    for (double t : e.resend_ms) out << " resend@" << t;
    if (e.waits_unanswered > 0) out << " waits=" << e.waits_unanswered;
    if (e.ready_ms >= 0) out << " ready@" << e.ready_ms;
    if (e.thread >= 0) out << " thread=" << e.thread;
    return out.str();
}

// Keeps the order of session.exchanges, which is the order of first sends; in interleaved traces
// that can differ from the order of the answers.
std::vector<std::string> Described(const Session& s) {
    std::vector<std::string> out;
    for (const Exchange& e : s.exchanges) out.push_back(Describe(e));
    return out;
}

std::vector<int> Damaged_Lines(const Session& s) {
    std::vector<int> out;
    for (const Damaged& d : s.damaged) out.push_back(d.line);
    return out;
}

const char kAddr[] = "address=20 00 FE 00 00 00";

std::string Sim(int ms, const std::string& text) {
    char stamp[32];
    // Pads to six places, as the simulator's stamps do here; the reader must skip those blanks
    // before it parses the number.
    snprintf(stamp, sizeof stamp, "[%6d ms] ", ms);
    return stamp + text + "\n";
}

std::string Tap(double ms, int thread, const std::string& text) {
    char stamp[64];
    // The wall clock can stay the same because times come from the bracketed ms. The caller's text
    // has to end in a duration such as "(2 us)" or be a poll run, or the reader reports the line
    // as damaged.
    snprintf(stamp, sizeof stamp, "2026-12-23 21:00:00.125 [%10.3f ms] thread=%d ", ms, thread);
    return stamp + text + "\n";
}

const std::string kSimOpen = Sim(0, "plcsim: loaded; configuration /tmp/plcsim.conf") +
                             Sim(1, "Drv_Open name=\"HSL\" mode=1 ports=16 -> 0 (HSL driver: answers ready after the delay)") +
                             Sim(1, std::string("Drv_Open_Port ") + kAddr + " -> 0 port=1");

std::string Fetch_Nothing(int ms, int port = 1) {
    // Result 1 becomes a refusal for the reader when a poll has already returned 0 for the open
    // request; before that it changes nothing.
    return Sim(ms, "Drv_Fetch port=" + std::to_string(port) + " " + kAddr + " -> 1 (no answer ready)");
}

std::string Fetch(int ms, const std::string& answer, int port = 1) {
    std::vector<uint8_t> bytes;
    std::istringstream in(answer);
    std::string w;
    unsigned n = 0;
    while (in >> w) ++n;
    // The count is taken from the words of the answer, so "66 06 00 2A" gives count=4 and passes
    // the reader's check of count against data.
    return Sim(ms, "Drv_Fetch port=" + std::to_string(port) + " " + kAddr + " -> 0 count=" + std::to_string(n) +
                       " data=" + answer + " (answer 1)");
}

// One trace text with what the reader must make of it: the exchanges as Describe writes them, in
// order of first send, and the numbers of the lines it must report. An empty damaged list demands
// that no line is reported.
struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> exchanges;
    std::vector<int> damaged;
};

TEST(Reader, ExchangesResendsWaitsAndDamage) {
    // 128 bytes, the most the reader takes for an answer: with count=200 the line is whole, while
    // one byte fewer would make it damaged.
    std::string ff128 = "FF";
    for (int i = 1; i < 128; ++i) ff128 += " 00";
    const Case cases[] = {
        {"HSL answer dropped, resent, answered",
         kSimOpen + Fetch_Nothing(1) + Sim(1, "Drv_Check port=1 -> 0") +
             Sim(1, "Drv_Send port=1 count=2 data=36 06 -> 0 (answer 1 dropped, line 5)") +
             Sim(6, "Drv_Poll port=1 -> 1") + Sim(101, "Drv_Poll port=1 -> 1") + Fetch_Nothing(102) +
             Sim(102, "Drv_Check port=1 -> 0") +
             Sim(102, "Drv_Send port=1 count=2 data=36 06 -> 0 (answer 2: 4 bytes, ready in 10 ms)") +
             Sim(107, "Drv_Poll port=1 -> 1") + Sim(112, "Drv_Poll port=1 -> 0") + Fetch(112, "66 06 00 2A") +
             Sim(113, "Drv_Release_Port port=1 -> 0") + Sim(113, "Drv_Close -> 0"),
         {"port=1 Drv_Send 36 06 -> answered 66 06 00 2A rt=111 resend@102 waits=1 ready@112"},
         {}},
        {"unanswered, then another request: superseded; the late fetch belongs to the new one",
         kSimOpen + Sim(2, "Drv_Send port=1 count=1 data=01 -> 0") + Sim(3, "Drv_Poll port=1 -> 1") +
             Sim(4, "Drv_Poll port=1 -> 1") + Fetch_Nothing(5) + Sim(5, "Drv_Send port=1 count=1 data=02 -> 0") +
             Sim(9, "Drv_Poll port=1 -> 0") + Fetch(9, "02"),
         {"port=1 Drv_Send 01 -> superseded waits=1", "port=1 Drv_Send 02 -> answered 02 rt=4 ready@9"},
         {}},
        {"tap: collapsed polls, threads, durations",
         "# plctap 1.0.0 driver=\"C:\\\\plc\\\\X_UTW2.real.dll\" driver_version=\"2.3.0.1\" "
         "process=\"C:\\\\hmi\\\\host.exe\" pid=1234 started=\"2026-12-23 21:00:00.123\"\n" +
             Tap(1.234, 5, "Drv_Open name=\"HSL\" mode=1 ports=16 -> 0 (35 us)") +
             Tap(2.010, 5, std::string("Drv_Open_Port ") + kAddr + " -> 0 port=1 (4 us)") +
             Tap(3.100, 5, "Drv_Send port=1 count=2 data=36 06 -> 0 (12 us)") +
             Tap(3.200, 5, "Drv_Poll port=1 -> 1 x46 over 231 ms") + Tap(235.100, 5, "Drv_Poll port=1 -> 0 (3 us)") +
             Tap(235.300, 5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=4 data=66 06 00 2A (9 us)"),
         {"port=1 Drv_Send 36 06 -> answered 66 06 00 2A rt=232.2 ready@235.1 thread=5"},
         {}},
        {"tap: two threads on two ports, interleaved",
         Tap(1, 5, "Drv_Send port=1 count=1 data=01 -> 0 (2 us)") + Tap(1.5, 7, "Drv_Send port=2 count=1 data=02 -> 0 (2 us)") +
             Tap(2, 7, "Drv_Poll port=2 -> 0 (1 us)") + Tap(3, 5, "Drv_Poll port=1 -> 1 x3 over 10 ms") +
             Tap(3.5, 7, std::string("Drv_Fetch port=2 ") + kAddr + " -> 0 count=1 data=22 (1 us)") +
             Tap(14, 5, "Drv_Poll port=1 -> 0 (1 us)") +
             Tap(15, 5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=1 data=11 (1 us)"),
         {"port=1 Drv_Send 01 -> answered 11 rt=14 ready@14 thread=5",
          "port=2 Drv_Send 02 -> answered 22 rt=2 ready@2 thread=7"},
         {}},
        {"0xFF answer; a count past the 128 bytes traced",
         kSimOpen + Sim(2, "Drv_Send port=1 count=1 data=37 -> 0") +
             Sim(3, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=2 data=FF 01 (answer 1)") +
             Sim(4, "Drv_Send port=1 count=1 data=38 -> 0") +
             Sim(5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=200 data=" + ff128 + " (answer 2)"),
         {"port=1 Drv_Send 37 -> answered FF 01 rt=1 ff",
          "port=1 Drv_Send 38 -> answered " + ff128 + " rt=1 count=200 ff"},
         {}},
        {"timed send resent as a plain one; long send; refused send is no exchange",
         kSimOpen + Sim(2, "Drv_Send_Timed port=1 timeout=100 count=1 data=01 -> 0") + Sim(3, "Drv_Poll port=1 -> 1") +
             Sim(103, "Drv_Send port=1 count=1 data=01 -> 0") + Sim(104, "Drv_Poll port=1 -> 1") +
             Sim(204, "Drv_Send_Long port=1 count=3 data=0A 0B 0C -> 0") + Sim(205, "Drv_Send port=1 count=1 data=0D -> 5 (refused: send call 4, line 1)") +
             Sim(205, "Drv_Send port=1 request=null -> 2"),
         {"port=1 Drv_Send_Timed 01 -> superseded resend@103 waits=2", "port=1 Drv_Send_Long 0A 0B 0C -> cut"},
         {}},
        {"released by the port's release and the driver's close; cut by a new simulator run",
         kSimOpen + Sim(2, "Drv_Send port=1 count=1 data=01 -> 0") + Sim(3, "Drv_Poll port=1 -> 1") +
             Sim(4, "Drv_Release_Port port=1 -> 0") + Sim(5, std::string("Drv_Open_Port ") + kAddr + " -> 0 port=2") +
             Sim(6, "Drv_Send port=2 count=1 data=02 -> 0") + Sim(7, "Drv_Close -> 0") + kSimOpen +
             Sim(2, "Drv_Send port=1 count=1 data=03 -> 0") + kSimOpen + Fetch(5, "03"),
         {"port=1 Drv_Send 01 -> released waits=1", "port=2 Drv_Send 02 -> released", "port=1 Drv_Send 03 -> cut"},
         {}},
        {"damaged, truncated and foreign lines add nothing",
         kSimOpen + Sim(2, "Drv_Send port=1 count=2 data=36 06 -> 0") +   // 4
             Sim(3, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=4 data=66 06") +  // 5: cut short
             "hello world\n" +                                               // 6
             Sim(4, "Drv_Frobnicate port=1 -> 0") +                          // 7
             Sim(5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=1 data=66 (answer") +  // 8
             "[abc ms] Drv_Poll port=1 -> 0\n" +                             // 9
             Tap(6, 5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=1 data=66") +  // 10: no duration
             Sim(7, "Drv_Send port=1 count=2 data=36 06") +                  // 11: no result
             Sim(8, "Drv_Poll port=1 -> 0 x2 over") +                        // 12
             "\n   \n" +                                                     // blank: not damaged
             Sim(9, "Drv_Send port=1 count=1 data=3g -> 0") +                // 15
             Sim(9, "Drv_Open_Port address=20 00 FE 00 00 00 -> 0") +        // 16: no port
             Sim(9, "Drv_Open name=\"unterminated mode=1 ports=16 -> 0") +   // 17
             std::string(1, '\0') + "\xff\xfe binary\n",                     // 18
         {"port=1 Drv_Send 36 06 -> cut"},
         {5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18}},
        {"tap: a fetch into a null buffer delivers nothing; a port written nowhere",
         Tap(1, 5, "Drv_Send port=1 count=1 data=01 -> 0 (2 us)") +
             Tap(2, 5, std::string("Drv_Fetch port=1 ") + kAddr + " answer=null -> 0 (1 us)") +
             Tap(3, 5, std::string("Drv_Open_Port ") + kAddr + " -> 0 (1 us)") +
             Tap(4, 5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=1 data=11 (1 us)"),
         {"port=1 Drv_Send 01 -> answered 11 rt=3 thread=5"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = Parse_Trace(c.text);
        EXPECT_EQ(Described(s), c.exchanges);
        EXPECT_EQ(Damaged_Lines(s), c.damaged);
        // A false result from Line without a call to Fail would leave the reason empty; the
        // wording itself is left open.
        for (const Damaged& d : s.damaged) EXPECT_FALSE(d.why.empty()) << d.line;
    }
}

// Checks the fields of the calls themselves, which the table above sees only through exchanges:
// first a tap text with a header and CRLF ends, then the simulator's opening lines.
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
    // A collapsed run of polls carries its span instead of one call's duration, so the field keeps
    // its default of -1.
    EXPECT_EQ(poll.duration_us, -1);
    ASSERT_EQ(s.exchanges.size(), 1u);
    // The 46 polls belong to one send, so they make one wait.
    EXPECT_EQ(s.exchanges[0].waits_unanswered, 1);
    Summary sum = Summarize(s);
    EXPECT_EQ(sum.overall.calls, 2);
    // One send plus a poll line that stands for 46 polls: 1 + 46 = 47, while calls counts the two
    // lines.
    EXPECT_EQ(sum.overall.calls_made, 47);

    Session sim = Parse_Trace(kSimOpen);
    EXPECT_EQ(sim.source, Source::Simulator);
    EXPECT_EQ(sim.runs, 1);
    ASSERT_EQ(sim.calls.size(), 2u);
    EXPECT_EQ(sim.calls[0].name, "HSL");
    EXPECT_EQ(sim.calls[1].opened_port, 1);
    EXPECT_EQ(sim.calls[1].notes, std::vector<std::string>{});
}

// A result other than 0 is no refusal by itself. The fetches at 1, 2 and 4 ms return 1 before a
// poll has reported an answer ready and are not counted; the one at 5 ms follows the ready poll
// and is. The release that returns 5 is counted but leaves the exchange open for the next one to
// end.
TEST(Reader, RefusalsCountOnlyWhatTheDriverRefused) {
    Session s = Parse_Trace(
        Sim(0, "Drv_Open name=\"SIM\" mode=1 ports=16 -> 5 (refused: open call 1, line 1)") +
        Sim(1, "Drv_Open name=\"SIM\" mode=1 ports=16 -> 0") +
        Sim(1, std::string("Drv_Open_Port ") + kAddr + " -> 5 (refused: port call 1, line 2)") +
        Sim(1, std::string("Drv_Open_Port ") + kAddr + " -> 0 port=1") + Fetch_Nothing(1) +
        Sim(1, "Drv_Check port=1 -> 5 (refused: check call 1, line 3)") + Fetch_Nothing(2) +
        Sim(2, "Drv_Check port=1 -> 0") + Sim(2, "Drv_Send port=1 count=1 data=01 -> 5 (refused)") +
        Sim(3, "Drv_Send port=1 count=1 data=01 -> 0") + Sim(3, "Drv_Poll port=1 -> 1") +
        Fetch_Nothing(4) +                                      // before the ready poll: not a refusal
        Sim(5, "Drv_Poll port=1 -> 0") +
        Sim(5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 5 (refused: fetch call 1, line 4)") +
        Sim(6, "Drv_Release_Port port=1 -> 5 (refused)") + Sim(6, "Drv_Release_Port port=1 -> 0") +
        Sim(7, "Drv_Release_Port port=9 -> 3") + Sim(8, "Drv_Close -> 0"));
    EXPECT_TRUE(s.damaged.empty());
    Summary sum = Summarize(s);
    std::map<std::pair<std::string, int>, int> expected = {
        {{"Drv_Open", 5}, 1},  {{"Drv_Open_Port", 5}, 1},    {{"Drv_Check", 5}, 1},     {{"Drv_Send", 5}, 1},
        {{"Drv_Fetch", 5}, 1}, {{"Drv_Release_Port", 5}, 1}, {{"Drv_Release_Port", 3}, 1}};
    EXPECT_EQ(sum.overall.refusals, expected);
    // Drv_Open belongs to no port, a refused Drv_Open_Port gave no port number, and the release
    // with result 3 was made on port 9, so port 1 keeps four of the seven.
    expected.erase({"Drv_Open", 5});
    expected.erase({"Drv_Open_Port", 5});
    expected.erase({"Drv_Release_Port", 3});
    EXPECT_EQ(sum.ports[1].refusals, expected);
    EXPECT_EQ(sum.ports[9].refusals, (std::map<std::pair<std::string, int>, int>{{{"Drv_Release_Port", 3}, 1}}));
    ASSERT_EQ(s.exchanges.size(), 1u);
    EXPECT_EQ(s.exchanges[0].outcome, Outcome::Released);
}

TEST(Summary, FiguresPerPortAndOverall) {
    // Port 1: 100 answered exchanges with round trips 1 to 100 ms, of two
    // requests; port 2: one timed send resent and unanswered, one long send
    // answered 0xFF with a count of 200; one stray answer.
    std::string text = kSimOpen + Sim(1, std::string("Drv_Open_Port ") + kAddr + " -> 0 port=2");
    int t = 10;
    // Answers come i ms after their send and sends are 200 ms apart, so each request is answered
    // before the next one goes out.
    for (int i = 1; i <= 100; ++i) {
        text += Sim(t, i % 4 == 0 ? "Drv_Send port=1 count=3 data=37 01 02 -> 0" : "Drv_Send port=1 count=2 data=36 06 -> 0");
        text += Fetch(t + i, "66 06 00 2A");
        t += 200;
    }
    std::string ff = "FF";
    for (int i = 1; i < 128; ++i) ff += " 01";
    // The second send repeats the byte 05, so it is a resend of the timed exchange; both attempts
    // are polled without success, giving two waits. The long send then supersedes that exchange.
    // The fetch at t + 135 answers the long one, round trip 5, and leaves nothing open for the
    // fetch at t + 140, which is the stray.
    text += Sim(t, "Drv_Send_Timed port=2 timeout=50 count=1 data=05 -> 0") + Sim(t + 1, "Drv_Poll port=2 -> 1") +
            Sim(t + 60, "Drv_Send port=2 count=1 data=05 -> 0") + Sim(t + 61, "Drv_Poll port=2 -> 1") +
            Sim(t + 120, "Drv_Check port=2 -> 1") + Sim(t + 130, "Drv_Send_Long port=2 count=300 data=" + [] {
                std::string d = "06";
                for (int i = 1; i < 300; ++i) d += " 00";
                return d;
            }() + " -> 0") +
            Sim(t + 135, std::string("Drv_Fetch port=2 ") + kAddr + " -> 0 count=200 data=" + ff + " (answer)") +
            Fetch(t + 140, "99", 2);
    Session s = Parse_Trace(text);
    ASSERT_TRUE(s.damaged.empty()) << s.damaged[0].line << ": " << s.damaged[0].why;
    Summary sum = Summarize(s);
    const Figures& p1 = sum.ports.at(1);
    EXPECT_EQ(p1.exchanges, 100);
    EXPECT_EQ(p1.answered, 100);
    EXPECT_EQ(p1.round_trip.count, 100);
    EXPECT_DOUBLE_EQ(p1.round_trip.min, 1);
    // Even count: the mean of the 50th and 51st values, (50 + 51) / 2.
    EXPECT_DOUBLE_EQ(p1.round_trip.median, 50.5);
    // Nearest rank: ceil(0.99 * 100) = 99, the 99th value; nothing is interpolated.
    EXPECT_DOUBLE_EQ(p1.round_trip.p99, 99);
    EXPECT_DOUBLE_EQ(p1.round_trip.max, 100);
    EXPECT_EQ(p1.sends, (std::map<SendKind, int>{{SendKind::Short, 100}}));
    // Keys are cut to the default prefix, two bytes here: 37 01 02 is counted under 37 01.
    EXPECT_EQ(p1.requests, (std::map<std::vector<uint8_t>, int>{{{0x36, 0x06}, 75}, {{0x37, 0x01}, 25}}));
    EXPECT_EQ(p1.largest_request, 3);
    EXPECT_EQ(p1.largest_answer, 4);
    EXPECT_EQ(p1.answers_ff, 0);
    EXPECT_EQ(p1.calls, 201);  // its Drv_Open_Port too

    const Figures& p2 = sum.ports.at(2);
    EXPECT_EQ(p2.exchanges, 2);
    EXPECT_EQ(p2.answered, 1);
    EXPECT_EQ(p2.unanswered, 1);
    EXPECT_EQ(p2.unanswered_by, (std::map<Outcome, int>{{Outcome::Superseded, 1}}));
    // Counts sends that returned 0, resends too, so two exchanges make three.
    EXPECT_EQ(p2.sends, (std::map<SendKind, int>{{SendKind::Short, 1}, {SendKind::Timed, 1}, {SendKind::Long, 1}}));
    EXPECT_EQ(p2.resends, 1);
    EXPECT_EQ(p2.waits_unanswered, 2);
    EXPECT_EQ(p2.answers_ff, 1);
    EXPECT_EQ(p2.largest_request, 300);
    // The driver's count, not the 128 bytes traced.
    EXPECT_EQ(p2.largest_answer, 200);
    EXPECT_EQ(p2.refusals, (std::map<std::pair<std::string, int>, int>{{{"Drv_Check", 1}, 1}}));
    EXPECT_DOUBLE_EQ(p2.round_trip.median, 5);

    const Figures& all = sum.overall;
    EXPECT_EQ(all.exchanges, 102);
    EXPECT_EQ(all.answered, 101);
    EXPECT_EQ(all.resends, 1);
    EXPECT_EQ(all.round_trip.count, 101);
    // Port 2's round trip of 5 joins 1 to 100: of 101 sorted values the middle one is the 51st,
    // and with 5 there twice that is 50.
    EXPECT_DOUBLE_EQ(all.round_trip.median, 50);
    EXPECT_DOUBLE_EQ(all.round_trip.max, 100);
    EXPECT_EQ(all.calls, static_cast<int>(s.calls.size()));
    EXPECT_EQ(sum.stray_answers, 1);

    Summary_Options one;
    // With one byte, 36 06 falls under 36 and 37 01 02 under 37.
    one.prefix_bytes = 1;
    EXPECT_EQ(Summarize(s, one).ports.at(1).requests,
              (std::map<std::vector<uint8_t>, int>{{{0x36}, 75}, {{0x37}, 25}}));
}

}  // namespace
