// The host's results rebuilt from traces written by hand: every run of
// driver calls the library makes, the ones that fit no library call, and
// traces cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "trace/clock.h"
#include "trace/outcome.h"
#include "trace/read.h"

using namespace trace;

namespace {

// A second result stands for a trace that fits two answers of the library: 105 with 1 beside it
// reads "105/1", and 103 alone reads "103". With no result at all it is "?", and `other` is not
// looked at.
std::string Code(int16_t result, int16_t other) {
    if (result == kNo_Result) {
        return "?";
    }
    std::string text = std::to_string(result);
    if (other != kNo_Result) {
        text += "/" + std::to_string(other);
    }
    return text;
}

// One record in a line that the cases compare as a whole.
std::string Describe(const HostOutcome& o) {
    std::ostringstream out;
    out << Host_Call_Name(o.call);
    if (o.port >= 0) {
        out << " p" << o.port;
    }
    // An unknown record shows its sender and receive only when it has a sender; otherwise its
    // count of calls, added below, is all it says. The records of ports and of the link have one
    // result and no sender, and take the other branch.
    if (o.call == HostCall::Exchange || (o.call == HostCall::Unknown && o.sender != Sender::None)) {
        if (o.sender != Sender::None) {
            out << " " << Sender_Name(o.sender) << "=" << Code(o.send_result, o.send_other);
        }
        if (o.received) {
            out << " receive=" << Code(o.receive_result, o.receive_other);
        }
    } else if (o.call != HostCall::Unknown) {
        out << " =" << Code(o.result, o.result_other);
    }
    if (o.call == HostCall::Unknown) {
        out << " calls=" << o.driver_calls;
    }
    if (o.resent) {
        out << " resent";
    }
    if (o.waits_run_out > 0) {
        out << " waits=" << static_cast<int>(o.waits_run_out);
    }
    if (o.second_fetch) {
        out << " second-fetch";
    }
    if (o.refetched) {
        out << " refetched";
    }
    if (o.resend_discarded) {
        out << " resend-discarded";
    }
    if (o.late_discarded) {
        out << " late@" << o.late_line;
    }
    if (o.earlier_answer) {
        out << " earlier@" << o.earlier_line;
    }
    if (o.answered_later) {
        out << " answered@" << o.answered_line;
    }
    // -1 means no round trip, while 0 is a real one, answered within the same millisecond. The
    // test must therefore let 0 through: many cases expect "rt=0".
    if (o.round_trip_ms >= 0) {
        out << " rt=" << o.round_trip_ms;
    }
    if (o.cut) {
        out << " cut";
    }
    return out.str();
}

// In the order of their first lines: a record held for its late answer may
// be settled after the port's later ones.
std::vector<HostOutcome> In_Line_Order(std::vector<HostOutcome> all) {
    std::stable_sort(all.begin(), all.end(), [](const HostOutcome& a, const HostOutcome& b) {
        return (a.line_count > 0 ? a.lines[0] : 0) < (b.line_count > 0 ? b.lines[0] : 0);
    });
    return all;
}

// Leaves out the opening and closing of the link and Get_Port, so that the cases list only what
// happens on a port after it was had. A test of those three calls has to describe the outcomes
// itself, as PortsAndTheLink does.
std::vector<std::string> Rebuilt(const std::string& text) {
    std::vector<std::string> out;
    for (const HostOutcome& o : In_Line_Order(Host_Outcomes(Parse_Trace(text)))) {
        if (o.call != HostCall::Open && o.call != HostCall::Close && o.call != HostCall::Get_Port) {
            out.push_back(Describe(o));
        }
    }
    return out;
}

const char kAddr[] = "address=20 00 FE 00 00 00";

// A simulator trace, written line by line.
struct Sim {
    std::string text;
    // The port named by the calls that follow, until On changes it. Get takes its port as an
    // argument and leaves this one alone.
    int port = 1;

