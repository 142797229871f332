// Every input the library takes from outside, at and past its limits: port
// numbers, the host's records and their length and capacity fields, what the
// driver hands back, and tool texts. Each row gives the result expected and
// proves nothing else happened: the parts of the library's state that
// changed, the exact driver calls, and the host's record byte for byte.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake/fake_driver.h"
#include "link/link.h"
#include "plclink.h"

namespace {

// A host record of exactly `size` bytes between guard bytes; everything
// pre-filled so that any write shows.
struct GuardedRecord {
    static constexpr size_t kGuard = 32;
    static constexpr uint8_t kGuardByte = 0xA5;
    static constexpr uint8_t kFill = 0xEE;
    std::vector<uint8_t> block;
    std::vector<uint8_t> copy;
    size_t size;

    explicit GuardedRecord(size_t n) : block(2 * kGuard + n, kGuardByte), size(n) { memset(bytes(), kFill, n); }
    // A request of `length` data bytes, the record as long as that says.
    static GuardedRecord Request(uint16_t length) {
        GuardedRecord r(4u + length);
        r.Set_U16(0, 0x7777);  // not read
        r.Set_U16(2, length);
        for (size_t i = 0; i < length; ++i) {
            r.bytes()[4 + i] = static_cast<uint8_t>(i * 7 + 1);
        }
        r.Keep();
        return r;
    }
    // An answer with room for `capacity` bytes after that field.
    static GuardedRecord Answer(uint16_t capacity) {
        GuardedRecord r(2u + capacity);
        r.Set_U16(0, capacity);
        r.Keep();
        return r;
    }
    uint8_t* bytes() { return block.data() + kGuard; }
    MessageRecord* get() { return reinterpret_cast<MessageRecord*>(bytes()); }
    void Keep() { copy.assign(bytes(), bytes() + size); }
    void Set_U16(size_t at, uint16_t v) {
        bytes()[at] = static_cast<uint8_t>(v & 0xFF);
        bytes()[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    uint16_t U16(size_t at) { return static_cast<uint16_t>(bytes()[at] | (bytes()[at + 1] << 8)); }
    bool Guards_Intact() const {
        for (size_t i = 0; i < kGuard; ++i) {
            if (block[i] != kGuardByte || block[block.size() - 1 - i] != kGuardByte) {
                return false;
            }
        }
        return true;
    }
    bool Unchanged() { return memcmp(bytes(), copy.data(), size) == 0; }
};

const int16_t kPort = 3;

// A fresh library with an open link and every slot busy with recognisable
// content, so that any stray write into any slot shows.
void Busy_Library(const char* tool = "drv,1,2,3,4,5") {
    Reset_Library();
    std::string text(tool);
    ASSERT_EQ(SetPLCTool(&text[0]), 0);
    for (int i = 0; i < LINK_PORT_COUNT; ++i) {
        PortSlot& s = port_table[i];
        memset(s.answer.data, 0x10 + i, sizeof s.answer.data);
        s.answer.count = 5;
        memset(s.request.data, 0x30 + i, sizeof s.request.data);
        s.request.count = 6;
        memset(s.long_request.data, 0x50 + i, sizeof s.long_request.data);
        s.long_request.count[0] = 7;
        s.pending = 0;
        s.last_kind = KIND_SHORT;
    }
    fake_driver.calls.clear();
}

uint16_t Resend_Count() { return static_cast<uint16_t>(UNITObis(-1)); }

// --- ports outside 1 to 16, every entry ------------------------------------

struct PortEntry {
    const char* name;
    std::function<int(int16_t, MessageRecord*)> call;
    int result;           // for every port outside 1 to 16
    std::vector<Op> ops;  // the driver calls made
    uint16_t counted;     // added to the resend counter
};

const std::vector<PortEntry>& Port_Entries() {
    static const std::vector<PortEntry> entries = {
        {"UNITO", [](int16_t p, MessageRecord* r) { return UNITO(p, r); }, 107, {}, 0},
        {"UNITO_TIMEOUT", [](int16_t p, MessageRecord* r) { return UNITO_TIMEOUT(p, r, 500); }, 107, {}, 0},
        {"UNITOL", [](int16_t p, MessageRecord* r) { return UNITOL(p, r); }, 107, {}, 0},
        {"UNITObis", [](int16_t p, MessageRecord*) { return UNITObis(p); }, 107, {}, 1},
        {"UNITI", [](int16_t p, MessageRecord* r) { return UNITI(p, r); }, 107, {}, 0},
        {"UNITI_2", [](int16_t p, MessageRecord* r) { return UNITI_2(p, r, 0x41); }, 107, {}, 0},
        {"UNITI_TIMEOUT", [](int16_t p, MessageRecord* r) { return UNITI_TIMEOUT(p, r, 0); }, 107, {}, 0},
        // The port number is the driver's to judge.
        {"Free_Port", [](int16_t p, MessageRecord*) { return Free_Port(p); }, 0, {Op::Release_Port}, 0},
    };
    return entries;
}

TEST(BadInput, PortsOutsideTheTableForEveryEntry) {
    for (const PortEntry& e : Port_Entries()) {
        for (int16_t port :
             {int16_t(-32768), int16_t(-2), int16_t(-1), int16_t(0), int16_t(17), int16_t(18), int16_t(32767)}) {
            if (port == -1 && std::string(e.name) == "UNITObis") {
                continue;  // reads the counter
            }
            SCOPED_TRACE(std::string(e.name) + " port " + std::to_string(port));
            Busy_Library("HSL,1,2,3,4,5");
            GuardedRecord record = GuardedRecord::Request(4);
            record.Set_U16(0, 130);  // a capacity too, for the receivers
            record.Keep();
            uint16_t count = Resend_Count();
            auto before = Snapshot_Library();

            EXPECT_EQ(e.call(port, record.get()), e.result);

            EXPECT_EQ(fake_driver.Ops(), e.ops);
            if (!e.ops.empty()) {
                EXPECT_EQ(fake_driver.Last(Op::Release_Port).port, port) << "sign-extended";
            }
            EXPECT_EQ(Changed_Parts(before, Snapshot_Library()), "");
            EXPECT_TRUE(record.Unchanged());
            EXPECT_TRUE(record.Guards_Intact());
            EXPECT_EQ(Resend_Count(), static_cast<uint16_t>(count + e.counted));
        }
    }
}

// Numbers the driver writes for a port that the table cannot hold go back
// to the driver; nothing in the library changes.
TEST(BadInput, DriverPortNumbersOutsideTheTable) {
    for (int16_t bad : {int16_t(0), int16_t(17), int16_t(-1), int16_t(32767), int16_t(-32768)}) {
        SCOPED_TRACE(bad);
        Busy_Library();
        port_table[0].pending = 1;
        fake_driver.ports_out = {bad};
        auto before = Snapshot_Library();
        int16_t port = 5;
        EXPECT_EQ(Get_Port(&port), 3);
        EXPECT_EQ(port, bad);
        EXPECT_EQ(fake_driver.Ops(), (std::vector<Op>{Op::Open_Port, Op::Release_Port}));
        EXPECT_EQ(fake_driver.Last(Op::Release_Port).port, bad);
        EXPECT_EQ(Changed_Parts(before, Snapshot_Library()), "");
    }
}

TEST(BadInput, NullPointers) {
    Busy_Library();
    port_table[kPort - 1].pending = 1;
    auto before = Snapshot_Library();
    EXPECT_EQ(Get_Port(nullptr), 3);
    EXPECT_TRUE(fake_driver.calls.empty());
    EXPECT_EQ(Changed_Parts(before, Snapshot_Library()), "");

    Reset_Library();
    before = Snapshot_Library();
    EXPECT_EQ(SetPLCTool(nullptr), -1);
    EXPECT_TRUE(fake_driver.calls.empty());
    EXPECT_EQ(Changed_Parts(before, Snapshot_Library()), "");
}

// --- request length ---------------------------------------------------------

enum class Sender { Short, Timed, Long };

struct LengthCase {
    const char* label;
    Sender sender;
    int length;  // -1: a null record
    int result;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.label; }

class RequestLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(RequestLength, LimitsAndNothingElse) {
    const LengthCase& c = GetParam();
    Busy_Library();
    // A kind that a send changes either way, so the row shows it.
    port_table[kPort - 1].last_kind = c.sender == Sender::Long ? KIND_SHORT : KIND_LONG;
    GuardedRecord record = GuardedRecord::Request(static_cast<uint16_t>(c.length < 0 ? 0 : c.length));
    MessageRecord* r = c.length < 0 ? nullptr : record.get();
    auto before = Snapshot_Library();

    int result = c.sender == Sender::Short   ? UNITO(kPort, r)
                 : c.sender == Sender::Timed ? UNITO_TIMEOUT(kPort, r, 250)
                                             : UNITOL(kPort, r);
    EXPECT_EQ(result, c.result);

    Op send = c.sender == Sender::Short ? Op::Send : c.sender == Sender::Timed ? Op::Send_Timed : Op::Send_Long;
    std::string buffer = c.sender == Sender::Long ? "p3.long_request" : "p3.request";
    unsigned n = c.length < 0 ? 0 : static_cast<unsigned>(c.length);
    const PortSlot& slot = port_table[kPort - 1];
    ASSERT_FALSE(fake_driver.calls.empty());
    EXPECT_EQ(fake_driver.calls[0].buffer, &slot.answer) << "leftover fetch into the port's answer buffer";
    if (result == 0) {
        EXPECT_EQ(fake_driver.Ops(), (std::vector<Op>{Op::Fetch, Op::Check, send}));
        const DriverCall& sent = fake_driver.Last(send);
        EXPECT_EQ(sent.port, kPort);
        EXPECT_EQ(sent.buffer,
                  c.sender == Sender::Long ? static_cast<const void*>(&slot.long_request) : &slot.request);
        EXPECT_EQ(sent.count, n);
        EXPECT_EQ(sent.data, std::vector<uint8_t>(record.bytes() + 4, record.bytes() + 4 + n));
        EXPECT_EQ(Changed_Parts(before, Snapshot_Library()), buffer + " p3.pending p3.last_kind");
        EXPECT_EQ(slot.pending, 1);
        EXPECT_EQ(slot.last_kind, c.sender == Sender::Long ? KIND_LONG : KIND_SHORT);
        // The count in the driver's buffer, and every byte past the request
        // keeps what it held.
        bool is_long = c.sender == Sender::Long;
        unsigned count =
            is_long ? unsigned(slot.long_request.count[0] | (slot.long_request.count[1] << 8)) : slot.request.count;
        EXPECT_EQ(count, n);
        const uint8_t* data = is_long ? slot.long_request.data : slot.request.data;
        size_t size = is_long ? sizeof slot.long_request.data : sizeof slot.request.data;
        uint8_t held = static_cast<uint8_t>((is_long ? 0x50 : 0x30) + kPort - 1);
        for (size_t i = n; i < size; ++i) {
            ASSERT_EQ(data[i], held) << "byte " << i << " beyond the request";
        }
    } else {
        // Refused after the leftover fetch and the check; no buffer touched.
        EXPECT_EQ(fake_driver.Ops(), (std::vector<Op>{Op::Fetch, Op::Check}));
        EXPECT_EQ(Changed_Parts(before, Snapshot_Library()), "p3.last_kind");
        EXPECT_EQ(port_table[kPort - 1].last_kind, KIND_NONE);
    }
    EXPECT_TRUE(record.Unchanged());
    EXPECT_TRUE(record.Guards_Intact());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RequestLength,
    ::testing::Values(
        LengthCase{"short_null", Sender::Short, -1, 2}, LengthCase{"short_0", Sender::Short, 0, 2},
        LengthCase{"short_1", Sender::Short, 1, 0}, LengthCase{"short_128", Sender::Short, 128, 0},
        LengthCase{"short_129", Sender::Short, 129, 1}, LengthCase{"short_1024", Sender::Short, 1024, 1},
        LengthCase{"short_1025", Sender::Short, 1025, 1}, LengthCase{"short_65535", Sender::Short, 65535, 1},
        LengthCase{"timed_null", Sender::Timed, -1, 0}, LengthCase{"timed_0", Sender::Timed, 0, 0},
        LengthCase{"timed_128", Sender::Timed, 128, 0}, LengthCase{"timed_129", Sender::Timed, 129, 1},
        LengthCase{"timed_65535", Sender::Timed, 65535, 1}, LengthCase{"long_null", Sender::Long, -1, 0},
        LengthCase{"long_0", Sender::Long, 0, 0}, LengthCase{"long_129", Sender::Long, 129, 0},
        LengthCase{"long_1024", Sender::Long, 1024, 0}, LengthCase{"long_1025", Sender::Long, 1025, 1},
        LengthCase{"long_65535", Sender::Long, 65535, 1}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.label); });

// --- answer capacity and the driver's answer count ---------------------------

struct AnswerCase {
    const char* label;
    int capacity;                      // -1: a null record
    std::vector<FetchAnswer> answers;  // what the fetches deliver, in order
    bool code_test;                    // UNITI_2 with the code 0x41
    int result;
    std::vector<Op> ops;
    std::vector<int32_t> polls = {};    // scripted poll results, when not all 0
    std::vector<int32_t> fetches = {};  // scripted fetch results, when not all 0
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.label; }

FetchAnswer Bytes(size_t n, uint8_t first = 0x41) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(first + i);
    }
    return FetchAnswer{v};
}

