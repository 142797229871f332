// Replay: the simulator answering from a recorded trace, driven as the
// library drives it (fake clock), and the library's results on a session
// recorded by the simulator and replayed by it.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "config.h"
#include "plclink.h"
#include "sim_fixture.h"

using namespace plcsim;

namespace {

StationAddress address = {{0x20, 0x00, 0xFE, 0x00, 0x00, 0x00}};

class Replay : public SimTest {
protected:
    // The trace to replay from. It is kept apart from the trace the simulator writes during the
    // test.
    std::string recorded_path = Temp_Path("recorded.txt");

    // Closes the library even for tests that call the driver directly, and deletes the recording
    // last. Removing a file that was not written merely returns an error.
    void TearDown() override {
        Close_Unite();
        SimTest::TearDown();
        std::remove(recorded_path.c_str());
    }

    // The stream is a temporary, so the file is written and closed at the end of the statement,
    // before any open reads it.
    void Record(const std::string& text) { std::ofstream(recorded_path, std::ios::trunc) << text; }

    // Returns the port even when an EXPECT has failed, because ASSERT cannot be used in a function
    // with a result.
    int16_t Open_Port(const char* driver) {
        EXPECT_EQ(Drv_Open(driver, 1, 16), SIM_OK);
        int16_t port = 0;
        EXPECT_EQ(Drv_Open_Port(&address, &port), SIM_OK);
        return port;
    }

    int32_t Send(int16_t port, std::vector<uint8_t> bytes) {
        DriverBuffer request{};
        std::copy(bytes.begin(), bytes.end(), request.data);
        request.count = static_cast<uint8_t>(bytes.size());
        return Drv_Send(port, &request);
    }

