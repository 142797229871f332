// Every driver operation failing at every point of every entry. Each row
// scripts a failure (the n-th call of one operation), and checks the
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

namespace {

enum class Entry {
    Set_Tool,
    Open,
    Close,
    Shut_Down,
    Get_Port,
    Get_Port_Outside,
    Free_Port,
    Unito,
    Unito_Timeout,
    Unitol,
    Unitobis,
    Uniti,
    Uniti_2,
    Uniti_Timeout
};

enum class Link { Closed, Plain, Hsl };

struct FaultCase {
    const char* label = "";
    Entry entry = Entry::Set_Tool;
    Link link = Link::Closed;
    uint16_t pending = 0;    // port 3 before the call
    uint16_t last_kind = 0;  // port 3 before the call
    Op fault = Op::Open;     // the operation that fails ...
    int at = 1;              // ... on its at-th call in the entry (1 = first)
    int32_t value = 0;       // with this result
    int result = 0;
    std::vector<Op> ops;
    const char* changed = "";  // the parts of the state that change
    uint16_t counted = 0;      // added to the resend counter
};

// A row named part by part: what is called, the port before the call, the
// fault, and what must follow. Unnamed parts keep the defaults above.
struct Row {
    FaultCase c;
    Row(const char* label, Entry entry, Link link) {
        c.label = label;
        c.entry = entry;
        c.link = link;
    }
    Row& Port_Before(uint16_t pending, uint16_t last_kind) {
        c.pending = pending;
        c.last_kind = last_kind;
        return *this;
    }
    Row& Fails(Op op, int32_t value, int at = 1) {
        c.fault = op;
        c.value = value;
        c.at = at;
        return *this;
    }
    Row& Gives(int result, std::vector<Op> ops) {
        c.result = result;
        c.ops = std::move(ops);
        return *this;
    }
    Row& Changes(const char* parts) {
        c.changed = parts;
        return *this;
    }
    Row& Counts(uint16_t n) {
        c.counted = n;
        return *this;
    }
    operator FaultCase() const { return c; }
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
    uint16_t count = static_cast<uint16_t>(UNITObis(-1));
    auto before = Snapshot_Library();