    // Each call adds exactly one line, and the parser numbers lines from 1. The expected "late@",
    // "earlier@" and "answered@" are such numbers, so a line put into a case moves the ones after
    // it.
    Sim& Line(int ms, const std::string& call) {
        char stamp[32];
        snprintf(stamp, sizeof stamp, "[%6d ms] ", ms);
        text += stamp + call + "\n";
        return *this;
    }
    std::string P() const { return "port=" + std::to_string(port); }
    Sim& On(int p) {
        port = p;
        return *this;
    }
    Sim& Open(const char* name, int ms = 0) {
        Line(ms, "plcsim: loaded; configuration /tmp/plcsim.conf");
        return Line(ms, std::string("Drv_Open name=\"") + name + "\" mode=1 ports=16 -> 0");
    }
    Sim& Get(int ms, int p) {
        return Line(ms, std::string("Drv_Open_Port ") + kAddr + " -> 0 port=" + std::to_string(p));
    }
    Sim& Fetch(int ms) { return Line(ms, "Drv_Fetch " + P() + " " + kAddr + " -> 1 (no answer ready)"); }
    // The count is taken from the words of `hex` unless one is given. A given count can be larger
    // than the bytes shown, as for an answer of 200 bytes of which the driver's buffer held 128.
    // An empty `hex` gives a count of 0.
    Sim& Fetch(int ms, const std::string& hex, int count = -1, int result = 0) {
        int n = 0;
        std::istringstream in(hex);
        for (std::string w; in >> w;) {
            ++n;
        }
        return Line(ms, "Drv_Fetch " + P() + " " + kAddr + " -> " + std::to_string(result) +
                            " count=" + std::to_string(count < 0 ? n : count) + " data=" + hex);
    }
    Sim& Check(int ms, int result = 0) { return Line(ms, "Drv_Check " + P() + " -> " + std::to_string(result)); }
    Sim& Send(int ms, const std::string& hex, int result = 0, const char* op = "Drv_Send") {
        int n = 0;
        std::istringstream in(hex);
        for (std::string w; in >> w;) {
            ++n;
        }
        // Only the timed send carries a timeout, and it stands between the port and the count.
        std::string extra = std::string(op) == "Drv_Send_Timed" ? " timeout=100" : "";
        return Line(ms, std::string(op) + " " + P() + extra + " count=" + std::to_string(n) + " data=" + hex +
                            " -> " + std::to_string(result));
    }
    Sim& Poll(int ms, int result) { return Line(ms, "Drv_Poll " + P() + " -> " + std::to_string(result)); }
    // The HSL wait: failed polls every 5 ms from `ms` to `to`.
    Sim& Wait(int ms, int to) {
        // Both ends are included: Wait(1, 21) writes polls at 1, 6, 11, 16 and 21, five lines.
        // These have to be counted when a case names a line after a wait.
        for (int t = ms; t <= to; t += 5) {
            Poll(t, 1);
        }
        return *this;
    }
    // A sender that the driver takes.
    Sim& Sent(int ms, const std::string& hex, const char* op = "Drv_Send") {
        // Three lines in the library's order: a fetch that finds nothing left over, a check, the
        // send. The last of them is the one an "earlier@" points to.
        return Fetch(ms).Check(ms).Send(ms, hex, 0, op);
    }
    Sim& Release(int ms, int result = 0) {
        return Line(ms, "Drv_Release_Port " + P() + " -> " + std::to_string(result));
    }
    Sim& Close(int ms) { return Line(ms, "Drv_Close -> 0"); }
};

// `records` is what Rebuilt gives for `text`, in the order of the records' first lines, compared
// word for word.
struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> records;
};

void Check_Cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(Rebuilt(c.text), c.records) << c.name << "\n" << c.text;
    }
}

// A receive here is a wait of polls 5 ms apart; when it runs out, the same request is sent again
// with its own fetch and check, and a second wait follows. The round trip counts from the first
// send, not from the resend: sent at 1, sent again at 52 and fetched at 62 gives rt=61.
TEST(Outcome, TheReceiveOnTheHslDriver) {
    Check_Cases({
        {"answered in the first wait",
         Sim().Open("HSL").Get(0, 1).Sent(1, "36 06").Wait(1, 6).Poll(11, 0).Fetch(11, "66 06").Release(12).text,
         {"exchange p1 UNITO=0 receive=0 rt=10", "Free_Port p1 =0"}},
        {"the first answer lost: the resend, answered in the second wait",
         Sim()
             .Open("HSL")
             .Sent(1, "36 06")
             .Wait(1, 51)
             .Fetch(52)
             .Check(52)
             .Send(52, "36 06")
             .Wait(52, 57)
             .Poll(62, 0)
             .Fetch(62, "66 06")
             .Release(63)
             .text,
         {"exchange p1 UNITO=0 receive=0 resent waits=1 rt=61", "Free_Port p1 =0"}},
        {"no answer in either wait: 103 after the resend",
         Sim()
             .Open("HSL")
             .Sent(1, "36 06")
             .Wait(1, 51)
             .Fetch(52)
             .Check(52)
             .Send(52, "36 06")
             .Wait(52, 102)
             .Release(103)
             .text,
         {"exchange p1 UNITO=0 receive=103 resent waits=2", "Free_Port p1 =0"}},
        {"the resend refused at the check (101), the late answer thrown away by the next send",
         Sim()
             .Open("HSL")
             .Sent(1, "36 08")
             .Wait(1, 51)
             .Fetch(52)
             .Check(52, 1)
             .Fetch(352, "66 08 00 2B")
             .Check(352)
             .Send(352, "36 06")
             .Wait(352, 357)
             .Poll(361, 0)
             .Fetch(361, "36 06")
             .Release(362)
             .text,
         {"exchange p1 UNITO=0 receive=101 waits=1 late@19", "exchange p1 UNITO=0 receive=0 rt=9",
          "Free_Port p1 =0"}},
        {"the resend refused at the send (101)",
         Sim().Open("HSL").Sent(1, "36 08").Wait(1, 21).Fetch(22).Check(22).Send(22, "36 08", 5).Release(23).text,
         {"exchange p1 UNITO=0 receive=101 waits=1", "Free_Port p1 =0"}},
        {"the first answer came just after the first wait: the resend's fetch throws it away",
         Sim()
             .Open("HSL")
             .Sent(1, "36 06")
             .Wait(1, 21)
             .Fetch(22, "66 06")
             .Check(22)
             .Send(22, "36 06")
             .Poll(22, 1)
             .Poll(32, 0)
             .Fetch(32, "66 06")
             .Release(33)
             .text,
         {"exchange p1 UNITO=0 receive=0 resent waits=1 resend-discarded rt=31", "Free_Port p1 =0"}},
        {"103, then the host receives again at once and gets the late answer",
         Sim()
             .Open("HSL")
             .Sent(1, "36 06")
             .Wait(1, 21)
             .Fetch(22)
             .Check(22)
             .Send(22, "36 06")
             .Wait(22, 42)
             .Wait(42, 47)
             .Poll(50, 0)
             .Fetch(50, "66 06")
             .Release(51)
             .text,
         {"exchange p1 UNITO=0 receive=103 resent waits=2", "exchange p1 receive=0 rt=49", "Free_Port p1 =0"}},
    });
}

