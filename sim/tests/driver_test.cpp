// The simulator called as the library calls the driver, with a fake clock.
#include <climits>
#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "config.h"
#include "sim_fixture.h"
#include "trace/read.h"

using namespace plcsim;

namespace {

StationAddress address = {{0x20, 0x00, 0xFE, 0x00, 0x00, 0x00}};

// The 0xEE fill makes bytes beyond the count stand out if they ever reach an answer or the trace.
// The caller passes at most 128 bytes, the size of the data array.
DriverBuffer Request(std::vector<uint8_t> bytes) {
    DriverBuffer buffer;
    memset(&buffer, 0xEE, sizeof buffer);
    std::copy(bytes.begin(), bytes.end(), buffer.data);
    buffer.count = static_cast<uint8_t>(bytes.size());
    return buffer;
}

// The count can exceed the array, as "length 200" below makes it do, so the copy stops at 128
// bytes.
std::vector<uint8_t> Data(const DriverBuffer& buffer) {
    return std::vector<uint8_t>(buffer.data, buffer.data + (buffer.count <= 128 ? buffer.count : 128));
}

// Adds to the simulator fixture the two sequences the tests repeat: opening a port, and one full
// exchange on it. Both need a Drv_Open that succeeded before.
class Driver : public SimTest {
protected:
    // Port 0 is outside 1..16, so if the open fails the caller holds a number that the other
    // operations reject.
    int16_t Open_Port() {
        int16_t port = 0;
        EXPECT_EQ(Drv_Open_Port(&address, &port), SIM_OK);
        return port;
    }