    // The answer ready on the port ("-" for none), with its count when that
    // is not the data's.
    std::string Fetched(int16_t port) {
        DriverBuffer answer{};
        if (Drv_Fetch(port, &address, &answer) != SIM_OK) {
            return "-";
        }
        // The count may claim more than the buffer holds, so reading stops at the buffer's size. A
        // count of 200 gives 128 bytes of text and " count=200" behind them.
        size_t n = std::min<size_t>(answer.count, sizeof answer.data);
        std::string text;
        // Room for a space, two hex digits and the terminating zero.
        char byte[4];
        for (size_t i = 0; i < n; ++i) {
            snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", answer.data[i]);
            text += byte;
        }
        return answer.count == n ? text : text + " count=" + std::to_string(answer.count);
    }
};

// Writes a line as the simulator's trace has it, the time padded to six places: 20 becomes "[
// 20 ms] ".
std::string Line(int ms, const std::string& text) {
    char stamp[32];
    snprintf(stamp, sizeof stamp, "[%6d ms] ", ms);
    return stamp + text + "\n";
}

// The beginning of a successful fetch; the session adds the count and the data.
const std::string kFetch = "Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 ";

// A sender's calls: the leftover fetch, the check, the send.
std::string Sent(int ms, const std::string& hex) {
    // Each byte takes three characters except the last, which has no space after it: "36 06" has
    // 5, and (5 + 1) / 3 = 2.
    int n = static_cast<int>((hex.size() + 1) / 3);
    // Makes three trace lines. The line numbers noted in the recorded session depend on this.
    return Line(ms, "Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1 (no answer ready)") +
           Line(ms, "Drv_Check port=1 -> 0") +
           Line(ms, "Drv_Send port=1 count=" + std::to_string(n) + " data=" + hex + " -> 0");
}

// 36 06 answered twice, differently; 37 answered 40 ms after its send; 38
// lost once and resent; 39 never answered, resent neither; 3A with a count
// past its data.
std::string Recorded_Session() {
    // FF and 127 zeros are 128 bytes, a full buffer, which goes with the recorded count of 200.
    std::string ff128 = "FF";
    for (int i = 1; i < 128; ++i) {
        ff128 += " 00";
    }
    return Line(0, "plcsim: loaded; configuration x.conf") + Line(0, "Drv_Open name=\"HSL\" mode=1 ports=16 -> 0") +
           Line(0, "Drv_Open_Port address=20 00 FE 00 00 00 -> 0 port=1") + Sent(1, "36 06") +
           Line(3, "Drv_Poll port=1 -> 0") + Line(3, kFetch + "count=1 data=A1") +                           // 4-8
           Sent(10, "36 06") + Line(12, "Drv_Poll port=1 -> 0") + Line(12, kFetch + "count=2 data=A2 A2") +  // 9-13
           Sent(20, "37") + Line(30, "Drv_Poll port=1 -> 1") +                                               // 14-17
           Line(60, "Drv_Poll port=1 -> 0") + Line(61, kFetch + "count=1 data=B7") +                         // 18-19
           Sent(100, "38") + Line(105, "Drv_Poll port=1 -> 1") +                                             // 20-23
           Sent(200, "38") + Line(205, "Drv_Poll port=1 -> 0") + Line(205, kFetch + "count=1 data=B8") +     // 24-28
           Sent(300, "39") + Line(305, "Drv_Poll port=1 -> 1") +                                             // 29-32
           Sent(330, "39") + Line(335, "Drv_Poll port=1 -> 1") +                                             // 33-36
           Sent(400, "3A") + Line(401, "Drv_Poll port=1 -> 0") + Line(401, kFetch + "count=200 data=" + ff128);
}

// Answers are kept per request. 36 06 gives A1, then A2 A2, and the third time A2 A2 again; 38
// gives nothing, then B8, then B8 again. The rule "* => 99" serves just the requests the trace
// does not hold.
TEST_F(Replay, RecordedAnswersInOrderThenTheLastRepeats) {
    Use_Fake_Clock();
    Record(Recorded_Session());
    Configure("replay " + recorded_path + "\n* => 99\n");
    int16_t port = Open_Port("SIM");
    std::vector<std::string> got;
    // 36 alone is not in the trace although 36 06 is: the whole request must match, so it falls
    // through to the rule, as 01 does.
    for (std::vector<uint8_t> request : std::vector<std::vector<uint8_t>>{
             {0x36, 0x06}, {0x36, 0x06}, {0x36, 0x06}, {0x38}, {0x38}, {0x38}, {0x39}, {0x3A}, {0x36}, {0x01}}) {
        EXPECT_EQ(Send(port, request), SIM_OK);
        // The fake clock does not move between send and fetch, so the plain driver must have its
        // answer ready after 0 ms, whatever delay was recorded.
        got.push_back(Fetched(port));
    }
    std::string ff128 = "FF";
    for (int i = 1; i < 128; ++i) {
        ff128 += " 00";
    }
    EXPECT_EQ(got, (std::vector<std::string>{"A1", "A2 A2", "A2 A2", "-", "B8", "B8", "-", ff128 + " count=200", "99",
                                             "99"}));
    std::string trace = Trace();
    EXPECT_NE(
        trace.find(
            "Drv_Send port=1 count=2 data=36 06 -> 0 (answer 1: 1 bytes, ready in 0 ms) (replay of trace line 8)"),
        std::string::npos)
        << trace;
    EXPECT_NE(trace.find("data=38 -> 0 (answer 4: none, rule of line 1) (replay of trace line 22)"),
              std::string::npos)
        << trace;
}

TEST_F(Replay, TheHslDriverAnswersAfterTheRecordedDelay) {
    Use_Fake_Clock();
    Record(Recorded_Session());
    // The delay of 5 ms applies to requests the trace does not hold; recorded ones bring their
    // own.
    Configure("delay 5\nreplay " + recorded_path + "\n");
    int16_t port = Open_Port("HSL");
    // 37: sent at 20, first ready poll at 60.
    ASSERT_EQ(Send(port, {0x37}), SIM_OK);
    // The delay runs from the send at 20 to the first poll that found the answer at 60, so 40 ms.
    // Neither the poll in vain at 30 nor the fetch at 61 counts.
    fake_now += 39;
    EXPECT_EQ(Drv_Poll(port), SIM_NOT_READY);
    fake_now += 1;
    EXPECT_EQ(Drv_Poll(port), SIM_OK);
    EXPECT_EQ(Fetched(port), "B7");
    // 36 06: 2 ms; a request the trace does not hold: the global delay.
    ASSERT_EQ(Send(port, {0x36, 0x06}), SIM_OK);
    // The send at 1 and the ready poll at 3 make 2 ms.
    fake_now += 1;
    EXPECT_EQ(Drv_Poll(port), SIM_NOT_READY);
    fake_now += 1;
    EXPECT_EQ(Drv_Poll(port), SIM_OK);
    // 55 is neither recorded nor covered by a rule, so it is echoed after the global 5 ms.
    ASSERT_EQ(Send(port, {0x55}), SIM_OK);
    fake_now += 4;
    EXPECT_EQ(Drv_Poll(port), SIM_NOT_READY);
    fake_now += 1;
    EXPECT_EQ(Fetched(port), "55");
}

TEST_F(Replay, ATapTraceReplaysToo) {
    Use_Fake_Clock();
    // This format has a header line, a date before the bracket, fractions of a millisecond, a
    // thread, durations at the end and CRLF line ends. Repeated polls are folded into one line,
    // whose result 1 is still not ready.
    Record(
        "# plctap 1.0.0 driver=\"C:\\\\plc\\\\X_UTW2.real.dll\" driver_version=\"2.3.0.1\" process=\"h.exe\" pid=7 "
        "started=\"2026-12-23 21:00:00.123\"\r\n"
        "2026-12-23 21:00:00.127 [     3.000 ms] thread=5 Drv_Fetch port=4 address=20 00 FE 00 00 00 -> 1 (2 us)\r\n"
        "2026-12-23 21:00:00.127 [     3.050 ms] thread=5 Drv_Check port=4 -> 0 (1 us)\r\n"
        "2026-12-23 21:00:00.127 [     3.100 ms] thread=5 Drv_Send port=4 count=2 data=36 06 -> 0 (12 us)\r\n"
        "2026-12-23 21:00:00.358 [     3.200 ms] thread=5 Drv_Poll port=4 -> 1 x46 over 226 ms\r\n"
        "2026-12-23 21:00:00.359 [   235.100 ms] thread=5 Drv_Poll port=4 -> 0 (3 us)\r\n"
        "2026-12-23 21:00:00.360 [   235.300 ms] thread=5 Drv_Fetch port=4 address=20 00 FE 00 00 00 -> 0 count=4 "
        "data=66 06 00 2A (9 us)\r\n");
    Configure("replay " + recorded_path + "\n");
    // The trace was taken on port 4, yet its answers are found for whatever port is opened here:
    // the request decides, not the port.
    int16_t port = Open_Port("HSL");
    ASSERT_EQ(Send(port, {0x36, 0x06}), SIM_OK);
    // From 3.100 to 235.100 are 232 ms, so one millisecond earlier nothing may be ready.
    fake_now += 231;
    EXPECT_EQ(Drv_Poll(port), SIM_NOT_READY);
    fake_now += 1;  // 232.0 ms from the send to the ready poll
    EXPECT_EQ(Fetched(port), "66 06 00 2A");
}

TEST_F(Replay, AnUnreadableTraceOrOneWithoutExchangesFailsEveryOpen) {
    // A refused send is understood but makes no exchange, so a trace of nothing else fails as
    // well. The text of the foreign case is split after \x7f because the E that follows is a hex
    // digit and would be read as part of the escape.
    struct {
        const char* name;
        const char* text;  // null: no file
        const char* error;
    } cases[] = {
        {"no file", nullptr, "cannot read the trace "},
        {"no exchange", "[     0 ms] plcsim: loaded; configuration (none: echo)\n[     1 ms] Drv_Close -> 0\n",
         "holds no exchange (2 lines, 0 not understood)"},
        {"only refused sends", "[     1 ms] Drv_Send port=1 count=1 data=01 -> 5\n", "holds no exchange"},
        {"foreign",
         "\x7f"
         "ELF binary\n",
         "holds no exchange (1 lines, 1 not understood)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away the file of the case before, so that a case without text really has no file.
        std::remove(recorded_path.c_str());
        if (c.text != nullptr) {
            Record(c.text);
        }
        Configure("36 => 66\nreplay " + recorded_path + "\n");
        // The reason for the failure goes to stderr, so the capture has to start before the first
        // open.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Drv_Open("SIM", 1, 16), SIM_CONFIG_ERROR);
        // The second open shows that the failure lasts and is the same for either driver.
        EXPECT_EQ(Drv_Open("HSL", 1, 16), SIM_CONFIG_ERROR);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(config_path + ":2: "), std::string::npos) << err;
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        EXPECT_NE(err.find(recorded_path), std::string::npos) << err;
    }
}

TEST(ReplayConfig, ARelativeTraceIsBesideTheConfiguration) {
    std::string dir = Temp_Path("replay_dir");
    // Goes through the shell, with -p so that a directory left by an earlier run is no error.
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    std::ofstream(dir + "/rec.txt")
        << "[     1 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1\n"
           "[     1 ms] Drv_Check port=1 -> 0\n"
           "[     1 ms] Drv_Send port=1 count=1 data=01 -> 0\n"
           "[     2 ms] Drv_Poll port=1 -> 0\n"
           "[     2 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=1 data=02\n";
    Config config;
    std::string error;
    // The trace is looked for in the directory of the name given for the configuration. That name
    // is enough: sim.conf itself is not written, as the text is passed in. The comment behind the
    // file name must not become part of it.
    EXPECT_TRUE(Parse_Config("replay rec.txt   # recorded at the machine\n", dir + "/sim.conf", config, error))
        << error;
    EXPECT_EQ(config.replay.line, 1);
    // The five lines make one exchange: a leftover fetch, a check, a send, a poll and the fetch
    // with the answer.
    EXPECT_EQ(config.replay.exchanges, 1);
    EXPECT_FALSE(Parse_Config("replay\n", dir + "/sim.conf", config, error));
    EXPECT_EQ(error, dir + "/sim.conf:1: replay needs a trace file");
    std::remove((dir + "/rec.txt").c_str());
    // remove deletes a directory only when it is empty, so the trace inside goes first.
    std::remove(dir.c_str());
}

// --- the library on a recorded session and on its replay ---------------------

MessageRecord Message(std::vector<uint8_t> bytes, uint16_t capacity = 2 + 128) {
    MessageRecord record{};
    // The capacity is what the library is told, not the size of the record. That lets the session
    // below pass 2 + 2 for a record with room for just two data bytes.
    record.capacity = capacity;
    record.length = static_cast<uint16_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), record.data);
    return record;
}