FetchAnswer Count_Only(int count) { return FetchAnswer{Bytes(128).data, count}; }

class AnswerLimits : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerLimits, ResultAndRecord) {
    const AnswerCase& c = GetParam();
    Busy_Library();  // a plain driver: every wait is one poll
    port_table[kPort - 1].pending = 1;
    GuardedRecord record = GuardedRecord::Answer(static_cast<uint16_t>(c.capacity < 0 ? 0 : c.capacity));
    fake_driver.answers.assign(c.answers.begin(), c.answers.end());
    fake_driver.results[Op::Poll].assign(c.polls.begin(), c.polls.end());
    fake_driver.results[Op::Fetch].assign(c.fetches.begin(), c.fetches.end());
    auto before = Snapshot_Library();

    MessageRecord* r = c.capacity < 0 ? nullptr : record.get();
    int result = c.code_test ? UNITI_2(kPort, r, 0x41) : UNITI(kPort, r);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(fake_driver.Ops(), c.ops);
    EXPECT_TRUE(fake_driver.answers.empty()) << "every scripted answer fetched";
    EXPECT_EQ(Changed_Parts(before, Snapshot_Library()), "p3.answer p3.pending");
    EXPECT_TRUE(record.Guards_Intact());
    const DriverBuffer& answer = port_table[kPort - 1].answer;
    if (result == 0 || result == 146) {
        unsigned n = answer.count;
        EXPECT_EQ(record.U16(0), c.capacity) << "capacity is not written";
        EXPECT_EQ(record.U16(2), n);
        EXPECT_EQ(0, memcmp(record.bytes() + 4, answer.data, n));
        EXPECT_EQ(0, memcmp(record.bytes() + 4 + n, record.copy.data() + 4 + n, record.size - 4 - n))
            << "nothing written past the data";
        EXPECT_EQ(result == 146, answer.data[0] == 0xFF);
    } else {
        EXPECT_TRUE(record.Unchanged());
    }
}