    // One request and its answer as the library's non-HSL exchange runs it.
    std::vector<uint8_t> Exchange(int16_t port, std::vector<uint8_t> bytes) {
        DriverBuffer request = Request(bytes);
        EXPECT_EQ(Drv_Send(port, &request), SIM_OK);
        // Polls once and does not wait, so this helper suits only a driver name without HSL, whose
        // answers are ready at once.
        EXPECT_EQ(Drv_Poll(port), SIM_OK);
        DriverBuffer answer;
        EXPECT_EQ(Drv_Fetch(port, &address, &answer), SIM_OK);
        return Data(answer);
    }
};

TEST_F(Driver, WithoutAConfigurationEveryRequestIsEchoed) {
    ASSERT_EQ(Drv_Open("com1:", 1, 16), SIM_OK);
    int16_t port = Open_Port();
    EXPECT_EQ(Exchange(port, {0x36, 0x06, 0x01}), (std::vector<uint8_t>{0x36, 0x06, 0x01}));
    EXPECT_EQ(Exchange(port, {0xFF}), (std::vector<uint8_t>{0xFF}));
}

TEST_F(Driver, PortsAreTheLowestFreeUpToSixteen) {
    ASSERT_EQ(Drv_Open("SIM", 1, 16), SIM_OK);
    // No port is released in between, so each open has to give the next higher number.
    for (int expected = 1; expected <= 16; ++expected) {
        EXPECT_EQ(Open_Port(), expected);
    }
    // 99 is a marker: a failed open must leave the caller's variable as it was.
    int16_t port = 99;
    EXPECT_EQ(Drv_Open_Port(&address, &port), SIM_NO_FREE_PORT);
    EXPECT_EQ(port, 99);
    // Ports 5 and 12 become free, and the next two opens return 5 and then 12. The lowest free
    // number wins, not the one released last.
    EXPECT_EQ(Drv_Release_Port(5), SIM_OK);
    EXPECT_EQ(Drv_Release_Port(5), SIM_NOT_OPEN);
    EXPECT_EQ(Drv_Release_Port(12), SIM_OK);
    EXPECT_EQ(Open_Port(), 5);
    EXPECT_EQ(Open_Port(), 12);
    // Closing frees them all; a closed driver gives none.
    EXPECT_EQ(Drv_Close(), SIM_OK);
    EXPECT_EQ(Drv_Open_Port(&address, &port), SIM_NOT_OPEN);
    ASSERT_EQ(Drv_Open("SIM", 1, 16), SIM_OK);
    EXPECT_EQ(Open_Port(), 1);
}

TEST_F(Driver, AReleasedPortForgetsItsAnswer) {
    ASSERT_EQ(Drv_Open("SIM", 1, 16), SIM_OK);
    int16_t port = Open_Port();
    DriverBuffer request = Request({0x01});
    ASSERT_EQ(Drv_Send(port, &request), SIM_OK);
    ASSERT_EQ(Drv_Release_Port(port), SIM_OK);
    // The same number comes back because it is the lowest free one. Anything left over from the
    // first use would therefore show in the poll and the check below.
    ASSERT_EQ(Open_Port(), port);
    EXPECT_EQ(Drv_Poll(port), SIM_NOT_READY);
    EXPECT_EQ(Drv_Check(port), SIM_OK);
}

TEST_F(Driver, AnyInputFailsCleanly) {
    DriverBuffer buffer = Request({0x01});
    LongDriverBuffer long_buffer{};
    int16_t port = 0;
    // Before any open.
    EXPECT_EQ(Drv_Open_Port(&address, &port), SIM_NOT_OPEN);
    // The port number is in range and the buffer is good, so the closed driver is the only reason
    // for these failures.
    EXPECT_EQ(Drv_Send(1, &buffer), SIM_NOT_OPEN);
    EXPECT_EQ(Drv_Poll(1), SIM_NOT_OPEN);
    EXPECT_EQ(Drv_Fetch(1, &address, &buffer), SIM_NOT_OPEN);
    // Closing a driver that was never opened counts as success.
    EXPECT_EQ(Drv_Close(), SIM_OK);
    EXPECT_EQ(Drv_Open(nullptr, 1, 16), SIM_BAD_ARGUMENT);
    // The port count must lie in 1..16; 0 and 17 are the nearest values outside.
    EXPECT_EQ(Drv_Open("SIM", 1, 0), SIM_BAD_ARGUMENT);
    EXPECT_EQ(Drv_Open("SIM", 1, 17), SIM_BAD_ARGUMENT);

    ASSERT_EQ(Drv_Open("SIM", 1, 16), SIM_OK);
    EXPECT_EQ(Drv_Open_Port(nullptr, &port), SIM_BAD_ARGUMENT);
    EXPECT_EQ(Drv_Open_Port(&address, nullptr), SIM_BAD_ARGUMENT);
    int16_t open_port = Open_Port();
    // 0 and 17 sit just outside the valid range. The extremes would show a port number that is
    // narrowed or used as an index before it is checked.
    for (int32_t bad : {0, -1, 17, 1000, INT_MIN, INT_MAX}) {
        EXPECT_EQ(Drv_Send(bad, &buffer), SIM_BAD_ARGUMENT) << bad;
        EXPECT_EQ(Drv_Send_Timed(bad, &buffer, 5), SIM_BAD_ARGUMENT) << bad;
        EXPECT_EQ(Drv_Send_Long(bad, &long_buffer), SIM_BAD_ARGUMENT) << bad;
        EXPECT_EQ(Drv_Poll(bad), SIM_BAD_ARGUMENT) << bad;
        EXPECT_EQ(Drv_Check(bad), SIM_BAD_ARGUMENT) << bad;
        EXPECT_EQ(Drv_Fetch(bad, &address, &buffer), SIM_BAD_ARGUMENT) << bad;
        EXPECT_EQ(Drv_Release_Port(bad), SIM_BAD_ARGUMENT) << bad;
    }
    // A valid number that is not open.
    EXPECT_EQ(Drv_Send(open_port + 1, &buffer), SIM_NOT_OPEN);
    EXPECT_EQ(Drv_Check(open_port + 1), SIM_NOT_OPEN);
    // Null buffers and counts beyond the data.
    EXPECT_EQ(Drv_Send(open_port, nullptr), SIM_BAD_ARGUMENT);
    EXPECT_EQ(Drv_Send_Timed(open_port, nullptr, 0), SIM_BAD_ARGUMENT);
    EXPECT_EQ(Drv_Send_Long(open_port, nullptr), SIM_BAD_ARGUMENT);
    EXPECT_EQ(Drv_Fetch(open_port, &address, nullptr), SIM_BAD_ARGUMENT);
    // One more than the 128 bytes the data array holds.
    buffer.count = 129;
    EXPECT_EQ(Drv_Send(open_port, &buffer), SIM_BAD_ARGUMENT);
    // The long count is two bytes, low byte first: 0x01 + 0x04 * 256 = 1025, one more than the
    // 1024 data bytes.
    long_buffer.count[0] = 0x01;
    long_buffer.count[1] = 0x04;  // 1025
    EXPECT_EQ(Drv_Send_Long(open_port, &long_buffer), SIM_BAD_ARGUMENT);
    // None of that was taken as a request.
    EXPECT_EQ(Drv_Poll(open_port), SIM_NOT_READY);
    // OK from Drv_Check means that no answer is pending, so the rejected sends left nothing behind
    // on the port.
    EXPECT_EQ(Drv_Check(open_port), SIM_OK);
}

TEST_F(Driver, AFetchWithNoAnswerLeavesTheBufferAlone) {
    ASSERT_EQ(Drv_Open("SIM", 1, 16), SIM_OK);
    int16_t port = Open_Port();
    DriverBuffer answer;
    // A known pattern over the whole structure, so that a write to any byte of it, the count
    // included, shows up.
    memset(&answer, 0x5A, sizeof answer);
    EXPECT_EQ(Drv_Fetch(port, &address, &answer), SIM_NOT_READY);
    for (uint8_t byte : std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&answer),
                                             reinterpret_cast<uint8_t*>(&answer) + sizeof answer)) {
        ASSERT_EQ(byte, 0x5A);
    }
    // An answer is fetched once.
    Exchange(port, {0x01});
    // Exchange has already taken the only answer, so this fetch finds the port empty again.
    EXPECT_EQ(Drv_Fetch(port, &address, &answer), SIM_NOT_READY);
}

