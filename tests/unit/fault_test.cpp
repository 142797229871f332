// Every driver operation failing at every point of every entry. Each row
// scripts one failure (the n-th call of one operation), and checks the
// result, the exact driver calls, the parts of the library's state that
// changed (which shows whether the port is left idle or outstanding), the
// host's record, and that the scripted failure was really handed out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake/fake_driver.h"
#include "link/link.h"
#include "plclink.h"

// In bad_input_test.cpp.
std::string Changed_Parts(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after);

namespace {

enum class Entry {
    Set_Tool, Open, Close, Shut_Down, Get_Port, Free_Port,
    Unito, Unito_Timeout, Unitol, Unitobis, Uniti, Uniti_2, Uniti_Timeout
};

enum class Link { Closed, Plain, Hsl };

struct FaultCase {
    const char* label;
    Entry entry;
    Link link;
    uint16_t pending;   // port 3 before the call
    uint16_t last_kind; // port 3 before the call
    Op fault;           // the operation that fails ...
    int at;             // ... on its at-th call in the entry (1 = first)
    int32_t value;      // with this result
    int result;
    std::vector<Op> ops;
    const char* changed; // the parts of the state that change
    uint16_t counted;    // added to the resend counter
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

const int16_t kPort = 3;
const uint8_t kRequest[5] = {0x41, 0x42, 0x43, 0x44, 0x45};

class Faults : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        const FaultCase& c = GetParam();
        Reset_Library();
        if (c.link != Link::Closed) {
            std::string tool = c.link == Link::Hsl ? "HSL,1,2,3,4,5" : "drv,1,2,3,4,5";
            ASSERT_EQ(SetPLCTool(&tool[0]), 0);
        }
        PortSlot& s = Slot();
        memset(s.answer.data, 0x33, sizeof s.answer.data);
        s.answer.count = 9;
        memset(s.request.data, 0x55, sizeof s.request.data);
        s.request.count = 7;
        memset(s.long_request.data, 0x77, sizeof s.long_request.data);
        s.long_request.count[0] = 8;
        s.pending = c.pending;
        s.last_kind = c.last_kind;
        fake_driver.calls.clear();
        // Every answer a receive fetches begins with the code 0x41; the
        // senders' leftover fetches find nothing.
        if (c.entry == Entry::Uniti || c.entry == Entry::Uniti_2 || c.entry == Entry::Uniti_Timeout) {
            for (int i = 0; i < 4; ++i) {
                fake_driver.answers.push_back(FetchAnswer{{0x41, 0x01, 0x02, 0x03}});
            }
        }
    }

    static PortSlot& Slot() { return port_table[kPort - 1]; }
};