// The answers that come after the host gave up on them: thrown away by a
// later sender however many refused senders came between, or collected by
// a later receive, which then holds the answer of an earlier request.
TEST(Outcome, LateAnswersWhateverCameBetween) {
    // UNITO 3B, UNITI_TIMEOUT of 40 ms whose resend the driver refuses (101),
    // k senders refused (105), then UNITO and UNITI_TIMEOUT: the first
    // fetch throws the late answer away. Lines: 15 for the 101, two per 105.
    auto late = [](int k) {
        Sim s;
        s.Open("HSL").Get(0, 1).Sent(1, "3B").Wait(1, 41).Fetch(42).Check(42, 1);
        for (int i = 0; i < k; ++i) {
            s.Fetch(43 + i).Check(43 + i, 1);
        }
        return s.Fetch(300, "66 3B").Check(300).Send(300, "3B").Poll(300, 0).Fetch(300, "66 3B").Release(301).text;
    };
    std::vector<Case> cases;
    for (int k : {0, 1, 3}) {
        std::vector<std::string> want{"exchange p1 UNITO=0 receive=101 waits=1 late@" + std::to_string(18 + 2 * k)};
        // A refused check with no send after it fits two results, 105 or the 1 of a timed send
        // that was too long, and the trace can't tell which. The refused senders must not take the
        // late answer for themselves: it stays with the first exchange.
        for (int i = 0; i < k; ++i) {
            want.push_back("exchange p1 unsent=105/1");
        }
        want.push_back("exchange p1 UNITO=0 receive=0 rt=0");
        want.push_back("Free_Port p1 =0");
        cases.push_back({k == 0   ? "no 105 between"
                         : k == 1 ? "one 105 between"
                                  : "three 105s between",
                         late(k), want});
    }
    // Lines: 1 load, 2 open, 3 Get_Port, 4-6 the sender of 36 01, the wait
    // 7-15, the resend refused 16-17, the 105 18-19, the receive 20-21.
    cases.push_back({"the answer of 36 01 collected by the receive after 39 01 was refused",
                     Sim()
                         .Open("HSL")
                         .Get(0, 1)
                         .Sent(1, "36 01")
                         .Wait(1, 41)
                         .Fetch(42)
                         .Check(42, 1)
                         .Fetch(43)
                         .Check(43, 1)
                         .Poll(44, 0)
                         .Fetch(44, "66 01 00 2A")
                         .Release(45)
                         .text,
                     {"exchange p1 UNITO=0 receive=101 waits=1 answered@21", "exchange p1 unsent=105/1",
                      "exchange p1 receive=0 earlier@6 rt=43", "Free_Port p1 =0"}});
    cases.push_back({"the same, with the receive's wait running out first (103 on the plain driver)",
                     Sim()
                         .Open("COM")
                         .Get(0, 1)
                         .Sent(1, "36 01")
                         .Poll(1, 1)
                         .Poll(1, 1)
                         .Fetch(2)
                         .Check(2, 1)
                         .Poll(3, 0)
                         .Fetch(3, "66 01")
                         .Release(4)
                         .text,
                     {"exchange p1 UNITO=0 receive=103 waits=2 answered@12", "exchange p1 unsent=105/1",
                      "exchange p1 receive=0 earlier@6 rt=2", "Free_Port p1 =0"}});
    Check_Cases(cases);
}