    char tool[] = "new,9,8,7,6,5";
    int16_t port_out = -5;
    int result = 0;
    switch (c.entry) {
        case Entry::Set_Tool:
            result = SetPLCTool(tool);
            break;
        case Entry::Open:
            result = Open_Unite();
            break;
        case Entry::Close:
            result = Close_Unite();
            break;
        case Entry::Shut_Down:
            result = ShutDownPCNC();
            break;
        case Entry::Get_Port:
            result = Get_Port(&port_out);
            break;
        case Entry::Get_Port_Outside:
            fake_driver.ports_out = {17};
            result = Get_Port(&port_out);
            EXPECT_EQ(fake_driver.Last(Op::Release_Port).port, 17);
            break;
        case Entry::Free_Port:
            result = Free_Port(kPort);
            break;
        case Entry::Unito:
            result = UNITO(kPort, &request);
            break;
        case Entry::Unito_Timeout:
            result = UNITO_TIMEOUT(kPort, &request, 250);
            break;
        case Entry::Unitol:
            result = UNITOL(kPort, &request);
            break;
        case Entry::Unitobis:
            result = UNITObis(kPort);
            break;
        default:
            FAIL() << "the receivers have a table of their own";
    }

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(fake_driver.Ops(), c.ops);
    // The fault was injected: the operation was called often enough to
    // reach it, and the failure was taken from the script.
    EXPECT_GE(fake_driver.Count(c.fault), static_cast<size_t>(c.at));
    EXPECT_TRUE(fake_driver.results[c.fault].empty()) << "the scripted failure was not handed out";
    EXPECT_EQ(Changed_Parts(before, Snapshot_Library()), c.changed);
    EXPECT_EQ(static_cast<uint16_t>(UNITObis(-1)), static_cast<uint16_t>(count + c.counted));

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
INSTANTIATE_TEST_SUITE_P(
    Link, Faults,
    ::testing::Values(
        // The new address is taken before the open fails; nothing else.
        Row("set_tool_open", Entry::Set_Tool, Link::Closed).Fails(O::Open, 1).Gives(-1, {O::Open}).Changes("address"),
        Row("set_tool_reopen", Entry::Set_Tool, Link::Plain)
            .Fails(O::Open, -1)
            .Gives(-1, {O::Open})
            .Changes("address"),
        Row("open_unite_open", Entry::Open, Link::Closed).Fails(O::Open, 1).Gives(-1, {O::Open}).Changes("address"),
        Row("close_unite_close", Entry::Close, Link::Plain)
            .Fails(O::Close, 1)
            .Gives(0, {O::Close})
            .Changes("opened owner_thread"),
        Row("shut_down_close", Entry::Shut_Down, Link::Plain).Fails(O::Close, 1).Gives(0x5A, {O::Close}),
        // The port keeps its outstanding request: no port was handed out.
        Row("get_port_open_port", Entry::Get_Port, Link::Plain)
            .Port_Before(1, 2)
            .Fails(O::Open_Port, 1)
            .Gives(3, {O::Open_Port}),
        // A port outside the table goes back; its release failing changes nothing.
        Row("get_port_outside_release", Entry::Get_Port_Outside, Link::Plain)
            .Port_Before(1, 2)
            .Fails(O::Release_Port, 1)
            .Gives(3, {O::Open_Port, O::Release_Port}),
        Row("free_port_release", Entry::Free_Port, Link::Plain)
            .Port_Before(1, 2)
            .Fails(O::Release_Port, 1)
            .Gives(1, {O::Release_Port})),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(Senders, Faults,
                         ::testing::Values(
                             // The leftover fetch may fail: the send goes on, the port outstanding.
                             Row("unito_fetch", Entry::Unito, Link::Plain)
                                 .Port_Before(0, 1)
                                 .Fails(O::Fetch, 1)
                                 .Gives(0, {O::Fetch, O::Check, O::Send})
                                 .Changes(kSent),
                             Row("unito_check", Entry::Unito, Link::Plain)
                                 .Port_Before(0, 1)
                                 .Fails(O::Check, 1)
                                 .Gives(105, {O::Fetch, O::Check})
                                 .Changes("p3.last_kind"),
                             Row("unito_send", Entry::Unito, Link::Plain)
                                 .Port_Before(0, 1)
                                 .Fails(O::Send, -1)
                                 .Gives(6, {O::Fetch, O::Check, O::Send})
                                 .Changes("p3.request p3.last_kind"),
                             Row("unito_timeout_fetch", Entry::Unito_Timeout, Link::Plain)
                                 .Port_Before(0, 1)
                                 .Fails(O::Fetch, 1)
                                 .Gives(0, {O::Fetch, O::Check, O::Send_Timed})
                                 .Changes(kSent),
                             // The timed send does not stop at a busy port.
                             Row("unito_timeout_check", Entry::Unito_Timeout, Link::Plain)
                                 .Port_Before(0, 1)
                                 .Fails(O::Check, 1)
                                 .Gives(0, {O::Fetch, O::Check, O::Send_Timed})
                                 .Changes(kSent),
                             Row("unito_timeout_send", Entry::Unito_Timeout, Link::Plain)
                                 .Port_Before(0, 1)
                                 .Fails(O::Send_Timed, 0x10000)
                                 .Gives(6, {O::Fetch, O::Check, O::Send_Timed})
                                 .Changes("p3.request p3.last_kind"),
                             Row("unitol_fetch", Entry::Unitol, Link::Plain)
                                 .Port_Before(0, 2)
                                 .Fails(O::Fetch, 1)
                                 .Gives(0, {O::Fetch, O::Check, O::Send_Long})
                                 .Changes(kSentLong),
                             Row("unitol_check", Entry::Unitol, Link::Plain)
                                 .Port_Before(0, 2)
                                 .Fails(O::Check, -1)
                                 .Gives(105, {O::Fetch, O::Check})
                                 .Changes("p3.last_kind"),
                             Row("unitol_send_long", Entry::Unitol, Link::Plain)
                                 .Port_Before(0, 2)
                                 .Fails(O::Send_Long, 1)
                                 .Gives(6, {O::Fetch, O::Check, O::Send_Long})
                                 .Changes("p3.long_request p3.last_kind"),
                             // A resend changes no state, whatever fails; it always counts.
                             Row("unitobis_fetch", Entry::Unitobis, Link::Plain)
                                 .Port_Before(0, 2)
                                 .Fails(O::Fetch, 1)
                                 .Gives(0, {O::Fetch, O::Check, O::Send})
                                 .Counts(1),
                             Row("unitobis_check", Entry::Unitobis, Link::Plain)
                                 .Port_Before(0, 2)
                                 .Fails(O::Check, 1)
                                 .Gives(105, {O::Fetch, O::Check})
                                 .Counts(1),
                             Row("unitobis_send", Entry::Unitobis, Link::Plain)
                                 .Port_Before(0, 2)
                                 .Fails(O::Send, 7)
                                 .Gives(7, {O::Fetch, O::Check, O::Send})
                                 .Counts(1),
                             Row("unitobis_send_low_half", Entry::Unitobis, Link::Plain)
                                 .Port_Before(0, 2)
                                 .Fails(O::Send, 0x12345)
                                 .Gives(0x2345, {O::Fetch, O::Check, O::Send})
                                 .Counts(1),
                             Row("unitobis_send_low_half_zero", Entry::Unitobis, Link::Plain)
                                 .Port_Before(0, 2)
                                 .Fails(O::Send, 0x70000)
                                 .Gives(6, {O::Fetch, O::Check, O::Send})
                                 .Counts(1),
                             Row("unitobis_send_long", Entry::Unitobis, Link::Plain)
                                 .Port_Before(0, 1)
                                 .Fails(O::Send_Long, -1)
                                 .Gives(-1, {O::Fetch, O::Check, O::Send_Long})
                                 .Counts(1),
                             Row("unitobis_send_long_none_sent", Entry::Unitobis, Link::Plain)
                                 .Fails(O::Send_Long, 0x10000)
                                 .Gives(6, {O::Fetch, O::Check, O::Send_Long})
                                 .Counts(1)),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.label);
                         });

// --- the receivers ----------------------------------------------------------
//
// A receive reaches its later points only after earlier calls went a certain
// way (a wait failed, an answer did not fit), so each row scripts the results
// of every operation in order. Rows are made for all three receivers on the
// plain and on the HSL driver; the 30000 ms waits end at their second tick
// reading and UNITI_TIMEOUT waits 0 ms, so every wait is one poll.
struct ReceiveCase {
    std::string label;
    Entry entry;
    Link link;
    uint16_t last_kind;
    std::vector<int32_t> polls;  // scripted results, in order
    std::vector<int32_t> fetches;
    std::vector<int32_t> checks;
    std::vector<int32_t> sends;  // Drv_Send, or Drv_Send_Long when last_kind is not 2
    uint16_t capacity;
    int first_count;  // data bytes of each answer fetched
    int32_t code;     // for UNITI_2; the answers begin with 0x41
    int result;
    std::vector<Op> ops;
    uint16_t counted;
};

void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.label; }