TEST_F(Driver, RulesAnswerByPrefixFirstMatchFirst) {
    Configure(
        "36 06 => 66 06 00 2A\n"
        "36 => 66 00\n"
        "37 => echo\n"
        "38 => empty\n"
        "39 01 02 => 01 02 03 length 5\n"
        "39 => 01 02 03 length 2\n");
    ASSERT_EQ(Drv_Open("SIM", 1, 16), SIM_OK);
    int16_t port = Open_Port();
    struct Case {
        std::vector<uint8_t> request;
        std::vector<uint8_t> answer;
    } cases[] = {
        {{0x36, 0x06}, {0x66, 0x06, 0x00, 0x2A}},
        {{0x36, 0x06, 0x99}, {0x66, 0x06, 0x00, 0x2A}},
        {{0x36, 0x07}, {0x66, 0x00}},
        {{0x36}, {0x66, 0x00}},
        {{0x37, 0x01}, {0x37, 0x01}},
        {{0x38, 0x01}, {}},
        {{0x39, 0x01, 0x02}, {0x01, 0x02, 0x03, 0x00, 0x00}},  // padded to the length
        {{0x39}, {0x01, 0x02}},                                // cut to it
        {{0x40, 0x41}, {0x40, 0x41}},                          // no rule: echo
    };
    // One port serves all the cases because each exchange fetches its answer before the next one
    // sends.
    for (const Case& c : cases) {
        EXPECT_EQ(Exchange(port, c.request), c.answer) << testing::PrintToString(c.request);
    }
}