// The resend inside the receive, tried and refused, counted apart; the
// entries the records stand for; a cut receive has no round trip.
TEST(Outcome, ResendsEntriesAndTheCut) {
    struct Row {
        const char* name;
        std::string text;
        // A refused resend counts in both: it was attempted, and it was refused. A row with 1 and
        // 0 is a resend that the driver took.
        int attempted, refused;
        LibraryEntry entry, receive;
    };
    // The receiving entry is told by what the calls show. An answer at the first poll fits more
    // than one entry, so the plain `Receive` stands. A wait that ran out after 20 ms is
    // UNITI_TIMEOUT, and one of some 30 s is UNITI: Wait(1, 29996) writes 6,000 polls. Two fetches
    // in a row after one poll are UNITI_2.
    std::vector<Row> rows{
        {"answered at once: no resend", Sim().Open("HSL").Sent(1, "36").Poll(1, 0).Fetch(1, "66").text, 0, 0,
         LibraryEntry::UNITO, LibraryEntry::Receive},
        {"resent, answered",
         Sim()
             .Open("HSL")
             .Sent(1, "36")
             .Wait(1, 21)
             .Fetch(22)
             .Check(22)
             .Send(22, "36")
             .Poll(27, 0)
             .Fetch(27, "66")
             .text,
         1, 0, LibraryEntry::UNITO, LibraryEntry::UNITI_TIMEOUT},
        {"the resend refused at the check",
         Sim().Open("HSL").Sent(1, "36").Wait(1, 21).Fetch(22).Check(22, 1).Release(23).text, 1, 1,
         LibraryEntry::UNITO, LibraryEntry::UNITI_TIMEOUT},
        {"the resend refused at the send",
         Sim().Open("HSL").Sent(1, "36").Wait(1, 21).Fetch(22).Check(22).Send(22, "36", 5).Release(23).text, 1, 1,
         LibraryEntry::UNITO, LibraryEntry::UNITI_TIMEOUT},
        {"a 30 s wait ran out: UNITI",
         Sim()
             .Open("HSL")
             .Sent(1, "36", "Drv_Send_Long")
             .Wait(1, 29996)
             .Fetch(29997)
             .Check(29997, 1)
             .Release(29998)
             .text,
         1, 1, LibraryEntry::UNITOL, LibraryEntry::UNITI},
        {"UNITI_2", Sim().Open("COM").Sent(1, "36").Poll(1, 0).Fetch(1, "99").Fetch(1, "36").Release(2).text, 0, 0,
         LibraryEntry::UNITO, LibraryEntry::UNITI_2},
    };
    for (const Row& r : rows) {
        std::vector<HostOutcome> got = Host_Outcomes(Parse_Trace(r.text));
        const HostOutcome* e = nullptr;
        // Each row holds one exchange among the records of the open and the release, and this
        // finds it. `e` points into `got` and is good only within this turn of the loop.
        for (const HostOutcome& o : got) {
            if (o.call == HostCall::Exchange) {
                e = &o;
            }
        }
        ASSERT_NE(e, nullptr) << r.name;
        EXPECT_EQ(e->resends_attempted, r.attempted) << r.name;
        EXPECT_EQ(e->resends_refused, r.refused) << r.name;
        // With a std::string on one side the names are compared as text, not as pointers.
        EXPECT_EQ(Library_Entry_Name(e->entry), std::string(Library_Entry_Name(r.entry))) << r.name;
        EXPECT_EQ(Library_Entry_Name(e->receive_entry), std::string(Library_Entry_Name(r.receive))) << r.name;
    }
    // The trace ends right after the fetch: the host may not have had the
    // answer yet (UNITI_2 may fetch again), so no round trip is counted.
    std::vector<HostOutcome> cut =
        Host_Outcomes(Parse_Trace(Sim().Open("COM").Sent(1, "36").Poll(1, 0).Fetch(9, "66").text));
    // The open is the first record and the cut exchange the second. Sent at 1 and fetched at 9, it
    // would have a round trip of 8 ms if the trace went on; here it must be -1.
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_TRUE(Cut_Short(cut[1]));
    EXPECT_EQ(cut[1].round_trip_ms, -1);
    EXPECT_FALSE(Host_Got_FF(cut[1]));
}

TEST(Outcome, TheReceiveOnThePlainDriver) {
    // Exactly 128 bytes in hex, the first without a space before it. Given with a count of 200
    // below, they stand for an answer of which the driver's buffer held only the beginning.
    std::string k128 = "00";
    for (int i = 1; i < 128; ++i) {
        k128 += " 00";
    }
    Check_Cases({
        {"answered at the first poll",
         Sim().Open("COM").Sent(1, "36 06").Poll(1, 0).Fetch(1, "66 06").Release(2).text,
         {"exchange p1 UNITO=0 receive=0 rt=0", "Free_Port p1 =0"}},
        {"answered at the second poll",
         Sim().Open("COM").Sent(1, "36 06").Poll(1, 1).Poll(1, 0).Fetch(2, "66 06").Release(2).text,
         {"exchange p1 UNITO=0 receive=0 waits=1 rt=1", "Free_Port p1 =0"}},
        {"103, then the same request: two exchanges",
         Sim()
             .Open("COM")
             .Sent(1, "36 06")
             .Poll(1, 1)
             .Poll(1, 1)
             .Sent(2, "36 06")
             .Poll(2, 0)
             .Fetch(2, "36 06")
             .Release(3)
             .text,
         {"exchange p1 UNITO=0 receive=103 waits=2", "exchange p1 UNITO=0 receive=0 rt=0", "Free_Port p1 =0"}},
        {"a host that receives until it gets the answer",
         Sim()
             .Open("COM")
             .Sent(1, "36 06")
             .Poll(1, 1)
             .Poll(1, 1)
             .Poll(11, 1)
             .Poll(11, 1)
             .Poll(21, 1)
             .Poll(21, 0)
             .Fetch(21, "36 06")
             .Release(22)
             .text,
         {"exchange p1 UNITO=0 receive=103 waits=2", "exchange p1 receive=103 waits=2",
          "exchange p1 receive=0 waits=1 rt=20", "Free_Port p1 =0"}},
        {"the fetch refused (6); the answer left waiting goes with the next send",
         Sim()
             .Open("COM")
             .Sent(1, "36 06")
             .Poll(1, 0)
             .Fetch(1, "", 0, 5)
             .Fetch(5, "36 06")
             .Check(5)
             .Send(5, "36 07")
             .Poll(5, 0)
             .Fetch(5, "36 07")
             .Release(6)
             .text,
         {"exchange p1 UNITO=0 receive=6 late@8", "exchange p1 UNITO=0 receive=0 rt=0", "Free_Port p1 =0"}},
        {"an answer past the driver's 128 bytes (6), one beginning with 0xFF (146), an empty one (146)",
         Sim()
             .Open("COM")
             .Sent(1, "36")
             .Poll(1, 0)
             .Fetch(1, k128, 200)
             .Sent(2, "37")
             .Poll(2, 0)
             .Fetch(2, "FF 01")
             .Sent(3, "38")
             .Poll(3, 0)
             .Fetch(3, "", 0)
             .Release(4)
             .text,
         {"exchange p1 UNITO=0 receive=6", "exchange p1 UNITO=0 receive=146 rt=0",
          "exchange p1 UNITO=0 receive=146 rt=0", "Free_Port p1 =0"}},
        {"UNITI_2: a second fetch, then the next sender",
         Sim()
             .Open("COM")
             .Sent(1, "36")
             .Poll(1, 0)
             .Fetch(1, "99")
             .Fetch(1, "36")
             .Sent(2, "37")
             .Poll(2, 0)
             .Fetch(2, "37")
             .Release(3)
             .text,
         {"exchange p1 UNITO=0 receive=0 second-fetch rt=0", "exchange p1 UNITO=0 receive=0 rt=0",
          "Free_Port p1 =0"}},
        {"UNITI_2: the second fetch refused (6)",
         Sim().Open("COM").Sent(1, "36").Poll(1, 0).Fetch(1, "99").Fetch(1).Release(3).text,
         {"exchange p1 UNITO=0 receive=6 second-fetch", "Free_Port p1 =0"}},
        {"an answer too long for the record: refetched, too long again (104); shorter (104 or 0)",
         Sim()
             .Open("COM")
             .Sent(1, "36 01 02")
             .Poll(1, 0)
             .Fetch(1, "36 01 02")
             .Poll(1, 0)
             .Fetch(1, "36 01 02")
             .Sent(2, "37 01 02")
             .Poll(2, 0)
             .Fetch(2, "37 01 02")
             .Poll(2, 0)
             .Fetch(2, "37")
             .Release(3)
             .text,
         {"exchange p1 UNITO=0 receive=104 refetched", "exchange p1 UNITO=0 receive=104/0 refetched",
          "Free_Port p1 =0"}},
        {"an answer too long and none after it (102)",
         Sim().Open("COM").Sent(1, "36 01 02").Poll(1, 0).Fetch(1, "36 01 02").Poll(1, 1).Release(3).text,
         {"exchange p1 UNITO=0 receive=102 waits=1 refetched", "Free_Port p1 =0"}},
    });
}