class ReceiveFaults : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveFaults, ResultStateAndCalls) {
    const ReceiveCase& c = GetParam();
    Reset_Library();
    std::string tool = c.link == Link::Hsl ? "HSL,1,2,3,4,5" : "drv,1,2,3,4,5";
    ASSERT_EQ(SetPLCTool(&tool[0]), 0);
    PortSlot& s = port_table[kPort - 1];
    memset(s.answer.data, 0x33, sizeof s.answer.data);
    s.answer.count = 9;
    s.pending = 1;
    s.last_kind = c.last_kind;
    fake_driver.calls.clear();
    Op send = c.last_kind == KIND_SHORT ? Op::Send : Op::Send_Long;
    fake_driver.results[Op::Poll].assign(c.polls.begin(), c.polls.end());
    fake_driver.results[Op::Fetch].assign(c.fetches.begin(), c.fetches.end());
    fake_driver.results[Op::Check].assign(c.checks.begin(), c.checks.end());
    fake_driver.results[send].assign(c.sends.begin(), c.sends.end());
    std::vector<uint8_t> data(static_cast<size_t>(c.first_count), 0x41);
    for (size_t i = 1; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 4; ++i) {
        fake_driver.answers.push_back(FetchAnswer{data});
    }
    fake_platform.tick_step = 30000;
    MessageRecord answer;
    memset(&answer, 0xEE, sizeof answer);
    answer.capacity = c.capacity;
    MessageRecord answer_before = answer;
    uint16_t count = static_cast<uint16_t>(UNITObis(-1));
    auto before = Snapshot_Library();

