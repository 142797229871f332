// The library running against the simulator, natively: each rule and fault of
// a configuration as the host sees it, in result codes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "plclink.h"
#include "sim_fixture.h"

namespace {

// Builds a request from its bytes, or from an empty list a zeroed record of length 0 to receive
// into. The copy has no bounds check, so the bytes must fit record.data.
MessageRecord Record(std::vector<uint8_t> bytes) {
    MessageRecord record{};
    // The capacity counts the length field as well as the data, which is why the fault cases below
    // write theirs as 2 + 8.
    record.capacity = sizeof record.length + sizeof record.data;
    record.length = static_cast<uint16_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), record.data);
    return record;
}

// Takes the length as it stands, so call it on a record that was built here or filled by a
// successful receive.
std::vector<uint8_t> Bytes(const MessageRecord& record) {
    return std::vector<uint8_t>(record.data, record.data + record.length);
}

class Exchange : public SimTest {
protected:
    // Runs even when a failed ASSERT has left the test early, so the library is closed before the
    // fixture takes down its own part.
    void TearDown() override {
        Close_Unite();
        SimTest::TearDown();
    }

    // SetPLCTool gets a writable copy of the text. The + 1 carries the terminating zero along.
    int16_t Open(const char* tool) {
        std::vector<char> text(tool, tool + strlen(tool) + 1);
        return SetPLCTool(text.data());
    }

    // Filled by Get_Port. GoogleTest makes a new fixture object for each test, so it starts at 0
    // again.
    int16_t port = 0;
};

TEST_F(Exchange, ARuleAnswersThroughTheLibrary) {
    Configure("36 06 => 66 06 00 2A\n");
    // The five numbers become the last five address bytes behind 20, as the trace line at the end
    // of the test shows.
    ASSERT_EQ(Open("SIM,1,2,3,4,5"), PLCLINK_OK);
    ASSERT_EQ(Get_Port(&port), PLCLINK_OK);
    EXPECT_EQ(port, 1);
    MessageRecord request = Record({0x36, 0x06});
    MessageRecord answer = Record({});
    ASSERT_EQ(UNITO(port, &request), PLCLINK_OK);
    ASSERT_EQ(UNITI(port, &answer), PLCLINK_OK);
    EXPECT_EQ(Bytes(answer), (std::vector<uint8_t>{0x66, 0x06, 0x00, 0x2A}));
    // The long and the timed sender get their answers the same way.
    MessageRecord other = Record({0x01, 0x02, 0x03});
    ASSERT_EQ(UNITOL(port, &other), PLCLINK_OK);
    ASSERT_EQ(UNITI(port, &answer), PLCLINK_OK);
    // No rule matches 01 02 03, so the simulator echoes the request and the answer must equal it.
    EXPECT_EQ(Bytes(answer), Bytes(other));
    ASSERT_EQ(UNITO_TIMEOUT(port, &request, 100), PLCLINK_OK);
    ASSERT_EQ(UNITI_TIMEOUT(port, &answer, 100), PLCLINK_OK);
    EXPECT_EQ(Bytes(answer), (std::vector<uint8_t>{0x66, 0x06, 0x00, 0x2A}));
    EXPECT_EQ(Free_Port(port), PLCLINK_OK);
    EXPECT_NE(Trace().find("Drv_Open_Port address=20 01 02 03 04 05 -> 0 port=1"), std::string::npos);
}

// One exchange per case: the configuration, the tool text, which step the
// fault shows in, and the code it shows as.
enum Step { OPEN, PORT, SEND, RECEIVE, FREE };