TEST_F(Driver, LongAndTimedSendsAnswerLikeTheShortOne) {
    Configure("36 06 => 66 06\n");
    ASSERT_EQ(Drv_Open("SIM", 1, 16), SIM_OK);
    int16_t port = Open_Port();
    DriverBuffer answer;

    DriverBuffer timed = Request({0x36, 0x06});
    // The 500 is only handed over: the answer can be fetched straight away, without a poll in
    // between.
    ASSERT_EQ(Drv_Send_Timed(port, &timed, 500), SIM_OK);
    ASSERT_EQ(Drv_Fetch(port, &address, &answer), SIM_OK);
    EXPECT_EQ(Data(answer), (std::vector<uint8_t>{0x66, 0x06}));

    LongDriverBuffer request{};
    // Fills all 1024 bytes with their index modulo 256; byte 300, for example, holds 0x2C.
    for (int i = 0; i < 1024; ++i) {
        request.data[i] = static_cast<uint8_t>(i);
    }
    // The first two bytes are set to the rule's prefix, so the long request gets the rule's short
    // answer and not an echo.
    request.data[0] = 0x36;
    request.data[1] = 0x06;
    request.count[0] = 0x00;
    request.count[1] = 0x04;  // 1024
    ASSERT_EQ(Drv_Send_Long(port, &request), SIM_OK);
    ASSERT_EQ(Drv_Fetch(port, &address, &answer), SIM_OK);
    EXPECT_EQ(Data(answer), (std::vector<uint8_t>{0x66, 0x06}));

    // An echo of a long request holds what fits in an answer.
    request.data[0] = 0x01;
    // With 0x01 in front the rule no longer matches, and the request is echoed. Of its 1024 bytes
    // the answer keeps the first 128, and its count says 128.
    ASSERT_EQ(Drv_Send_Long(port, &request), SIM_OK);
    ASSERT_EQ(Drv_Fetch(port, &address, &answer), SIM_OK);
    ASSERT_EQ(answer.count, 128);
    EXPECT_EQ(0, memcmp(answer.data, request.data, 128));
}

TEST_F(Driver, TheHslDriverAnswersAfterTheDelay) {
    // Three sources of a delay: request 01 has no rule and gets the global 30 ms, 36 has its own
    // 100 ms, and 37 sets 0, which must win over the global value and not read as unset.
    Configure(
        "delay 30\n"
        "36 => 66 delay 100\n"
        "37 => 67 delay 0\n");
    // Time now moves only when the test adds to fake_now, so the moment an answer becomes ready
    // can be checked to the millisecond.
    Use_Fake_Clock();
    ASSERT_EQ(Drv_Open("x hsl", 1, 16), SIM_OK);
    int16_t port = Open_Port();
    DriverBuffer answer;
    struct Case {
        uint8_t request;
        uint64_t delay;
    } cases[] = {{0x01, 30}, {0x36, 100}, {0x37, 0}};
    for (const Case& c : cases) {
        DriverBuffer request = Request({c.request});
        ASSERT_EQ(Drv_Send(port, &request), SIM_OK);
        if (c.delay > 0) {
            // Stops one millisecond short. For request 36 the answer is still missing at 99 ms and
            // there at 100 ms.
            fake_now += c.delay - 1;
            EXPECT_EQ(Drv_Poll(port), SIM_NOT_READY) << int(c.request);
            EXPECT_EQ(Drv_Fetch(port, &address, &answer), SIM_NOT_READY) << int(c.request);
            EXPECT_EQ(Drv_Check(port), SIM_NOT_READY) << "still working on it";
            fake_now += 1;
        }
        EXPECT_EQ(Drv_Poll(port), SIM_OK) << int(c.request);
        // Drv_Check reports the port as occupied both before the answer is ready and while it
        // waits to be fetched. Only the fetch below turns it back to OK.
        EXPECT_EQ(Drv_Check(port), SIM_NOT_READY) << "the answer waits";
        EXPECT_EQ(Drv_Fetch(port, &address, &answer), SIM_OK);
        EXPECT_EQ(Drv_Check(port), SIM_OK);
    }
}

// The name counts as HSL when it contains those letters anywhere, all upper or all lower case; the
// mixed "Hsl" does not.
TEST_F(Driver, OnlyAnHslNameMakesAnswersLate) {
    Configure("delay 50\n");
    Use_Fake_Clock();
    struct Case {
        const char* name;
        bool late;
    } cases[] = {{"HSL", true}, {"PCI-hsl,1", true}, {"Hsl", false}, {"com1: PLC Serial Link", false}};
    for (const Case& c : cases) {
        ASSERT_EQ(Drv_Open(c.name, 1, 16), SIM_OK);
        int16_t port = Open_Port();
        DriverBuffer request = Request({0x01});
        ASSERT_EQ(Drv_Send(port, &request), SIM_OK);
        // The clock has not moved since the send, so a driver that applies the 50 ms delay cannot
        // have the answer yet.
        EXPECT_EQ(Drv_Poll(port), c.late ? SIM_NOT_READY : SIM_OK) << c.name;
        Drv_Close();
    }
}