// One host session; what the host saw, call by call.
std::vector<std::string> Host_Session(const char* tool) {
    // Every result goes in here as text and nothing is asserted, so that failures too can be
    // compared between the recorded and the replayed session.
    std::vector<std::string> seen;
    int16_t resends_before = UNITObis(-1);  // the counter lives as long as the library
    std::vector<char> text(tool, tool + strlen(tool) + 1);
    seen.push_back("open " + std::to_string(SetPLCTool(text.data())));
    int16_t port = 0;
    int16_t got = Get_Port(&port);
    seen.push_back("port " + std::to_string(got) + " " + std::to_string(port));
    auto exchange = [&](const char* what, int16_t sent, MessageRecord answer, int16_t received) {
        std::string line = std::string(what) + " " + std::to_string(sent) + " " + std::to_string(received);
        if (received == PLCLINK_OK || received == PLCLINK_ANSWER_FF) {
            for (int i = 0; i < answer.length; ++i) {
                line += " " + std::to_string(answer.data[i]);
            }
        }
        seen.push_back(line);
    };
    // Long enough for the 5 ms delay of the configuration, on the real clock, and short enough for
    // the waits that run out.
    const uint32_t wait = 60;
    // The order matters: "drop 2" counts answers, so it hits the second 36 06. The third one, at
    // the end, shows that the recorded answers are used up in turn.
    for (std::vector<uint8_t> bytes :
         std::vector<std::vector<uint8_t>>{{0x36, 0x06}, {0x36, 0x06}, {0x37}, {0x38}, {0x01, 0x02}, {0x36, 0x06}}) {
        MessageRecord request = Message(bytes), answer = Message({});
        int16_t sent = UNITO(port, &request);
        exchange("UNITO", sent, answer, UNITI_TIMEOUT(port, &answer, wait));
        exchange("", 0, answer, answer.length);
    }
    MessageRecord long_request = Message({0x0A, 0x0B, 0x0C}), answer = Message({});
    // No rule covers 0A 0B 0C, so the recording holds an echo, which the replay has to bring from
    // the trace.
    int16_t sent = UNITOL(port, &long_request);
    exchange("UNITOL", sent, answer, UNITI_TIMEOUT(port, &answer, wait));
    MessageRecord timed = Message({0x3B});
    sent = UNITO_TIMEOUT(port, &timed, 100);
    exchange("UNITO_TIMEOUT", sent, answer, UNITI_TIMEOUT(port, &answer, wait));
    // Room for two bytes, while the rule for 3C answers with five.
    MessageRecord small = Message({}, 2 + 2);
    MessageRecord big = Message({0x3C});
    sent = UNITO(port, &big);
    exchange("UNITO small", sent, small, UNITI_TIMEOUT(port, &small, wait));
    // The rule for 3D answers with a count of 200, more than the 128 bytes of the driver's buffer.
    MessageRecord wide = Message({0x3D});
    sent = UNITO(port, &wide);
    exchange("UNITO wide", sent, answer, UNITI_TIMEOUT(port, &answer, wait));
    // Only the difference is noted. The total differs between the two sessions, as the counter is
    // not reset in between.
    seen.push_back("resends " + std::to_string(UNITObis(-1) - resends_before));
    seen.push_back("free " + std::to_string(Free_Port(port)));
    seen.push_back("close " + std::to_string(Close_Unite()));
    return seen;
}