    int result = c.entry == Entry::Uniti     ? UNITI(kPort, &answer)
                 : c.entry == Entry::Uniti_2 ? UNITI_2(kPort, &answer, c.code)
                                             : UNITI_TIMEOUT(kPort, &answer, 0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(fake_driver.Ops(), c.ops);
    // Every scripted result, the failure among them, was handed out.
    for (Op op : {Op::Poll, Op::Fetch, Op::Check, send}) {
        EXPECT_TRUE(fake_driver.results[op].empty()) << Op_Name(op) << ": a scripted result was not handed out";
    }
    EXPECT_EQ(Changed_Parts(before, Snapshot_Library()), "p3.answer p3.pending");
    EXPECT_EQ(s.pending, 0) << "idle after any receive";
    EXPECT_EQ(static_cast<uint16_t>(UNITObis(-1)), static_cast<uint16_t>(count + c.counted));
    if (result == 0) {
        EXPECT_EQ(answer.length, c.first_count);
        EXPECT_EQ(0, memcmp(answer.data, data.data(), data.size()));
    } else {
        EXPECT_EQ(0, memcmp(&answer, &answer_before, sizeof answer)) << "record written on a failure";
    }
    if (result == 103 && c.link == Link::Plain) {
        EXPECT_EQ(s.answer.data[0], 0xFF) << "no fetch was made: the marker stays";
        EXPECT_EQ(s.answer.count, 9);
    }
}

std::vector<ReceiveCase> Receive_Cases() {
    using V = std::vector<int32_t>;
    using L = std::vector<Op>;
    const L resent = {O::Poll, O::Fetch, O::Check, O::Send};  // first wait failed, request sent again
    auto then = [](L a, const L& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<ReceiveCase> rows;
    const std::pair<Entry, const char*> entries[] = {
        {Entry::Uniti, "uniti"}, {Entry::Uniti_2, "uniti_2"}, {Entry::Uniti_Timeout, "uniti_timeout"}};
    for (const auto& e : entries) {
        Entry entry = e.first;  // not a structured binding: the lambda below captures it
        const char* name = e.second;
        for (Link link : {Link::Plain, Link::Hsl}) {
            bool hsl = link == Link::Hsl;
            std::string prefix = std::string(name) + (hsl ? "_hsl_" : "_plain_");
            auto row = [&](const char* point, V polls, V fetches, V checks, V sends, uint16_t capacity, int n,
                           int result, L ops, uint16_t counted, uint16_t last_kind = KIND_SHORT) {
                rows.push_back({prefix + point, entry, link, last_kind, polls, fetches, checks, sends, capacity, n,
                                0x41, result, ops, counted});
            };
            // Waits: the plain driver polls again; the HSL driver resends first.
            row("first_wait", {1}, {}, {}, {}, 130, 4, 0,
                hsl ? then(resent, {O::Poll, O::Fetch}) : L{O::Poll, O::Poll, O::Fetch}, hsl);
            row("second_wait", {1, 1}, {}, {}, {}, 130, 4, 103, hsl ? then(resent, {O::Poll}) : L{O::Poll, O::Poll},
                hsl);
            if (hsl) {
                row("resend_leftover_fetch", {1}, {1}, {}, {}, 130, 4, 0, then(resent, {O::Poll, O::Fetch}), 1);
                row("resend_check", {1}, {}, {1}, {}, 130, 4, 101, {O::Poll, O::Fetch, O::Check}, 1);
                row("resend_send", {1}, {}, {}, {1}, 130, 4, 101, resent, 1);
                row("resend_send_long", {1}, {}, {}, {0x10000}, 130, 4, 101,
                    {O::Poll, O::Fetch, O::Check, O::Send_Long}, 1, KIND_LONG);
            }
            // Fetches, and the further wait and fetch after an answer that does not fit.
            row("fetch", {}, {1}, {}, {}, 130, 4, 6, {O::Poll, O::Fetch}, 0);
            row("fetch_after_second_wait", {1}, hsl ? V{0, -1} : V{-1}, {}, {}, 130, 4, 6,
                hsl ? then(resent, {O::Poll, O::Fetch}) : L{O::Poll, O::Poll, O::Fetch}, hsl);
            row("further_wait", {0, 1}, {}, {}, {}, 5, 10, 102, {O::Poll, O::Fetch, O::Poll}, 0);
            row("further_fetch", {}, {0, 1}, {}, {}, 5, 10, 102, {O::Poll, O::Fetch, O::Poll, O::Fetch}, 0);
            if (entry == Entry::Uniti_2) {
                // The answer does not begin with the code: one more fetch, at once.
                row("code_fetch", {}, {0, 1}, {}, {}, 130, 4, 6, {O::Poll, O::Fetch, O::Fetch}, 0);
                rows.back().code = 0x42;
                row("code_fetch_then_further_fetch", {}, {0, 0, 1}, {}, {}, 5, 10, 102,
                    {O::Poll, O::Fetch, O::Fetch, O::Poll, O::Fetch}, 0);
                rows.back().code = 0x42;
            }
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, ReceiveFaults, ::testing::ValuesIn(Receive_Cases()),
                         [](const ::testing::TestParamInfo<ReceiveCase>& info) { return info.param.label; });

}  // namespace