// Every fault of the configuration, shown to happen at the call it names and
// at no other.
TEST_F(Driver, RefusalsHitTheNthCallOfTheirOperation) {
    struct Case {
        const char* line;
        Refusable op;
        std::vector<int> refused;  // of calls 1..6
    } cases[] = {
        {"refuse open 2", Refusable::Open, {2}},
        {"refuse port 1", Refusable::Port, {1}},
        {"refuse check every 2", Refusable::Check, {2, 4, 6}},
        {"refuse send 3", Refusable::Send, {3}},
        {"refuse fetch every 3", Refusable::Fetch, {3, 6}},
        {"refuse release 2", Refusable::Release, {2}},
    };
    for (const Case& c : cases) {
        Configure(std::string(c.line) + "\n");
        std::vector<int> refused;
        for (int call = 1; call <= 6; ++call) {
            int32_t result = -1;
            if (c.op == Refusable::Open) {
                result = Drv_Open("SIM", 1, 16);
            } else {
                if (call == 1) {
                    ASSERT_EQ(Drv_Open("SIM", 1, 16), SIM_OK);
                }
                if (c.op == Refusable::Port) {
                    int16_t port = 0;
                    result = Drv_Open_Port(&address, &port);
                } else {
                    if (call == 1) {
                        ASSERT_EQ(Open_Port(), 1);
                    }
                    DriverBuffer buffer = Request({0x01});
                    switch (c.op) {
                        case Refusable::Check:
                            result = Drv_Check(1);
                            break;
                        case Refusable::Send:
                            result = Drv_Send(1, &buffer);
                            break;
                        case Refusable::Fetch:
                            Drv_Send(1, &buffer);
                            result = Drv_Fetch(1, &address, &buffer);
                            break;
                        case Refusable::Release:
                            result = Drv_Release_Port(1);
                            if (result == SIM_OK) {
                                ASSERT_EQ(Open_Port(), 1);
                            }
                            break;
                        default:
                            break;
                    }
                }
            }
            if (result == SIM_REFUSED) {
                refused.push_back(call);
            } else {
                EXPECT_EQ(result, SIM_OK) << c.line << ", call " << call;
            }
        }
        EXPECT_EQ(refused, c.refused) << c.line;
        EXPECT_NE(Trace().find(std::string("(refused: ") + Refusable_Word(c.op) + " call " +
                               std::to_string(c.refused[0]) + ", line 1)"),
                  std::string::npos)
            << Trace();
        Drv_Close();
    }
}

// Fetches that find nothing (the library's before every send) do not count.
TEST_F(Driver, ARefusedFetchLeavesTheAnswerWaiting) {
    Configure("refuse fetch 1\n");
    ASSERT_EQ(Drv_Open("SIM", 1, 16), SIM_OK);
    int16_t port = Open_Port();
    DriverBuffer answer;
    // Nothing waits yet, so this fetch does not use up the refusal. The first fetch after the send
    // is the one that counts as call 1.
    EXPECT_EQ(Drv_Fetch(port, &address, &answer), SIM_NOT_READY);
    DriverBuffer request = Request({0x42});
    ASSERT_EQ(Drv_Send(port, &request), SIM_OK);
    EXPECT_EQ(Drv_Fetch(port, &address, &answer), SIM_REFUSED);
    // The answer is still held after the refusal, and the next fetch delivers it unchanged.
    EXPECT_EQ(Drv_Check(port), SIM_NOT_READY);
    EXPECT_EQ(Drv_Fetch(port, &address, &answer), SIM_OK);
    EXPECT_EQ(Data(answer), (std::vector<uint8_t>{0x42}));
}