TEST(Outcome, TheSenders) {
    // What is missing after the fetch and the check tells the result. Both taken but no send fits
    // 2 or 1; a refused check fits 105 or 1, unless a timed send follows, which goes on
    // regardless. A refused send is 6, but the same bytes refused again may be UNITObis, which
    // passes on the driver's 5, so "6/5". After an answer, the same bytes may also be sent and
    // left without a receive: that is an exchange of its own, and the next sender is not held
    // against it.
    Check_Cases({
        {"refused at the check: 105 (1 for a timed send too long)",
         Sim().Open("COM").Fetch(1).Check(1, 1).Sent(10, "36").Poll(10, 0).Fetch(10, "36").Release(11).text,
         {"exchange p1 unsent=105/1", "exchange p1 UNITO=0 receive=0 rt=0", "Free_Port p1 =0"}},
        {"no send after the check: empty or too long",
         Sim().Open("COM").Fetch(1).Check(1).Release(2).text,
         {"exchange p1 unsent=2/1", "Free_Port p1 =0"}},
        {"the send refused: 6; the same bytes again refused with 5: 6 or, by UNITObis, 5",
         Sim()
             .Open("COM")
             .Fetch(1)
             .Check(1)
             .Send(1, "36 06", 5)
             .Fetch(2)
             .Check(2)
             .Send(2, "36 06", 5)
             .Release(3)
             .text,
         {"exchange p1 UNITO=6", "exchange p1 UNITO=6/5", "Free_Port p1 =0"}},
        {"the timed send goes on past a refused check; the long send",
         Sim()
             .Open("COM")
             .Fetch(1)
             .Check(1, 1)
             .Send(1, "36", 0, "Drv_Send_Timed")
             .Poll(1, 0)
             .Fetch(1, "36")
             .Sent(2, "37 00", "Drv_Send_Long")
             .Poll(2, 0)
             .Fetch(2, "37 00")
             .Release(3)
             .text,
         {"exchange p1 UNITO_TIMEOUT=0 receive=0 rt=0", "exchange p1 UNITOL=0 receive=0 rt=0", "Free_Port p1 =0"}},
        {"UNITObis after an answer: sent again, received again",
         Sim()
             .Open("COM")
             .Sent(1, "36")
             .Poll(1, 0)
             .Fetch(1, "36")
             .Sent(2, "36")
             .Sent(3, "37")
             .Poll(3, 0)
             .Fetch(3, "37")
             .Release(4)
             .text,
         {"exchange p1 UNITO=0 receive=0 rt=0", "exchange p1 UNITO=0", "exchange p1 UNITO=0 receive=0 rt=0",
          "Free_Port p1 =0"}},
        {"sent, and the port released with no receive",
         Sim().Open("COM").Sent(1, "36").Release(2).text,
         {"exchange p1 UNITO=0", "Free_Port p1 =0"}},
    });
}