TEST_P(Faults, ResultStateAndCalls) {
    const FaultCase& c = GetParam();
    std::vector<int32_t> script(static_cast<size_t>(c.at - 1), 0);
    script.push_back(c.value);
    fake_driver.results[c.fault].assign(script.begin(), script.end());
    fake_platform.log_off_result = 0x5A;

    MessageRecord request{};
    request.length = sizeof kRequest;
    memcpy(request.data, kRequest, sizeof kRequest);
    MessageRecord answer;
    memset(&answer, 0xEE, sizeof answer);
    answer.capacity = 130;
    MessageRecord answer_before = answer;
    uint16_t count = static_cast<uint16_t>(UNITObis(-1));
    auto before = Snapshot_Library();

    char tool[] = "new,9,8,7,6,5";
    int16_t port_out = -5;
    int result = 0;
    switch (c.entry) {
    case Entry::Set_Tool: result = SetPLCTool(tool); break;
    case Entry::Open: result = Open_Unite(); break;
    case Entry::Close: result = Close_Unite(); break;
    case Entry::Shut_Down: result = ShutDownPCNC(); break;
    case Entry::Get_Port: result = Get_Port(&port_out); break;
    case Entry::Free_Port: result = Free_Port(kPort); break;
    case Entry::Unito: result = UNITO(kPort, &request); break;
    case Entry::Unito_Timeout: result = UNITO_TIMEOUT(kPort, &request, 250); break;
    case Entry::Unitol: result = UNITOL(kPort, &request); break;
    case Entry::Unitobis: result = UNITObis(kPort); break;
    case Entry::Uniti: result = UNITI(kPort, &answer); break;
    case Entry::Uniti_2: result = UNITI_2(kPort, &answer, 0x42); break; // never matches: a second fetch
    case Entry::Uniti_Timeout: result = UNITI_TIMEOUT(kPort, &answer, 0); break;
    }

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(fake_driver.Ops(), c.ops);
    // The fault was injected: the operation was called often enough to
    // reach it, and the failure was taken from the script.
    EXPECT_GE(fake_driver.Count(c.fault), static_cast<size_t>(c.at));
    EXPECT_TRUE(fake_driver.results[c.fault].empty()) << "the scripted failure was not handed out";
    EXPECT_EQ(Changed_Parts(before, Snapshot_Library()), c.changed);
    EXPECT_EQ(static_cast<uint16_t>(UNITObis(-1)), static_cast<uint16_t>(count + c.counted));

    if (c.entry == Entry::Uniti || c.entry == Entry::Uniti_2 || c.entry == Entry::Uniti_Timeout) {
        EXPECT_EQ(Slot().pending, 0) << "idle after any receive";
        if (result == 0) {
            EXPECT_EQ(answer.length, 4);
            EXPECT_EQ(0, memcmp(answer.data, Slot().answer.data, 4));
        } else {
            EXPECT_EQ(0, memcmp(&answer, &answer_before, sizeof answer)) << "record written on a failure";
        }
    }
    if (c.entry == Entry::Unito || c.entry == Entry::Unito_Timeout || c.entry == Entry::Unitol) {
        EXPECT_EQ(Slot().pending, result == 0 ? 1 : 0);
        EXPECT_EQ(Slot().last_kind, result != 0 ? KIND_NONE : c.entry == Entry::Unitol ? KIND_LONG : KIND_SHORT);
    }
    if (c.entry == Entry::Get_Port) {
        EXPECT_EQ(port_out, -5) << "the driver wrote no port";
    }
}

using O = Op;
const char* const kSent = "p3.request p3.pending p3.last_kind";
const char* const kSentLong = "p3.long_request p3.pending p3.last_kind";
const char* const kReceived = "p3.answer p3.pending";
// A HSL receive with one wait per poll: the first wait fails, the resend
// (leftover fetch, check, send) goes out, the second wait succeeds.
const std::vector<Op> kHslResent = {O::Poll, O::Fetch, O::Check, O::Send, O::Poll, O::Fetch};