// A call that fails anyway fails as it would; the refusal it drew is spent.
TEST_F(Driver, ARefusalFallsOnlyOnACallThatWouldSucceed) {
    DriverBuffer request = Request({0x01});
    DriverBuffer answer;
    struct Case {
        const char* line;
        std::function<std::vector<int32_t>()> calls;
        std::vector<int32_t> results;
    } cases[] = {
        {"refuse open 1",
         [&] {
             return std::vector<int32_t>{Drv_Open(nullptr, 1, 16), Drv_Open("SIM", 1, 16)};
         },
         {SIM_BAD_ARGUMENT, SIM_OK}},
        {"refuse port 2",
         [&] {
             int16_t port = 0;
             Drv_Open("SIM", 1, 1);
             int32_t first = Drv_Open_Port(&address, &port);
             int32_t full = Drv_Open_Port(&address, &port);
             Drv_Release_Port(1);
             return std::vector<int32_t>{first, full, Drv_Open_Port(&address, &port)};
         },
         {SIM_OK, SIM_NO_FREE_PORT, SIM_OK}},
        {"refuse check 1",
         [&] {
             Drv_Open("SIM", 1, 16);
             Open_Port();
             Drv_Send(1, &request);
             int32_t waiting = Drv_Check(1);
             Drv_Fetch(1, &address, &answer);
             return std::vector<int32_t>{waiting, Drv_Check(1)};
         },
         {SIM_NOT_READY, SIM_OK}},
        {"refuse send 1",
         [&] {
             Drv_Open("SIM", 1, 16);
             Open_Port();
             DriverBuffer too_long = request;
             too_long.count = DRIVER_DATA_SIZE + 1;
             return std::vector<int32_t>{Drv_Send(1, &too_long), Drv_Send(1, &request)};
         },
         {SIM_BAD_ARGUMENT, SIM_OK}},
        {"refuse release 1",
         [&] {
             Drv_Open("SIM", 1, 16);
             Open_Port();
             return std::vector<int32_t>{Drv_Release_Port(2), Drv_Release_Port(1)};
         },
         {SIM_NOT_OPEN, SIM_OK}},
    };
    for (const Case& c : cases) {
        Configure(std::string(c.line) + "\n");
        EXPECT_EQ(c.calls(), c.results) << c.line;
        EXPECT_EQ(Trace().find("(refused:"), std::string::npos) << c.line << "\n" << Trace();
        Drv_Close();
    }
}