const std::vector<Op> kOne = {Op::Poll, Op::Fetch};
const std::vector<Op> kTwo = {Op::Poll, Op::Fetch, Op::Poll, Op::Fetch};

INSTANTIATE_TEST_SUITE_P(
    Capacity, AnswerLimits,
    ::testing::Values(
        AnswerCase{"null_record", -1, {Bytes(10), Bytes(10)}, false, 104, kTwo},
        AnswerCase{"capacity_0", 0, {Bytes(10), Bytes(10)}, false, 104, kTwo},
        AnswerCase{"capacity_1", 1, {Bytes(10), Bytes(10)}, false, 104, kTwo},
        AnswerCase{"capacity_2_answer_10", 2, {Bytes(10), Bytes(10)}, false, 104, kTwo},
        AnswerCase{"capacity_2_answer_0", 2, {Bytes(0)}, false, 146, kOne},
        AnswerCase{"capacity_1_answer_0", 1, {Bytes(0), Bytes(0)}, false, 104, kTwo},
        AnswerCase{"capacity_0_answer_0", 0, {Bytes(0), Bytes(0)}, false, 104, kTwo},
        AnswerCase{"answer_plus_2", 12, {Bytes(10)}, false, 0, kOne},
        AnswerCase{"answer_plus_1", 11, {Bytes(10), Bytes(10)}, false, 104, kTwo},
        AnswerCase{"answer_plus_1_then_smaller", 11, {Bytes(10), Bytes(9)}, false, 0, kTwo},
        // The further wait for an answer that fits fails, or its fetch does.
        AnswerCase{
            "answer_plus_1_further_wait_fails", 11, {Bytes(10)}, false, 102, {Op::Poll, Op::Fetch, Op::Poll}, {0, 1}},
        AnswerCase{"answer_plus_1_further_fetch_fails", 11, {Bytes(10)}, false, 102, kTwo, {}, {0, 3}},
        AnswerCase{"full_answer_plus_2", 130, {Bytes(128)}, false, 0, kOne},
        AnswerCase{"full_answer_plus_1", 129, {Bytes(128), Bytes(128)}, false, 104, kTwo},
        AnswerCase{"capacity_65535", 65535, {Bytes(128)}, false, 0, kOne},
        AnswerCase{"answer_ff_fits", 12, {Bytes(10, 0xFF)}, false, 146, kOne}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.label); });