// One row of the table. The step is the last one the exchange entered, so a fault that does no
// harm is listed as FREE with PLCLINK_OK.
struct FaultCase {
    const char* name;
    const char* config;
    const char* tool;
    Step step;
    int16_t code;
    int resends;  // HSL resends the library makes
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public Exchange, public testing::WithParamInterface<FaultCase> {};

// Walks one exchange from open to release. Each step sets its marker before its call and runs only
// while the result is still good, so the marker stays at the step that failed.
TEST_P(Faults, ShowAsTheirResultCodes) {
    const FaultCase& c = GetParam();
    Configure(c.config);
    // UNITObis(-1) reads the resend counter and sends nothing. The counter carries over from
    // earlier tests, so only the difference counts.
    int16_t before = UNITObis(-1);
    int16_t result = Open(c.tool);
    Step step = OPEN;
    MessageRecord request = Record({0x36, 0x06});
    MessageRecord answer = Record({});
    // Two bytes of length field and eight of data: an answer of 9 bytes no longer fits, which the
    // cases with 9 rely on.
    answer.capacity = 2 + 8;
    if (result == PLCLINK_OK) {
        step = PORT;
        result = Get_Port(&port);
    }
    if (result == PLCLINK_OK) {
        step = SEND;
        result = UNITO(port, &request);
    }
    if (result == PLCLINK_OK) {
        step = RECEIVE;
        // The 50 ms separate the delays in the table: 20 ms arrives within the wait, 5000 ms does
        // not.
        result = UNITI_TIMEOUT(port, &answer, 50);
    }
    // An answer reported as PLCLINK_ANSWER_FF has still been received, so the port is released as
    // after a good one.
    if (result == PLCLINK_OK || result == PLCLINK_ANSWER_FF) {
        step = FREE;
        int16_t freed = Free_Port(port);
        // Only a failed release replaces the result. Otherwise PLCLINK_ANSWER_FF would be lost
        // behind the PLCLINK_OK of Free_Port.
        if (freed != PLCLINK_OK) {
            result = freed;
        }
    }
    EXPECT_EQ(step, c.step) << c.name;
    EXPECT_EQ(result, c.code) << c.name;
    // The subtraction is done in int and cast back, so a counter that wraps from 32767 to -32768
    // still gives 1.
    EXPECT_EQ(static_cast<int16_t>(UNITObis(-1) - before), c.resends) << c.name;
}

// Names must stay distinct after everything but letters and digits is replaced, since the test
// names are made from them. A plain number picks the nth call: "refuse fetch 2" does no harm
// because one exchange makes a single counted fetch. On HSL "drop 1" is mended by one resend,
// while "drop every 1" loses the resent answer too.
const FaultCase fault_cases[] = {
    {"refused open", "refuse open 1\n", "SIM", OPEN, PLCLINK_OPEN_FAILED, 0},
    {"bad configuration", "nonsense\n", "SIM", OPEN, PLCLINK_OPEN_FAILED, 0},
    {"refused port", "refuse port 1\n", "SIM", PORT, PLCLINK_NO_PORT, 0},
    {"refused check", "refuse check 1\n", "SIM", SEND, PLCLINK_PORT_BUSY, 0},
    {"refused send", "refuse send 1\n", "SIM", SEND, PLCLINK_DRIVER_REFUSED, 0},
    // The fetch before the send finds nothing and does not count.
    {"refused fetch", "refuse fetch 1\n", "SIM", RECEIVE, PLCLINK_DRIVER_REFUSED, 0},
    {"second fetch refused", "refuse fetch 2\n", "SIM", FREE, PLCLINK_OK, 0},
    {"dropped answer", "drop 1\n", "SIM", RECEIVE, PLCLINK_NO_ANSWER, 0},
    {"dropped answer, HSL", "drop 1\n", "HSL", FREE, PLCLINK_OK, 1},
    {"every answer dropped, HSL", "drop every 1\n", "HSL", RECEIVE, PLCLINK_NO_ANSWER, 1},
    // The resend finds the PLC still busy with the first request.
    {"slow answer, HSL", "delay 5000\n", "HSL", RECEIVE, PLCLINK_RESEND_REFUSED, 1},
    {"resend refused, HSL", "drop 1\nrefuse send 2\n", "HSL", RECEIVE, PLCLINK_RESEND_REFUSED, 1},
    {"answer above 128", "length 129\n", "SIM", RECEIVE, PLCLINK_DRIVER_REFUSED, 0},
    {"answer too big for the record", "length 9\n", "SIM", RECEIVE, PLCLINK_REFETCH_FAILED, 0},
    {"answer of 0xFF", "36 => FF 01\n", "SIM", FREE, PLCLINK_ANSWER_FF, 0},
    {"empty answer", "36 => empty\n", "SIM", FREE, PLCLINK_ANSWER_FF, 0},
    {"refused release", "refuse release 1\n", "SIM", FREE, PLCLINK_RELEASE_REFUSED, 0},
    {"HSL answers after the delay", "delay 20\n", "HSL", FREE, PLCLINK_OK, 0},
    // Faults at a rate: 1 hits every call, as the nth-call faults above.
    {"every check refused at random", "refuse check rate 1\n", "SIM", SEND, PLCLINK_PORT_BUSY, 0},
    {"every fetch refused at random", "refuse fetch rate 1 seed 5\n", "SIM", RECEIVE, PLCLINK_DRIVER_REFUSED, 0},
    {"every answer dropped at random, HSL", "drop rate 1\n", "HSL", RECEIVE, PLCLINK_NO_ANSWER, 1},
    // Late past the wait: plain gives up at once, HSL finds the port busy.
    {"late answer", "late 5000 1\n", "SIM", RECEIVE, PLCLINK_NO_ANSWER, 0},
    {"late answer, HSL", "late 5000 1\n", "HSL", RECEIVE, PLCLINK_RESEND_REFUSED, 1},
    {"late answer within the wait, HSL", "late 20 1\n", "HSL", FREE, PLCLINK_OK, 0},
    {"long answer", "long 129 1\n", "SIM", RECEIVE, PLCLINK_DRIVER_REFUSED, 0},
    {"answer too long for the record", "long 9 every 1\n", "SIM", RECEIVE, PLCLINK_REFETCH_FAILED, 0},
};

INSTANTIATE_TEST_SUITE_P(Simulator, Faults, testing::ValuesIn(fault_cases),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             // Test names may not hold spaces or commas: "dropped answer, HSL"
                             // becomes "dropped_answer__HSL".
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 // isalnum is undefined for negative values, which a plain char
                                 // can have, hence the cast.
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             }
                             return name;
                         });