TEST(Outcome, PortsAndTheLink) {
    // A port the driver refuses is Get_Port =3. So is port 40, which the driver gives although it
    // has 16: the library hands it back at once, and the release belongs to that Get_Port and
    // makes no Free_Port of its own. The driver's 5 on the release of port 1 becomes 1 for the
    // host, and its 5 on the open becomes -1.
    std::string text = Sim()
                           .Open("COM")
                           .Line(1, std::string("Drv_Open_Port ") + kAddr + " -> 4")
                           .Line(2, std::string("Drv_Open_Port ") + kAddr + " -> 0 port=40")
                           .On(40)
                           .Release(2)
                           .On(1)
                           .Get(3, 1)
                           .Release(4, 5)
                           .Close(5)
                           .Line(6, "Drv_Open name=\"X\" mode=1 ports=16 -> 5")
                           .text;
    std::vector<std::string> all;
    for (const HostOutcome& o : Host_Outcomes(Parse_Trace(text))) {
        all.push_back(Describe(o));
    }
    EXPECT_EQ(all, (std::vector<std::string>{"open =0", "Get_Port =3", "Get_Port p40 =3", "Get_Port p1 =0",
                                             "Free_Port p1 =1", "close =0", "open =-1"}));
}

TEST(Outcome, CallsThatFitNoLibraryCallAreNamedNotGuessed) {
    // Calls that fit nothing become one unknown record with their count, and what follows is still
    // read. In the second case the sender of 37 is unknown, and the poll and the fetch go to the
    // exchange of 36: sent at 1, fetched at 2, rt=1. The HSL wait with no resend counts its 3
    // sender calls and 5 polls, 8 in all. A trace that merely ends is no misfit: its open
    // exchanges stay exchanges, marked cut.
    Check_Cases({
        {"a check and a send with no fetch before them",
         Sim().Open("COM").Check(1).Send(1, "36").Poll(1, 0).Fetch(1, "36").Release(2).text,
         {"unknown p1 calls=2", "exchange p1 receive=0", "Free_Port p1 =0"}},
        {"a send on an outstanding port (the library gives 3 before the driver)",
         Sim().Open("COM").Sent(1, "36").Sent(2, "37").Poll(2, 0).Fetch(2, "37").Release(3).text,
         {"exchange p1 UNITO=0 receive=0 rt=1", "unknown p1 calls=3", "Free_Port p1 =0"}},
        {"a plain send after a refused check",
         Sim().Open("COM").Fetch(1).Check(1, 1).Send(1, "36").Release(2).text,
         {"unknown p1 calls=3", "Free_Port p1 =0"}},
        {"an HSL wait that ran out with no resend after it",
         Sim().Open("HSL").Sent(1, "36").Wait(1, 21).Release(22).text,
         {"unknown p1 UNITO=0 receive=? calls=8 waits=1", "Free_Port p1 =0"}},
        {"the trace ends after the send, and inside a wait",
         Sim().Open("HSL").Sent(1, "36").On(2).Sent(1, "37").Wait(2, 12).text,
         {"exchange p1 UNITO=0 cut", "exchange p2 UNITO=0 receive=? waits=1 cut"}},
    });
}