// A count above the 128 bytes a DriverBuffer holds cannot be true: that fetch
// counts as failed and nothing is copied.
INSTANTIATE_TEST_SUITE_P(
    DriverCount, AnswerLimits,
    ::testing::Values(AnswerCase{"count_0", 130, {Count_Only(0)}, false, 0, kOne},
                      AnswerCase{"count_128", 130, {Count_Only(128)}, false, 0, kOne},
                      AnswerCase{"count_129", 130, {Count_Only(129)}, false, 6, kOne},
                      AnswerCase{"count_255", 65535, {Count_Only(255)}, false, 6, kOne},
                      AnswerCase{"further_fetch_count_129", 5, {Bytes(10), Count_Only(129)}, false, 102, kTwo},
                      AnswerCase{"further_fetch_count_255", 5, {Bytes(10), Count_Only(255)}, false, 102, kTwo},
                      AnswerCase{"code_fetch_count_129",
                                 130,
                                 {Bytes(4, 0x42), Count_Only(129)},
                                 true,
                                 6,
                                 {Op::Poll, Op::Fetch, Op::Fetch}},
                      AnswerCase{"code_fetch_count_255",
                                 130,
                                 {Bytes(4, 0x42), Count_Only(255)},
                                 true,
                                 6,
                                 {Op::Poll, Op::Fetch, Op::Fetch}}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.label); });

// Tool texts at their limits are one table with the ordinary ones:
// tool_text_test.cpp, ToolText.

}  // namespace