TEST_F(Exchange, TheHslResendGetsTheAnswerOfTheResentRequest) {
    Configure("drop 1\n36 06 => 66 06\n");
    ASSERT_EQ(Open("HSL,0,254,0,0,0"), PLCLINK_OK);
    ASSERT_EQ(Get_Port(&port), PLCLINK_OK);
    MessageRecord request = Record({0x36, 0x06});
    MessageRecord answer = Record({});
    ASSERT_EQ(UNITO(port, &request), PLCLINK_OK);
    // Answer 1 is dropped, so the library resends within this call and returns answer 2, which is
    // ready 10 ms after the second send.
    ASSERT_EQ(UNITI_TIMEOUT(port, &answer, 30), PLCLINK_OK);
    EXPECT_EQ(Bytes(answer), (std::vector<uint8_t>{0x66, 0x06}));
    std::string trace = Trace();
    EXPECT_NE(trace.find("Drv_Send port=1 count=2 data=36 06 -> 0 (answer 1 dropped, line 1)"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("Drv_Send port=1 count=2 data=36 06 -> 0 (answer 2: 2 bytes, ready in 10 ms)"),
              std::string::npos)
        << trace;
}

// The third argument of UNITI_2 is the code expected as the first byte of the answer. 66 matches
// at once; 67 makes it fetch a second time.
TEST_F(Exchange, UnitI2FetchesAgainWhenTheCodeDiffers) {
    Configure("36 => 66 01\n");
    ASSERT_EQ(Open("SIM"), PLCLINK_OK);
    ASSERT_EQ(Get_Port(&port), PLCLINK_OK);
    MessageRecord request = Record({0x36});
    MessageRecord answer = Record({});
    ASSERT_EQ(UNITO(port, &request), PLCLINK_OK);
    EXPECT_EQ(UNITI_2(port, &answer, 0x66), PLCLINK_OK);
    ASSERT_EQ(UNITO(port, &request), PLCLINK_OK);
    // The one answer is gone after the first fetch, so the second fails.
    EXPECT_EQ(UNITI_2(port, &answer, 0x67), PLCLINK_DRIVER_REFUSED);
}

// The send in UNITO is the first and UNITObis makes the second, which is refused. The host gets
// the driver's own code here, where a refused resend inside a receive shows as
// PLCLINK_RESEND_REFUSED.
TEST_F(Exchange, TheDriverRefusingTheResendIsPassedThroughByUnitObis) {
    Configure("refuse send 2\n");
    ASSERT_EQ(Open("SIM"), PLCLINK_OK);
    ASSERT_EQ(Get_Port(&port), PLCLINK_OK);
    MessageRecord request = Record({0x36});
    MessageRecord answer = Record({});
    ASSERT_EQ(UNITO(port, &request), PLCLINK_OK);
    ASSERT_EQ(UNITI(port, &answer), PLCLINK_OK);
    EXPECT_EQ(UNITObis(port), plcsim::SIM_REFUSED);
    // The refusal was for send 2 alone. This third send goes through, and its echo of 36 can be
    // received.
    EXPECT_EQ(UNITObis(port), PLCLINK_OK);
    EXPECT_EQ(UNITI(port, &answer), PLCLINK_OK);
    EXPECT_EQ(Bytes(answer), (std::vector<uint8_t>{0x36}));
}

}  // namespace