TEST(Outcome, TapTracesCollapsedPollsAndThreads) {
    auto tap = [](double ms, int thread, const std::string& call) {
        char stamp[80];
        snprintf(stamp, sizeof stamp, "2026-12-23 21:00:00.125 [%10.3f ms] thread=%d ", ms, thread);
        return stamp + call + " (3 us)\n";
    };
    // The tap puts equal polls into one line with their number and the time they took. This line
    // carries no duration in brackets, so it is not made by `tap`, which adds one.
    auto run = [](double ms, int thread, int port, int result, int n, double over) {
        char text[160];
        snprintf(text, sizeof text,
                 "2026-12-23 21:00:00.125 [%10.3f ms] thread=%d Drv_Poll port=%d -> %d x%d over %g ms\n", ms, thread,
                 port, result, n, over);
        return std::string(text);
    };
    std::string fetch_none = std::string("Drv_Fetch port=1 ") + kAddr + " -> 1";
    std::string header = "# plctap 1.0.0 driver=\"X\" driver_version=\"\" process=\"h\" pid=7 started=\"s\"\n";
    // Five failed polls in one line and one answered poll are six, two to a receive, so the run
    // has to be split in the middle of the third receive. Sent at 1.2 and fetched at 21.6, the
    // answer took 20.4 ms, counted from the send and not from the receive that got it.
    std::string plain = header + tap(0, 5, "Drv_Open name=\"COM\" mode=1 ports=16 -> 0") + tap(1, 5, fetch_none) +
                        tap(1.1, 5, "Drv_Check port=1 -> 0") + tap(1.2, 5, "Drv_Send port=1 count=1 data=36 -> 0") +
                        run(1.3, 5, 1, 1, 5, 20.1) + tap(21.5, 5, "Drv_Poll port=1 -> 0") +
                        tap(21.6, 5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=1 data=36") +
                        tap(22, 5, "Drv_Release_Port port=1 -> 0");
    Check_Cases({{"the plain driver: a run of five failed polls is two receives that gave 103 and half of a third",
                  plain,
                  {"exchange p1 UNITO=0 receive=103 waits=2", "exchange p1 receive=103 waits=2",
                   "exchange p1 receive=0 waits=1 rt=20.4", "Free_Port p1 =0"}}});

    // No Drv_Open in the trace (its start rotated away): the driver is told
    // by the calls. Polls 5 ms apart followed by a resend: HSL; two polls at
    // once: the plain driver.
    std::string hsl = header + tap(1, 5, fetch_none) + tap(1.1, 5, "Drv_Check port=1 -> 0") +
                      tap(1.2, 5, "Drv_Send port=1 count=1 data=36 -> 0") + run(1.3, 5, 1, 1, 5, 20.1) +
                      tap(21.5, 5, fetch_none) + tap(21.6, 5, "Drv_Check port=1 -> 0") +
                      tap(21.7, 5, "Drv_Send port=1 count=1 data=36 -> 0") + tap(21.8, 5, "Drv_Poll port=1 -> 0") +
                      tap(21.9, 5, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=1 data=36") +
                      tap(22, 5, "Drv_Release_Port port=1 -> 0");
    std::vector<HostOutcome> got = Host_Outcomes(Parse_Trace(hsl));
    // The exchange and the Free_Port only: with no Drv_Open in the trace there is no record of an
    // open, and the exchange is the first.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(Describe(got[0]), "exchange p1 UNITO=0 receive=0 resent waits=1 rt=20.7");
    EXPECT_TRUE(got[0].hsl);
    // `hsl` is what the calls suggest, `driver_known` whether the trace said so. Here the driver
    // is concluded from five polls over 20.1 ms, about 5 ms apart, and from the resend after them.
    EXPECT_FALSE(got[0].driver_known);
    std::string quick = header + tap(1, 5, fetch_none) + tap(1.1, 5, "Drv_Check port=1 -> 0") +
                        tap(1.2, 5, "Drv_Send port=1 count=1 data=36 -> 0") + run(1.3, 5, 1, 1, 2, 0.01) +
                        tap(1.5, 5, "Drv_Release_Port port=1 -> 0");
    got = Host_Outcomes(Parse_Trace(quick));
    ASSERT_EQ(got.size(), 2u);
    // Two polls within 0.01 ms can't be an HSL wait. They are both polls of one receive on the
    // plain driver, hence 103 with waits=2.
    EXPECT_EQ(Describe(got[0]), "exchange p1 UNITO=0 receive=103 waits=2");
    EXPECT_FALSE(got[0].hsl);

    // A receive's calls from another thread than its sender's are still the
    // port's; a sender's check from another thread than its fetch is not.
    std::string threads = header + tap(0, 5, "Drv_Open name=\"COM\" mode=1 ports=16 -> 0") + tap(1, 5, fetch_none) +
                          tap(1.1, 5, "Drv_Check port=1 -> 0") + tap(1.2, 5, "Drv_Send port=1 count=1 data=36 -> 0") +
                          tap(2, 6, "Drv_Poll port=1 -> 0") +
                          tap(2.1, 6, std::string("Drv_Fetch port=1 ") + kAddr + " -> 0 count=1 data=36") +
                          tap(3, 5, fetch_none) + tap(3.1, 6, "Drv_Check port=1 -> 0");
    // The poll and the fetch of thread 6 complete the exchange that thread 5 began: sent at 1.2,
    // fetched at 2.1, rt=0.9. The last two calls would be a refused or unsent sender if one thread
    // had made them; from two threads they fit nothing.
    Check_Cases({{"threads", threads, {"exchange p1 UNITO=0 receive=0 rt=0.9", "unknown p1 calls=2"}}});
}

// A hostile count of polls in one line on the plain driver (each two a
// receive) is not split into its receives one by one: it fits no library
// call, and the trace is read at once.
TEST(Outcome, APollRunPastAnyHostsCountFitsNoLibraryCall) {
    std::string head = "# plctap 1.0.0 pid=7\n";
    auto tap = [](double ms, const std::string& call) {
        char stamp[80];
        snprintf(stamp, sizeof stamp, "2026-12-23 21:00:00.125 [%10.3f ms] thread=5 ", ms);
        return stamp + call + "\n";
    };
    // At two polls to a receive, the last line would stand for about 5 x 10^17 receives. A builder
    // that made a record for each would run out of time or memory long before the end, so this
    // case fails by hanging as well as by a wrong record.
    std::string text = head + tap(0, "Drv_Open name=\"COM\" mode=1 ports=16 -> 0 (3 us)") +
                       tap(1, std::string("Drv_Fetch port=1 ") + kAddr + " -> 1 (2 us)") +
                       tap(1.1, "Drv_Check port=1 -> 0 (1 us)") +
                       tap(1.2, "Drv_Send port=1 count=1 data=36 -> 0 (2 us)") +
                       tap(1.3, "Drv_Poll port=1 -> 1 x999999999999999999 over 20 ms");
    std::vector<std::string> got = Rebuilt(text);
    ASSERT_EQ(got.size(), 1u);
    // Only the first 29 characters are compared, up to the space after "receive=?". The number of
    // calls that follows depends on how so large a count is kept, and this test does not settle
    // that.
    EXPECT_EQ(got[0].compare(0, 29, "unknown p1 UNITO=0 receive=? "), 0) << got[0];
}

TEST(Outcome, RecordsCarryTheirLinesTimesAndBytes) {
    std::string text = Sim()
                           .Open("HSL")
                           .Sent(1, "36 06")
                           .Wait(1, 11)
                           .Fetch(12)
                           .Check(12)
                           .Send(12, "36 06")
                           .Poll(12, 1)
                           .Poll(17, 0)
                           .Fetch(17, "66 06 00 2A")
                           .Release(20)
                           .text;
    std::vector<HostOutcome> got;
    std::vector<std::vector<uint8_t>> requests, answers;
    // The bytes come beside the record as pointers with sizes, so they are copied while the
    // callback runs. The three lists grow together: the same index means the same record in each.
    OutcomeBuilder builder([&](const HostOutcome& o, const OutcomeBytes& b) {
        got.push_back(o);
        requests.emplace_back(b.request, b.request + b.request_size);
        answers.emplace_back(b.answer, b.answer + b.answer_size);
    });
    for (const Call& c : Parse_Trace(text).calls) {
        builder.Add(c);
    }
    // A record can be held back for a late answer, so the number of records is looked at only
    // after Finish.
    builder.Finish();
    ASSERT_EQ(got.size(), 3u);  // open, the exchange, Free_Port
    const HostOutcome& o = got[1];
    // Lines 1 and 2: the load and the open. The sender 3 to 5, the wait 6 to
    // 8, the resend 9 to 11, the second wait 12 and 13, the fetch 14.
    EXPECT_EQ(std::vector<int64_t>(o.lines, o.lines + o.line_count),
              (std::vector<int64_t>{3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(o.driver_calls, 12u);
    EXPECT_EQ(o.start_ms, 1);
    // The exchange ends with its fetch at 17; the release at 20 is a record of its own. The send
    // time is that of the first send, not of the resend at 12, so the round trip is 17 - 1 = 16.
    EXPECT_EQ(o.end_ms, 17);
    EXPECT_EQ(o.send_ms, 1);
    EXPECT_EQ(o.round_trip_ms, 16);
    EXPECT_EQ(o.wait_ms, 10);
    EXPECT_EQ(o.request_count, 2);
    EXPECT_EQ(o.answer_count, 4);
    EXPECT_EQ(requests[1], (std::vector<uint8_t>{0x36, 0x06}));
    EXPECT_EQ(answers[1], (std::vector<uint8_t>{0x66, 0x06, 0x00, 0x2A}));
    // The simulator's stamps have no wall clock, and -1 says so.
    EXPECT_EQ(o.wall_us, -1);
    EXPECT_TRUE(o.driver_known);
}

}  // namespace

namespace {

// The axis: the tap's processes at their wall-clock time, the simulator's
// runs one after the other; a moment given on the command line placed on it.
TEST(Clock, RunsOnOneAxis) {
    auto tap = [](const char* wall, double ms, int run) {
        Call c;
        c.wall = wall;
        c.time_ms = ms;
        c.run = run;
        return c;
    };
    TraceClock clock;
    clock.Add_Call(tap("2026-12-23 21:00:00.125", 5, 0));
    clock.Add_Call(tap("2026-12-23 21:00:01.125", 1005, 0));
    // another process, an hour later, its clock started again
    clock.Add_Call(tap("2026-12-23 22:00:00.000", 2, 1));
    EXPECT_TRUE(clock.Wall());
    double first = Wall_Ms("2026-12-23 21:00:00.125");
    EXPECT_EQ(clock.First(), first);
    // The run's own clock stood at 5 at its first call, so 1005 lies 1000 ms after it. The second
    // run starts its clock again, and its 2 is placed by its wall clock, an hour later.
    EXPECT_EQ(clock.At(0, 1005), first + 1000);
    EXPECT_EQ(clock.At(1, 2), Wall_Ms("2026-12-23 22:00:00.000"));
    double at = 0;
    std::string error;
    // A time of day has no date; it takes the one of the text given as the third argument. A
    // moment with its own date, as below, needs none and is given an empty text. The fraction is
    // read as decimals: ".5" is 500 ms.
    ASSERT_TRUE(Parse_Moment("21:30:00.5", clock, "2026-12-23 21:00:00.125", at, error)) << error;
    EXPECT_EQ(at, Wall_Ms("2026-12-23 21:30:00.500"));
    ASSERT_TRUE(Parse_Moment("2026-12-24 01:00:00", clock, "", at, error)) << error;
    EXPECT_EQ(at, Wall_Ms("2026-12-24 01:00:00.000"));
    // A bare number is milliseconds from the first call on the axis, not from the zero of a run's
    // own clock.
    ASSERT_TRUE(Parse_Moment("250", clock, "", at, error));
    EXPECT_EQ(at, first + 250);
    EXPECT_FALSE(Parse_Moment("21:61:00", clock, "", at, error));
    EXPECT_FALSE(Parse_Moment("noon", clock, "", at, error));

    TraceClock sim;
    Call c;
    c.time_ms = 0;
    sim.Add_Call(c);
    c.time_ms = 90;
    sim.Add_Call(c);
    // The same `c` is used on, still with no wall clock, now as a call of the next run. The first
    // run ended at 90, so the second begins at 91, and its 3 falls on 94.
    c.run = 1;
    c.time_ms = 3;
    sim.Add_Call(c);
    EXPECT_FALSE(sim.Wall());
    EXPECT_EQ(sim.At(1, 3), 94);  // a ms after the first run's end
    // Without a wall clock a time of day can't be placed, even though it is well formed. The
    // message has to say that the trace lacks one, so that it is not taken for a mistake in the
    // writing.
    EXPECT_FALSE(Parse_Moment("21:00:00", sim, "", at, error));
    EXPECT_NE(error.find("the trace has none"), std::string::npos);
}

}  // namespace