INSTANTIATE_TEST_SUITE_P(
    Link, Faults,
    ::testing::Values(
        // The new address is taken before the open fails; nothing else.
        FaultCase{"set_tool_open", Entry::Set_Tool, Link::Closed, 0, 0, O::Open, 1, 1, -1, {O::Open}, "address", 0},
        FaultCase{"set_tool_reopen", Entry::Set_Tool, Link::Plain, 0, 0, O::Open, 1, -1, -1, {O::Open}, "address",
                  0},
        FaultCase{"open_unite_open", Entry::Open, Link::Closed, 0, 0, O::Open, 1, 1, -1, {O::Open}, "address", 0},
        FaultCase{"close_unite_close", Entry::Close, Link::Plain, 0, 0, O::Close, 1, 1, 0, {O::Close},
                  "opened owner_thread", 0},
        FaultCase{"shut_down_close", Entry::Shut_Down, Link::Plain, 0, 0, O::Close, 1, 1, 0x5A, {O::Close}, "", 0},
        // The port keeps its outstanding request: no port was handed out.
        FaultCase{"get_port_open_port", Entry::Get_Port, Link::Plain, 1, 2, O::Open_Port, 1, 1, 3, {O::Open_Port},
                  "", 0},
        FaultCase{"free_port_release", Entry::Free_Port, Link::Plain, 1, 2, O::Release_Port, 1, 1, 1,
                  {O::Release_Port}, "", 0}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Senders, Faults,
    ::testing::Values(
        // The leftover fetch may fail: the send goes on, the port outstanding.
        FaultCase{"unito_fetch", Entry::Unito, Link::Plain, 0, 1, O::Fetch, 1, 1, 0, {O::Fetch, O::Check, O::Send},
                  kSent, 0},
        FaultCase{"unito_check", Entry::Unito, Link::Plain, 0, 1, O::Check, 1, 1, 105, {O::Fetch, O::Check},
                  "p3.last_kind", 0},
        FaultCase{"unito_send", Entry::Unito, Link::Plain, 0, 1, O::Send, 1, -1, 6, {O::Fetch, O::Check, O::Send},
                  "p3.request p3.last_kind", 0},
        FaultCase{"unito_timeout_fetch", Entry::Unito_Timeout, Link::Plain, 0, 1, O::Fetch, 1, 1, 0,
                  {O::Fetch, O::Check, O::Send_Timed}, kSent, 0},
        // The timed send does not stop at a busy port.
        FaultCase{"unito_timeout_check", Entry::Unito_Timeout, Link::Plain, 0, 1, O::Check, 1, 1, 0,
                  {O::Fetch, O::Check, O::Send_Timed}, kSent, 0},
        FaultCase{"unito_timeout_send", Entry::Unito_Timeout, Link::Plain, 0, 1, O::Send_Timed, 1, 0x10000, 6,
                  {O::Fetch, O::Check, O::Send_Timed}, "p3.request p3.last_kind", 0},
        FaultCase{"unitol_fetch", Entry::Unitol, Link::Plain, 0, 2, O::Fetch, 1, 1, 0,
                  {O::Fetch, O::Check, O::Send_Long}, kSentLong, 0},
        FaultCase{"unitol_check", Entry::Unitol, Link::Plain, 0, 2, O::Check, 1, -1, 105, {O::Fetch, O::Check},
                  "p3.last_kind", 0},
        FaultCase{"unitol_send_long", Entry::Unitol, Link::Plain, 0, 2, O::Send_Long, 1, 1, 6,
                  {O::Fetch, O::Check, O::Send_Long}, "p3.long_request p3.last_kind", 0},
        // A resend changes no state, whatever fails; it always counts.
        FaultCase{"unitobis_fetch", Entry::Unitobis, Link::Plain, 0, 2, O::Fetch, 1, 1, 0,
                  {O::Fetch, O::Check, O::Send}, "", 1},
        FaultCase{"unitobis_check", Entry::Unitobis, Link::Plain, 0, 2, O::Check, 1, 1, 105, {O::Fetch, O::Check},
                  "", 1},
        FaultCase{"unitobis_send", Entry::Unitobis, Link::Plain, 0, 2, O::Send, 1, 7, 7,
                  {O::Fetch, O::Check, O::Send}, "", 1},
        FaultCase{"unitobis_send_low_half", Entry::Unitobis, Link::Plain, 0, 2, O::Send, 1, 0x12345, 0x2345,
                  {O::Fetch, O::Check, O::Send}, "", 1},
        FaultCase{"unitobis_send_low_half_zero", Entry::Unitobis, Link::Plain, 0, 2, O::Send, 1, 0x70000, 6,
                  {O::Fetch, O::Check, O::Send}, "", 1},
        FaultCase{"unitobis_send_long", Entry::Unitobis, Link::Plain, 0, 1, O::Send_Long, 1, -1, -1,
                  {O::Fetch, O::Check, O::Send_Long}, "", 1},
        FaultCase{"unitobis_send_long_none_sent", Entry::Unitobis, Link::Plain, 0, 0, O::Send_Long, 1, 0x10000, 6,
                  {O::Fetch, O::Check, O::Send_Long}, "", 1}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    PlainReceivers, Faults,
    ::testing::Values(
        FaultCase{"uniti_first_poll", Entry::Uniti, Link::Plain, 1, 2, O::Poll, 1, 1, 0,
                  {O::Poll, O::Poll, O::Fetch}, kReceived, 0},
        FaultCase{"uniti_fetch", Entry::Uniti, Link::Plain, 1, 2, O::Fetch, 1, 1, 6, {O::Poll, O::Fetch}, kReceived,
                  0},
        FaultCase{"uniti_2_fetch", Entry::Uniti_2, Link::Plain, 1, 2, O::Fetch, 1, -1, 6, {O::Poll, O::Fetch},
                  kReceived, 0},
        FaultCase{"uniti_2_code_fetch", Entry::Uniti_2, Link::Plain, 1, 2, O::Fetch, 2, 1, 6,
                  {O::Poll, O::Fetch, O::Fetch}, kReceived, 0},
        FaultCase{"uniti_2_first_poll", Entry::Uniti_2, Link::Plain, 1, 2, O::Poll, 1, 1, 0,
                  {O::Poll, O::Poll, O::Fetch, O::Fetch}, kReceived, 0},
        FaultCase{"uniti_timeout_first_poll", Entry::Uniti_Timeout, Link::Plain, 1, 2, O::Poll, 1, 1, 0,
                  {O::Poll, O::Poll, O::Fetch}, kReceived, 0},
        FaultCase{"uniti_timeout_fetch", Entry::Uniti_Timeout, Link::Plain, 1, 2, O::Fetch, 1, 1, 6,
                  {O::Poll, O::Fetch}, kReceived, 0}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    HslReceivers, Faults,
    ::testing::Values(
        // The first wait fails: one resend, counted, then the second wait.
        FaultCase{"hsl_first_wait", Entry::Uniti_Timeout, Link::Hsl, 1, 2, O::Poll, 1, 1, 0, kHslResent, kReceived,
                  1},
        FaultCase{"hsl_fetch", Entry::Uniti_Timeout, Link::Hsl, 1, 2, O::Fetch, 1, 1, 6, {O::Poll, O::Fetch},
                  kReceived, 0},
        FaultCase{"hsl_code_fetch", Entry::Uniti_2, Link::Hsl, 1, 2, O::Fetch, 2, 1, 6,
                  {O::Poll, O::Fetch, O::Fetch}, kReceived, 0}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

// Rows that need more than one failure: a wait that fails first, then the
// fault under test. The resend after a failed first wait on the HSL driver,
// the second wait, and the further wait and fetch after an answer that does
// not fit.
struct MultiCase {
    const char* label;
    Entry entry;
    Link link;
    uint16_t last_kind;
    std::vector<int32_t> polls;   // scripted poll results, in order
    std::vector<int32_t> fetches; // scripted fetch results
    std::vector<int32_t> checks;
    std::vector<int32_t> sends;   // Drv_Send, or Drv_Send_Long when last_kind is not 2
    uint16_t capacity;
    int first_count;              // the count of the first answer fetched
    int result;
    std::vector<Op> ops;
    uint16_t counted;
};

void PrintTo(const MultiCase& c, std::ostream* os) { *os << c.label; }

class MultiFaults : public ::testing::TestWithParam<MultiCase> {};

TEST_P(MultiFaults, ResultStateAndCalls) {
    const MultiCase& c = GetParam();
    Reset_Library();
    std::string tool = c.link == Link::Hsl ? "HSL,1,2,3,4,5" : "drv,1,2,3,4,5";
    ASSERT_EQ(SetPLCTool(&tool[0]), 0);
    PortSlot& s = port_table[kPort - 1];
    memset(s.answer.data, 0x33, sizeof s.answer.data);
    s.pending = 1;
    s.last_kind = c.last_kind;
    fake_driver.calls.clear();
    Op send = c.last_kind == KIND_SHORT ? Op::Send : Op::Send_Long;
    fake_driver.results[Op::Poll].assign(c.polls.begin(), c.polls.end());
    fake_driver.results[Op::Fetch].assign(c.fetches.begin(), c.fetches.end());
    fake_driver.results[Op::Check].assign(c.checks.begin(), c.checks.end());
    fake_driver.results[send].assign(c.sends.begin(), c.sends.end());
    // The resend's leftover fetch, if any, takes the first answer.
    FetchAnswer first{std::vector<uint8_t>(static_cast<size_t>(c.first_count), 0x41)};
    for (int i = 0; i < 4; ++i) {
        fake_driver.answers.push_back(first);
    }
    // Each wait of the 30000 ms ones ends at its second tick reading.
    fake_platform.tick_step = 30000;
    MessageRecord answer;
    memset(&answer, 0xEE, sizeof answer);
    answer.capacity = c.capacity;
    MessageRecord answer_before = answer;
    uint16_t count = static_cast<uint16_t>(UNITObis(-1));
    auto before = Snapshot_Library();

    int result = c.entry == Entry::Uniti     ? UNITI(kPort, &answer)
                 : c.entry == Entry::Uniti_2 ? UNITI_2(kPort, &answer, 0x41)
                                             : UNITI_TIMEOUT(kPort, &answer, 0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(fake_driver.Ops(), c.ops);
    for (Op op : {Op::Poll, Op::Fetch, Op::Check, send}) {
        EXPECT_TRUE(fake_driver.results[op].empty()) << Op_Name(op) << ": a scripted result was not handed out";
    }
    EXPECT_EQ(Changed_Parts(before, Snapshot_Library()), "p3.answer p3.pending");
    EXPECT_EQ(static_cast<uint16_t>(UNITObis(-1)), static_cast<uint16_t>(count + c.counted));
    if (result != 0 && result != 146) {
        EXPECT_EQ(0, memcmp(&answer, &answer_before, sizeof answer)) << "record written on a failure";
    }
    if (result == 103 && c.link == Link::Plain) {
        EXPECT_EQ(s.answer.data[0], 0xFF) << "no fetch was made: the marker stays";
    }
}

const std::vector<Op> kResendTo103 = {O::Poll, O::Fetch, O::Check, O::Send, O::Poll};

INSTANTIATE_TEST_SUITE_P(
    Rows, MultiFaults,
    ::testing::Values(
        MultiCase{"plain_both_waits", Entry::Uniti, Link::Plain, 2, {1, 1}, {}, {}, {}, 130, 4, 103,
                  {O::Poll, O::Poll}, 0},
        MultiCase{"plain_further_wait", Entry::Uniti, Link::Plain, 2, {0, 1}, {}, {}, {}, 5, 10, 102,
                  {O::Poll, O::Fetch, O::Poll}, 0},
        MultiCase{"plain_further_fetch", Entry::Uniti, Link::Plain, 2, {}, {0, 1}, {}, {}, 5, 10, 102,
                  {O::Poll, O::Fetch, O::Poll, O::Fetch}, 0},
        MultiCase{"plain_2_further_fetch", Entry::Uniti_2, Link::Plain, 2, {}, {0, 1}, {}, {}, 5, 10, 102,
                  {O::Poll, O::Fetch, O::Poll, O::Fetch}, 0},
        MultiCase{"timeout_further_wait", Entry::Uniti_Timeout, Link::Plain, 2, {0, 1}, {}, {}, {}, 5, 10, 102,
                  {O::Poll, O::Fetch, O::Poll}, 0},
        // The HSL driver with 30000 ms waits, each one poll long here.
        MultiCase{"hsl_resend_check", Entry::Uniti, Link::Hsl, 2, {1}, {}, {1}, {}, 130, 4, 101,
                  {O::Poll, O::Fetch, O::Check}, 1},
        MultiCase{"hsl_resend_send", Entry::Uniti, Link::Hsl, 2, {1}, {}, {}, {1}, 130, 4, 101,
                  {O::Poll, O::Fetch, O::Check, O::Send}, 1},
        MultiCase{"hsl_resend_send_long", Entry::Uniti, Link::Hsl, 1, {1}, {}, {}, {0x10000}, 130, 4, 101,
                  {O::Poll, O::Fetch, O::Check, O::Send_Long}, 1},
        MultiCase{"hsl_second_wait", Entry::Uniti, Link::Hsl, 2, {1, 1}, {}, {}, {}, 130, 4, 103, kResendTo103, 1},
        MultiCase{"hsl_second_wait_timeout", Entry::Uniti_Timeout, Link::Hsl, 2, {1, 1}, {}, {}, {}, 130, 4, 103,
                  kResendTo103, 1},
        MultiCase{"hsl_2_resend_check", Entry::Uniti_2, Link::Hsl, 0, {1}, {}, {-1}, {}, 130, 4, 101,
                  {O::Poll, O::Fetch, O::Check}, 1},
        MultiCase{"hsl_fetch_after_resend", Entry::Uniti, Link::Hsl, 2, {1}, {0, 1}, {}, {}, 130, 4, 6,
                  {O::Poll, O::Fetch, O::Check, O::Send, O::Poll, O::Fetch}, 1},
        // The leftover fetch of the resend may fail: it goes on.
        MultiCase{"hsl_resend_fetch", Entry::Uniti, Link::Hsl, 2, {1}, {1}, {}, {}, 130, 4, 0, kHslResent, 1},
        // No resend for the further wait after an answer that does not fit.
        MultiCase{"hsl_further_wait", Entry::Uniti, Link::Hsl, 2, {0, 1}, {}, {}, {}, 5, 10, 102,
                  {O::Poll, O::Fetch, O::Poll}, 0},
        MultiCase{"hsl_further_fetch", Entry::Uniti, Link::Hsl, 2, {}, {0, 1}, {}, {}, 5, 10, 102,
                  {O::Poll, O::Fetch, O::Poll, O::Fetch}, 0}),
    [](const ::testing::TestParamInfo<MultiCase>& info) { return std::string(info.param.label); });

} // namespace
