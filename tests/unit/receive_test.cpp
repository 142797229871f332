// The receivers: waits, the HSL polling and resend, the fetch, the fit
// test, the 0xFF marker, and what reaches the host's record.
#include "unit/exchange_fixture.h"

namespace {

// Selects which of the three receive entries a parameterised test calls, so that one body checks
// the rules they share: the port range, the marker, two waits, the fetch and the copy to the host.
// What is special to one entry is tested by the TEST_F cases further down.
enum class Receiver { Plain, Code, Timed };

int16_t Receive(Receiver r, int16_t port, MessageRecord* answer, uint32_t timeout = 30000, int32_t code = 0) {
    switch (r) {
        case Receiver::Plain:
            return UNITI(port, answer);
        case Receiver::Code:
            return UNITI_2(port, answer, code);
        case Receiver::Timed:
            return UNITI_TIMEOUT(port, answer, timeout);
    }
    return -99;
}

class Receivers : public Exchange, public ::testing::WithParamInterface<Receiver> {};

// 0 and 17 are the nearest values on each side of the valid ports 1 to 16. The port must be judged
// before anything else happens: no driver call, no change in the library and no write to the
// host's record.
TEST_P(Receivers, PortOutsideTableTouchesNothing) {
    HostRecord answer = HostRecord::Answer(200);
    auto before = Snapshot_Library();
    for (int16_t port : {int16_t(0), int16_t(17), int16_t(-1), int16_t(32767)}) {
        EXPECT_EQ(Receive(GetParam(), port, answer.get()), 107);
    }
    EXPECT_TRUE(fake_driver.calls.empty());
    EXPECT_EQ(Snapshot_Library(), before);
    EXPECT_TRUE(answer.Untouched());
}

TEST_P(Receivers, ReadyAnswerIsCopiedAndPortIsIdle) {
    // Set by hand in place of a send, so the 0 at the end shows that the receive cleared it.
    Slot().pending = 1;
    std::vector<uint8_t> reply = Pattern(128, 7);
    fake_driver.answers.push_back({reply});
    HostRecord answer = HostRecord::Answer(130);
    EXPECT_EQ(Receive(GetParam(), kPort, answer.get(), 30000, reply[0]), 0);
    EXPECT_EQ(fake_driver.Ops(), (std::vector<Op>{Op::Poll, Op::Fetch}));
    const DriverCall& fetch = fake_driver.Last(Op::Fetch);
    EXPECT_EQ(fetch.port, kPort);
    // The driver writes into the slot's own buffer and the host's record is filled from there.
    // That is how a failed or refused answer can leave the record untouched.
    EXPECT_EQ(fetch.buffer, &Slot().answer);
    const uint8_t address[6] = {0x20, 1, 2, 3, 4, 5};
    EXPECT_EQ(0, memcmp(fetch.address.bytes, address, 6));
    EXPECT_EQ(answer.Length(), 128);
    EXPECT_EQ(answer.Data(128), reply);
    EXPECT_EQ(answer.bytes[4 + 128], HostRecord::kFill);
    EXPECT_EQ(Slot().pending, 0);
}

// Not the HSL driver: each wait is one poll, no resend, no sleep.
TEST_P(Receivers, PlainDriverGivesUpAfterTwoPolls) {
    Slot().pending = 1;
    fake_driver.defaults[Op::Poll] = 4;
    HostRecord answer = HostRecord::Answer(130);
    EXPECT_EQ(Receive(GetParam(), kPort, answer.get(), 30000), 103);
    EXPECT_EQ(fake_driver.Ops(), (std::vector<Op>{Op::Poll, Op::Poll}));
    EXPECT_TRUE(fake_platform.sleeps.empty());
    // With no clock reading, the time-out of 30000 has no effect on this path.
    EXPECT_EQ(fake_platform.reads, 0u);
    EXPECT_TRUE(answer.Untouched());
    EXPECT_EQ(Slot().pending, 0);
    EXPECT_EQ(Slot().answer.data[0], 0xFF) << "the marker stays";
}

TEST_P(Receivers, SecondWaitSucceeds) {
    fake_driver.Script(Op::Poll, {1, 0});
    fake_driver.answers.push_back({{0x10, 0x20}});
    HostRecord answer = HostRecord::Answer(4);
    EXPECT_EQ(Receive(GetParam(), kPort, answer.get(), 30000, 0x10), 0);
    EXPECT_EQ(fake_driver.Ops(), (std::vector<Op>{Op::Poll, Op::Poll, Op::Fetch}));
}

// The slot starts with 0x00 so that the 0xFF seen during the first poll must come from this
// receive. An answer that itself begins with 0xFF gives the same 146 as a marker left in place,
// but its three bytes are still copied to the host.
TEST_P(Receivers, MarkerIsSetBeforeTheFirstWait) {
    Slot().answer.data[0] = 0x00;
    bool seen = false;
    fake_driver.on_call = [&](const DriverCall& c) {
        if (c.op == Op::Poll && !seen) {
            seen = true;
            EXPECT_EQ(Slot().answer.data[0], 0xFF);
        }
    };
    fake_driver.answers.push_back({{0xFF, 1, 2}});
    HostRecord answer = HostRecord::Answer(10);
    EXPECT_EQ(Receive(GetParam(), kPort, answer.get(), 30000, 0xFF), 146);
    EXPECT_TRUE(seen);
    EXPECT_EQ(answer.Length(), 3);
    EXPECT_EQ(answer.Data(3), (std::vector<uint8_t>{0xFF, 1, 2}));
}

TEST_P(Receivers, EmptyFetchLeavesMarkerAndGives146) {
    fake_driver.answers.push_back({{}, 0});  // count 0, no data written
    HostRecord answer = HostRecord::Answer(2);
    EXPECT_EQ(Receive(GetParam(), kPort, answer.get(), 30000, 0xFF), 146);
    EXPECT_EQ(answer.Length(), 0);
    EXPECT_EQ(answer.bytes[4], HostRecord::kFill);
}

TEST_P(Receivers, FailedFetch) {
    fake_driver.Script(Op::Fetch, {2});
    HostRecord answer = HostRecord::Answer(130);
    EXPECT_EQ(Receive(GetParam(), kPort, answer.get()), 6);
    EXPECT_TRUE(answer.Untouched());
}

// A count past the 128 data bytes cannot describe the buffer.
TEST_P(Receivers, CountBeyondBufferIsAFailedFetch) {
    // 129 is the first count past the limit. Capacity 1000 would hold either count, so the 6 comes
    // from the count itself and not from the fit test, which gives 104.
    for (int count : {129, 255}) {
        fake_driver.answers.push_back({Pattern(128), count});
        HostRecord answer = HostRecord::Answer(1000);
        EXPECT_EQ(Receive(GetParam(), kPort, answer.get(), 30000, 1), 6) << count;
        EXPECT_TRUE(answer.Untouched());
    }
}

INSTANTIATE_TEST_SUITE_P(All, Receivers, ::testing::Values(Receiver::Plain, Receiver::Code, Receiver::Timed),
                         [](const ::testing::TestParamInfo<Receiver>& info) {
                             return std::string(info.param == Receiver::Plain  ? "UNITI"
                                                : info.param == Receiver::Code ? "UNITI_2"
                                                                               : "UNITI_TIMEOUT");
                         });

// --- the fit test ------------------------------------------------------------

// How an answer fits the host's record (capacities, a second answer, the
// further wait and its fetch) is one table with the other bad inputs:
// bad_input_test.cpp, AnswerLimits.

TEST_F(Exchange, NullAnswerRecordNeverFits) {
    // Two answers are queued because a misfit leads to another fetch. The second does not fit
    // either, and the receive ends with 104.
    fake_driver.answers.push_back({{1}});
    fake_driver.answers.push_back({{1}});
    EXPECT_EQ(UNITI(kPort, nullptr), 104);
}

// --- UNITI_2 -----------------------------------------------------------------

TEST_F(Exchange, CodeMismatchFetchesOnceMoreWithoutWait) {
    // Only the low 8 bits of the code are compared: 0x7F66 keeps 0x66, the first byte of the first
    // answer, so one fetch is enough. 0x67 differs, so a second fetch follows with no poll before
    // it and takes the three bytes that start with 0x55.
    struct Row {
        const char* label;
        int32_t code;
        int32_t second_fetch;
        std::vector<Op> ops;
        int16_t result;
    };
    const Row rows[] = {
        {"match_low_8_bits", 0x7F66, 0, {Op::Poll, Op::Fetch}, 0},
        {"mismatch", 0x67, 0, {Op::Poll, Op::Fetch, Op::Fetch}, 0},
        {"mismatch_second_fetch_fails", 0x67, 5, {Op::Poll, Op::Fetch, Op::Fetch}, 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        // A fresh driver drops what the previous row left queued; the matching row uses only one
        // of its two answers.
        fake_driver = FakeDriver{};
        fake_driver.answers.push_back({{0x66, 0x01}});
        fake_driver.answers.push_back({{0x55, 0x02, 0x03}});
        fake_driver.Script(Op::Fetch, {0, r.second_fetch});
        HostRecord answer = HostRecord::Answer(10);
        EXPECT_EQ(UNITI_2(kPort, answer.get(), r.code), r.result);
        EXPECT_EQ(fake_driver.Ops(), r.ops);
        if (r.result == 0) {
            // The first byte is not compared again: the second answer is taken.
            EXPECT_EQ(answer.Length(), r.ops.size() == 3 ? 3 : 2);
        } else {
            // When the second fetch fails, the mismatched first answer is not handed over in its
            // place.
            EXPECT_TRUE(answer.Untouched());
        }
    }
}

// --- the HSL wait, on the fake clock -------------------------------------------

class Hsl : public Exchange {
protected:
    // Sends a short request first, so that the slot holds something for the HSL resend to repeat.
    // The recorded calls are then cleared, and the tests count only what follows.
    void SetUp() override {
        Open_With("HSL,1,2,3,4,5");
        HostRecord request = HostRecord::Request({0x36, 0x06});
        ASSERT_EQ(UNITO(kPort, request.get()), 0);
        fake_driver.calls.clear();
    }

    size_t Polls() const { return fake_driver.Count(Op::Poll); }
};

// Each failed poll is followed by one 5 ms sleep, and the good poll by none. For k = 100 that
// makes 101 polls and 500 ms on the fake clock, still within the first wait of UNITI, so nothing
// is resent.
TEST_F(Hsl, AnswerAfterKPollsEndsAtThatPoll) {
    for (int k : {0, 1, 5, 100}) {
        SCOPED_TRACE(k);
        fake_driver.calls.clear();
        fake_platform.sleeps.clear();
        for (int i = 0; i < k; ++i) {
            fake_driver.Script(Op::Poll, {1});
        }
        fake_driver.answers.push_back({{0x66}});
        HostRecord answer = HostRecord::Answer(10);
        EXPECT_EQ(UNITI(kPort, answer.get()), 0);
        EXPECT_EQ(Polls(), static_cast<size_t>(k + 1));
        EXPECT_EQ(fake_platform.sleeps, std::vector<uint32_t>(static_cast<size_t>(k), 5u)) << "5 ms between polls";
        EXPECT_EQ(fake_driver.Count(Op::Send), 0u);
    }
}

// Each wait lasts its full time-out, then the request is resent once.
TEST_F(Hsl, NoAnswerWaitsTwiceWithOneResend) {
    const uint32_t starts[] = {1000u, 0xFFFFFFF0u, 0xFFFFFFFFu};
    for (uint32_t start : starts) {
        SCOPED_TRACE(start);
        fake_driver.calls.clear();
        fake_platform.sleeps.clear();
        fake_platform.tick = start;  // the second start wraps during the wait
        fake_driver.defaults[Op::Poll] = 7;
        int16_t count = Resend_Count();
        HostRecord answer = HostRecord::Answer(10);
        EXPECT_EQ(UNITI_TIMEOUT(kPort, answer.get(), 100), 103);
        EXPECT_EQ(Resend_Count(), static_cast<int16_t>(count + 1));
        EXPECT_EQ(fake_platform.sleeps.size(), 40u) << "20 polls of 5 ms in each of two waits";
        EXPECT_EQ(fake_platform.tick - start, 200u);
        EXPECT_EQ(Polls(), 42u);
        const DriverCall& resend = fake_driver.Last(Op::Send);
        EXPECT_EQ(resend.data, (std::vector<uint8_t>{0x36, 0x06}));
        EXPECT_EQ(resend.tick - start, 100u) << "the resend comes when the first wait has ended";
        EXPECT_TRUE(answer.Untouched());
    }
}

TEST_F(Hsl, CoarseTickEndsNoEarlierThanTimeout) {
    fake_platform.tick_step = 16;  // the clock moves between readings too
    fake_driver.defaults[Op::Poll] = 1;
    HostRecord answer = HostRecord::Answer(10);
    EXPECT_EQ(UNITI_TIMEOUT(kPort, answer.get(), 50), 103);
    // Whatever the step of the clock, a wait ends only once 50 ms have
    // passed since its first reading.
    EXPECT_GE(fake_driver.Last(Op::Send).tick, 50u);
}

TEST_F(Hsl, ZeroTimeoutIsOnePollAndTwoReadingsPerWait) {
    fake_driver.defaults[Op::Poll] = 1;
    HostRecord answer = HostRecord::Answer(10);
    EXPECT_EQ(UNITI_TIMEOUT(kPort, answer.get(), 0), 103);
    EXPECT_EQ(fake_driver.Ops(), (std::vector<Op>{Op::Poll, Op::Fetch, Op::Check, Op::Send, Op::Poll}));
    // A wait reads the clock at its start and again after the failed poll. With time-out 0 the
    // second reading already ends the wait, before any sleep.
    EXPECT_EQ(fake_platform.reads, 4u);
    EXPECT_TRUE(fake_platform.sleeps.empty());
}

// The resend is refused either by the driver's check (1) or by its send (9). Both give 101, and
// the single poll shows that no second wait follows a request that did not go out.
TEST_F(Hsl, RefusedResend) {
    struct Row {
        const char* label;
        int32_t check, send;
    };
    for (const Row& r : {Row{"check", 1, 0}, Row{"send", 0, 9}}) {
        SCOPED_TRACE(r.label);
        fake_driver = FakeDriver{};
        fake_driver.Script(Op::Poll, {1});
        fake_driver.Script(Op::Check, {r.check});
        fake_driver.Script(Op::Send, {r.send});
        HostRecord answer = HostRecord::Answer(10);
        EXPECT_EQ(UNITI_TIMEOUT(kPort, answer.get(), 0), 101);
        EXPECT_EQ(fake_driver.Count(Op::Poll), 1u);
        EXPECT_TRUE(answer.Untouched());
    }
}

TEST_F(Hsl, ResendAfterWaitThenAnswer) {
    fake_driver.Script(Op::Poll, {1, 0});
    fake_driver.answers.push_back({{}, 0});  // the leftover fetch of the resend finds nothing
    fake_driver.answers.push_back({{0x66, 0x06}});
    HostRecord answer = HostRecord::Answer(10);
    EXPECT_EQ(UNITI_TIMEOUT(kPort, answer.get(), 0), 0);
    EXPECT_EQ(fake_driver.Ops(), (std::vector<Op>{Op::Poll, Op::Fetch, Op::Check, Op::Send, Op::Poll, Op::Fetch}));
    EXPECT_EQ(answer.Data(2), (std::vector<uint8_t>{0x66, 0x06}));
}

// A second send refused while a request is outstanding must not change
// which request the HSL resend sends.
TEST_F(Hsl, RefusedSecondSendKeepsTheOutstandingRequestForTheResend) {
    // The request from SetUp is still unanswered, so this send gives 3. If the refusal came after
    // the copy into the slot, the resend below would carry 0x99.
    HostRecord other = HostRecord::Request({0x99});
    EXPECT_EQ(UNITO(kPort, other.get()), 3);
    EXPECT_EQ(UNITObis(kPort), 3) << "still outstanding";
    fake_driver.calls.clear();
    fake_driver.Script(Op::Poll, {1});
    fake_driver.answers.push_back({{}, 0});
    fake_driver.answers.push_back({{0x66}});
    HostRecord answer = HostRecord::Answer(10);
    EXPECT_EQ(UNITI_TIMEOUT(kPort, answer.get(), 0), 0);
    ASSERT_EQ(fake_driver.Count(Op::Send), 1u);
    EXPECT_EQ(fake_driver.Count(Op::Send_Long), 0u);
    EXPECT_EQ(fake_driver.Last(Op::Send).data, (std::vector<uint8_t>{0x36, 0x06}));
}

TEST_F(Exchange, OnlyExactCaseHslIsTheHslDriver) {
    for (const char* tool : {"Hsl", "hSL"}) {
        Open_With(tool);
        fake_driver.defaults[Op::Poll] = 1;
        HostRecord answer = HostRecord::Answer(10);
        EXPECT_EQ(UNITI(kPort, answer.get()), 103) << tool;
        EXPECT_EQ(fake_driver.Ops(), (std::vector<Op>{Op::Poll, Op::Poll})) << tool;
    }
    // The letters may stand anywhere in the name, in all lower or all upper case. The resend is
    // what tells this path from the plain driver's two polls.
    for (const char* tool : {"my-hsl-drv", "xHSLx"}) {
        Open_With(tool);
        fake_driver.defaults[Op::Poll] = 1;
        HostRecord answer = HostRecord::Answer(10);
        EXPECT_EQ(UNITI_TIMEOUT(kPort, answer.get(), 0), 103) << tool;
        EXPECT_EQ(fake_driver.Count(Op::Send_Long), 1u) << tool << ": resent (nothing was sent before)";
    }
}

}  // namespace
