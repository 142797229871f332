// The summary's figures over traces of many exchanges.
#include <gtest/gtest.h>

#include "trace/read.h"
#include "trace/summary.h"
#include "trace/tests/lines.h"

using namespace trace;
using namespace trace_lines;

namespace {

// Writes a simulator trace as text, parses it and compares the summary with figures worked out by
// hand. Port 1 gives a large regular sample for the round-trip statistics, port 2 a few irregular
// cases. The overall figures must then combine both ports, and a second summary shortens the
// prefix by which requests are grouped. The expected numbers hang on the times and counts in the
// text, so a change there moves several of them.
TEST(Summary, FiguresPerPortAndOverall) {
    // Port 1: 100 answered exchanges with round trips 1 to 100 ms, of two
    // requests; port 2: one timed send resent and unanswered, one long send
    // answered 0xFF with a count of 200; one stray answer.
    std::string text = kSimOpen + Sim(1, std::string("Drv_Open_Port ") + kAddr + " -> 0 port=2");
    int t = 10;
    for (int i = 1; i <= 100; ++i) {
        // Each fourth request starts with 37, which makes 25 of those and 75 of the other.
        text += Sim(t, i % 4 == 0 ? "Drv_Send port=1 count=3 data=37 01 02 -> 0" : "Drv_Send port=1 count=2 data=36 06 -> 0");
        text += Fetch(t + i, "66 06 00 2A");
        // 200 ms between requests leaves room for the slowest answer, at 100 ms, before the next
        // send.
        t += 200;
    }
    std::string ff = "FF";
    // Makes 128 bytes with the FF, while the line below gives count=200: largest_answer must
    // follow the count and not the bytes shown.
    for (int i = 1; i < 128; ++i) ff += " 01";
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
    // With 100 values the median is the mean of the 50th and 51st, 50 and 51.
    EXPECT_DOUBLE_EQ(p1.round_trip.median, 50.5);
    EXPECT_DOUBLE_EQ(p1.round_trip.p99, 99);
    EXPECT_DOUBLE_EQ(p1.round_trip.max, 100);
    EXPECT_EQ(p1.sends, (std::map<SendKind, int>{{SendKind::Short, 100}}));
    // Requests are grouped by their first two bytes unless told otherwise, so 37 01 02 is counted
    // under 37 01.
    EXPECT_EQ(p1.requests, (std::map<std::vector<uint8_t>, int>{{{0x36, 0x06}, 75}, {{0x37, 0x01}, 25}}));
    EXPECT_EQ(p1.largest_request, 3);
    EXPECT_EQ(p1.largest_answer, 4);
    EXPECT_EQ(p1.answers_ff, 0);
    EXPECT_EQ(p1.calls, 201);  // its Drv_Open_Port too

    const Figures& p2 = sum.ports.at(2);
    // The second send of 05 is a resend within the first exchange. The long send then opens the
    // second exchange and supersedes the unanswered first.
    EXPECT_EQ(p2.exchanges, 2);
    EXPECT_EQ(p2.answered, 1);
    EXPECT_EQ(p2.unanswered, 1);
    EXPECT_EQ(p2.unanswered_by, (std::map<Outcome, int>{{Outcome::Superseded, 1}}));
    EXPECT_EQ(p2.sends, (std::map<SendKind, int>{{SendKind::Short, 1}, {SendKind::Timed, 1}, {SendKind::Long, 1}}));
    EXPECT_EQ(p2.resends, 1);
    EXPECT_EQ(p2.waits_unanswered, 2);
    EXPECT_EQ(p2.answers_ff, 1);
    EXPECT_EQ(p2.largest_request, 300);
    EXPECT_EQ(p2.largest_answer, 200);
    EXPECT_EQ(p2.refusals, (std::map<std::pair<std::string, int>, int>{{{"Drv_Check", 1}, 1}}));
    // The long send goes out at t + 130 and its answer comes at t + 135.
    EXPECT_DOUBLE_EQ(p2.round_trip.median, 5);

    const Figures& all = sum.overall;
    EXPECT_EQ(all.exchanges, 102);
    EXPECT_EQ(all.answered, 101);
    EXPECT_EQ(all.resends, 1);
    EXPECT_EQ(all.round_trip.count, 101);
    // Port 2 adds a second 5 to the values 1 to 100, so the middle one, the 51st of 101, is 50.
    EXPECT_DOUBLE_EQ(all.round_trip.median, 50);
    EXPECT_DOUBLE_EQ(all.round_trip.max, 100);
    EXPECT_EQ(all.calls, static_cast<int>(s.calls.size()));
    EXPECT_EQ(sum.stray_answers, 1);

    Summary_Options one;
    one.prefix_bytes = 1;
    EXPECT_EQ(Summarize(s, one).ports.at(1).requests,
              (std::map<std::vector<uint8_t>, int>{{{0x36}, 75}, {{0x37}, 25}}));
}

}  // namespace