TEST_F(Driver, DroppedAnswersNeverComeAndDoNotBlockTheNextRequest) {
    struct Case {
        const char* config;
        std::vector<int> dropped;  // of answers 1..6
    } cases[] = {
        {"drop 1\n", {1}},
        {"drop every 2\n", {2, 4, 6}},
        {"drop 2\ndrop 5\n", {2, 5}},
        {"01 => none\n", {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        Configure(c.config);
        Use_Fake_Clock();
        // The HSL name brings the default delay of 10 ms into play, so a lost answer and a late
        // one could be confused without the long wait below.
        ASSERT_EQ(Drv_Open("HSL", 1, 16), SIM_OK);
        int16_t port = Open_Port();
        std::vector<int> dropped;
        for (int n = 1; n <= 6; ++n) {
            // Runs before each send, also right after a lost answer: a dropped answer must not
            // leave the port busy.
            EXPECT_EQ(Drv_Check(port), SIM_OK) << c.config << n;
            DriverBuffer request = Request({0x01});
            ASSERT_EQ(Drv_Send(port, &request), SIM_OK);
            // A minute on the fake clock is far beyond the 10 ms delay, so an answer that is still
            // missing then will not come.
            fake_now += 60000;
            if (Drv_Poll(port) == SIM_NOT_READY) {
                dropped.push_back(n);
            } else {
                // Answers that do arrive have to be fetched, or the check at the top of the next
                // round would find the port occupied.
                ASSERT_EQ(Drv_Fetch(port, &address, &request), SIM_OK);
            }
        }
        EXPECT_EQ(dropped, c.dropped) << c.config;
        EXPECT_NE(Trace().find("(answer " + std::to_string(c.dropped[0])), std::string::npos);
        Drv_Close();
    }
}

// The setting changes the count and fits the data to it. The echo 01 02 becomes 01 02 00 00 for
// length 4 and 01 for length 1. In the last case the rule's own length 3 wins over the global 0.
TEST_F(Driver, LengthGivesEveryAnswerItsCount) {
    struct Case {
        const char* config;
        unsigned count;
        std::vector<uint8_t> data;
    } cases[] = {
        {"length 4\n", 4, {0x01, 0x02, 0x00, 0x00}},
        {"length 1\n", 1, {0x01}},
        {"length 0\n", 0, {}},
        {"length 200\n", 200, {}},  // more than the buffer holds: 128 bytes, count 200
        {"length 0\n01 => 05 06 length 3\n", 3, {0x05, 0x06, 0x00}},
    };
    for (const Case& c : cases) {
        Configure(c.config);
        ASSERT_EQ(Drv_Open("SIM", 1, 16), SIM_OK);
        int16_t port = Open_Port();
        DriverBuffer request = Request({0x01, 0x02});
        ASSERT_EQ(Drv_Send(port, &request), SIM_OK);
        DriverBuffer answer;
        // With 0xEE in place beforehand, a zero in the answer proves that the padding was written.
        memset(&answer, 0xEE, sizeof answer);
        ASSERT_EQ(Drv_Fetch(port, &address, &answer), SIM_OK);
        EXPECT_EQ(answer.count, c.count) << c.config;
        if (c.count <= 128) {
            EXPECT_EQ(Data(answer), c.data) << c.config;
        } else {
            // The count of 200 does not fit the array, so only its two ends are checked: the
            // echoed first byte, and a zero in the last one from the padding.
            EXPECT_EQ(answer.data[0], 0x01);
            EXPECT_EQ(answer.data[127], 0x00);
        }
        Drv_Close();
    }
}

TEST_F(Driver, TheTraceLogsEveryCallWithItsArgumentsAndBuffers) {
    Configure("36 06 => 66 06 00 2A\n");
    ASSERT_EQ(Drv_Open("SIM", 1, 16), SIM_OK);
    int16_t port = Open_Port();
    Exchange(port, {0x36, 0x06});
    LongDriverBuffer long_request{};
    long_request.data[0] = 0xAB;
    // Only the low byte of the count is set, so the request is the single byte AB.
    long_request.count[0] = 1;
    // This echo becomes answer 2 and is left unfetched on purpose. The timed send below replaces
    // it with answer 3, which the check then reports as waiting.
    Drv_Send_Long(port, &long_request);
    DriverBuffer timed = Request({0x01});
    Drv_Send_Timed(port, &timed, 250);
    Drv_Check(port);
    Drv_Release_Port(port);
    Drv_Close();
    std::string trace = Trace();
    for (const char* line : {
             "Drv_Open name=\"SIM\" mode=1 ports=16 -> 0",
             "Drv_Open_Port address=20 00 FE 00 00 00 -> 0 port=1",
             "Drv_Send port=1 count=2 data=36 06 -> 0 (answer 1: 4 bytes, ready in 0 ms)",
             "Drv_Poll port=1 -> 0",
             "Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=4 data=66 06 00 2A (answer 1)",
             "Drv_Send_Long port=1 count=1 data=AB -> 0",
             "Drv_Send_Timed port=1 timeout=250 count=1 data=01 -> 0",
             "(replaces unfetched answer 2)",
             "Drv_Check port=1 -> 1 (answer 3 not fetched)",
             "Drv_Release_Port port=1 -> 0",
             "Drv_Close -> 0",
         }) {
        // Looks for each text anywhere in the trace, so neither the order of the lines nor what
        // surrounds the text is compared.
        EXPECT_NE(trace.find(line), std::string::npos) << "missing: " << line << "\n" << trace;
    }
}

// Whatever the host names the driver, the trace quotes the name so that the
// reader gets it back: quotes, backslashes, control bytes; cut at 256 bytes.
TEST_F(Driver, TheTraceQuotesTheDriverName) {
    Configure("");
    const std::string names[] = {"A\"B",          "C:\\plc\\",          "\"", "tab\there\x01\x7f",
                                 "new\nline) (x", std::string(300, 'n')};
    for (const std::string& name : names) {
        EXPECT_EQ(Drv_Open(name.c_str(), 1, 16), SIM_OK);
    }
    trace::Session session = trace::Parse_Trace(Trace());
    EXPECT_TRUE(session.damaged.empty()) << Trace();
    ASSERT_EQ(session.calls.size(), 6u) << Trace();
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(session.calls[i].name, names[i].substr(0, 256)) << Trace();
    }
}

TEST_F(Driver, ATraceLineOfTheConfigurationIsRelativeToIt) {
    // Takes only the part after the last slash, so the file is found again only if the name is
    // resolved against the directory of the configuration.
    Configure("trace " + trace_path.substr(trace_path.rfind('/') + 1) + "\n");
    // Without the variable the path can come only from the configuration. It has to go before
    // Drv_Open, which reads the file.
    unsetenv("PLCSIM_TRACE");
    ASSERT_EQ(Drv_Open("SIM", 1, 16), SIM_OK);
    EXPECT_NE(Trace().find("Drv_Open name=\"SIM\""), std::string::npos);
}

TEST_F(Driver, ABadConfigurationFailsEveryOpenAndIsReportedOnce) {
    Configure("36 => 66\nfrobnicate\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Drv_Open("SIM", 1, 16), SIM_CONFIG_ERROR);
    EXPECT_EQ(Drv_Open("SIM", 1, 16), SIM_CONFIG_ERROR);
    std::string err = testing::internal::GetCapturedStderr();
    std::string message = config_path + ":2: unknown word \"frobnicate\"";
    EXPECT_EQ(err, "plcsim: " + message +
                       " (expected PREFIX => ANSWER, delay, length, refuse, drop, late, long, trace or replay)\n");
    std::string trace = Trace();
    EXPECT_NE(trace.find(message), std::string::npos) << trace;
    EXPECT_EQ(trace.find(message), trace.rfind(message)) << "reported once";
    int16_t port = 0;
    EXPECT_EQ(Drv_Open_Port(&address, &port), SIM_NOT_OPEN);
}

TEST_F(Driver, AMissingConfigurationFileIsAnError) {
    // A path that is set but cannot be read must fail the open; it does not fall back to the echo
    // behaviour of having no configuration.
    setenv("PLCSIM_CONFIG", "/nonexistent/plcsim.conf", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Drv_Open("SIM", 1, 16), SIM_CONFIG_ERROR);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("/nonexistent/plcsim.conf: cannot read"), std::string::npos) << err;
}

// The library lets calls on different ports overlap.
TEST_F(Driver, PortsMayBeUsedFromSeveralThreads) {
    ASSERT_EQ(Drv_Open("SIM", 1, 16), SIM_OK);
    std::vector<std::thread> threads;
    // One counter for each thread, so the threads never write to the same element and need no
    // lock.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            int16_t port = 0;
            if (Drv_Open_Port(&address, &port) != SIM_OK) {
                ++failures[t];
                return;
            }
            for (int i = 0; i < 200; ++i) {
                // The thread and round numbers make each request different from those of the other
                // threads, so an answer delivered to the wrong port would not compare equal.
                DriverBuffer request = Request({static_cast<uint8_t>(t), static_cast<uint8_t>(i)});
                DriverBuffer answer;
                // The conditions run from left to right and stop at the first failure: port empty,
                // send, poll, fetch, compare. One bad round therefore adds one to the count.
                if (Drv_Fetch(port, &address, &answer) != SIM_NOT_READY || Drv_Check(port) != SIM_OK ||
                    Drv_Send(port, &request) != SIM_OK || Drv_Poll(port) != SIM_OK ||
                    Drv_Fetch(port, &address, &answer) != SIM_OK || Data(answer) != Data(request)) {
                    ++failures[t];
                }
            }
            Drv_Release_Port(port);
        });
    }
    for (std::thread& thread : threads) {
        // All threads must have ended before their counters are read.
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