// The resends text must match the line that Host_Session writes, word for word.
struct Driver_Case {
    const char* tool;
    const char* resends;  // what the recorded session shows
};

void PrintTo(const Driver_Case& c, std::ostream* os) { *os << c.tool; }

class Replayed : public Replay, public testing::WithParamInterface<Driver_Case> {};

TEST_P(Replayed, TheHostSeesWhatItSawWhenRecorded) {
    // Answers, a lost answer and its resend (HSL), 0xFF, none at all, an
    // answer too big for the record, a count past the buffer.
    Configure(
        "delay 5\n36 06 => 66 06 00 2A\ndrop 2\n37 => FF 01\n38 => none\n3B => 3B 01\n"
        "3C => 01 02 03 04 05\n3D => 3D length 200\n");
    std::vector<std::string> recorded = Host_Session(GetParam().tool);
    // Makes sure the recording really holds the resends the case is about. Otherwise two equal
    // sessions could agree without having met a lost answer.
    ASSERT_NE(std::find(recorded.begin(), recorded.end(), GetParam().resends), recorded.end());
    // The library, the driver and the simulator are ended in this order before the trace is moved
    // and a new configuration is written.
    Close_Unite();
    Drv_Close();
    plcsim::Reset();
    // Moving the file turns the first session's trace into the recording and leaves the trace of
    // the second session with its own calls, which the counts below depend on.
    std::rename(trace_path.c_str(), recorded_path.c_str());

    // The delay, the drop and the rules are gone, so what the host sees now has to come from the
    // recording.
    Configure("replay " + recorded_path + "\n");
    std::vector<std::string> replayed = Host_Session(GetParam().tool);
    EXPECT_EQ(replayed, recorded) << Read_Text(recorded_path) << "\n-----\n" << Trace();
    std::string trace = Trace();
    // The first message of the simulator in the trace must be the one about loading; an error
    // before it would be found first.
    EXPECT_EQ(trace.find("plcsim: "), trace.find("plcsim: loaded")) << "a configuration error:\n" << trace;
    // Every request was answered from the recording, none by the rules.
    size_t sends = 0, replays = 0;
    // The search text also matches Drv_Send_Long, so long sends are counted with the others.
    for (size_t at = trace.find("Drv_Send"); at != std::string::npos; at = trace.find("Drv_Send", at + 1)) {
        ++sends;
    }
    for (size_t at = trace.find("(replay of"); at != std::string::npos; at = trace.find("(replay of", at + 1)) {
        ++replays;
    }
    EXPECT_EQ(replays, sends) << trace;
    // The session makes ten sends of its own, six in the loop and four after it. On HSL the two
    // resends make twelve.
    EXPECT_GT(sends, 9u);
}

// The two resends on HSL come from the dropped second answer and from 38, which has none. The
// plain driver makes no resend, so there both simply end without an answer.
INSTANTIATE_TEST_SUITE_P(Drivers, Replayed,
                         testing::Values(Driver_Case{"SIM,0,254,0,0,0", "resends 0"},
                                         Driver_Case{"HSL,0,254,0,0,0", "resends 2"}));

}  // namespace
