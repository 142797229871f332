// The senders and the resend: limits, refusals in their order, what the
// driver is handed, and what the slot keeps.
#include "unit/exchange_fixture.h"

namespace {

// Selects one of the three send entries for the shared tests. They agree on the port check and the
// outstanding check, and differ in the buffer they fill, the driver call they end in and whether a
// refused driver check stops them.
enum class Sender { Short, Timed, Long };

int16_t Send(Sender s, int16_t port, MessageRecord* request, int32_t timeout = 250) {
    switch (s) {
        case Sender::Short:
            return UNITO(port, request);
        case Sender::Timed:
            return UNITO_TIMEOUT(port, request, timeout);
        case Sender::Long:
            return UNITOL(port, request);
    }
    return -99;
}

// The driver call each sender ends in, so that a shared test can make just that one fail.
Op Send_Op(Sender s) { return s == Sender::Short ? Op::Send : s == Sender::Timed ? Op::Send_Timed : Op::Send_Long; }

// The request sizes each sender takes and refuses, and what the driver's
// buffers hold after each, are one table with the other bad inputs:
// bad_input_test.cpp, RequestLength.

class Senders : public Exchange, public ::testing::WithParamInterface<Sender> {};

TEST_P(Senders, PortOutsideTableTouchesNothing) {
    HostRecord request = HostRecord::Request({1, 2});
    auto before = Snapshot_Library();
    for (int16_t port : {int16_t(0), int16_t(17), int16_t(-1), int16_t(-32768), int16_t(32767)}) {
        EXPECT_EQ(Send(GetParam(), port, request.get()), 107) << port;
    }
    EXPECT_TRUE(fake_driver.calls.empty());
    EXPECT_EQ(Snapshot_Library(), before);
}

// The slot keeps describing the request the PLC owes an answer to.
TEST_P(Senders, OutstandingRequestRefusesWithoutTouchingTheSlot) {
    // Each sender in turn leaves a request outstanding and then all three try a second one, so all
    // nine pairs are covered. The equal snapshot proves that 3 is given before anything is copied.
    HostRecord first = HostRecord::Request({1, 2, 3});
    ASSERT_EQ(Send(GetParam(), kPort, first.get()), 0);
    fake_driver.calls.clear();
    auto before = Snapshot_Library();
    HostRecord second = HostRecord::Request({9});
    for (Sender s : {Sender::Short, Sender::Timed, Sender::Long}) {
        EXPECT_EQ(Send(s, kPort, second.get()), 3);
    }
    EXPECT_TRUE(fake_driver.calls.empty());
    EXPECT_EQ(Snapshot_Library(), before);
}

// Short and long sends stop at a refused check with 105, nothing sent and nothing outstanding. The
// leftover fetch has already run by then.
TEST_P(Senders, RefusedCheck) {
    fake_driver.Script(Op::Check, {1});
    HostRecord request = HostRecord::Request({1, 2});
    if (GetParam() == Sender::Timed) {
        EXPECT_EQ(Send(GetParam(), kPort, request.get()), 0) << "the timed send ignores the check";
        EXPECT_EQ(Slot().pending, 1);
    } else {
        EXPECT_EQ(Send(GetParam(), kPort, request.get()), 105);
        EXPECT_EQ(fake_driver.Ops(), (std::vector<Op>{Op::Fetch, Op::Check}));
        EXPECT_EQ(Slot().pending, 0);
    }
}

TEST_P(Senders, RefusedSendKeepsDataButMarksNothing) {
    Slot().last_kind = KIND_SHORT;
    fake_driver.Script(Op::Fetch, {4});  // a failed leftover fetch is of no consequence
    fake_driver.Script(Send_Op(GetParam()), {9});
    HostRecord request = HostRecord::Request({5, 6});
    EXPECT_EQ(Send(GetParam(), kPort, request.get()), 6);
    EXPECT_EQ(Slot().pending, 0);
    EXPECT_EQ(Slot().last_kind, KIND_NONE);
    const uint8_t* data = GetParam() == Sender::Long ? Slot().long_request.data : Slot().request.data;
    EXPECT_EQ(data[0], 5);
    EXPECT_EQ(data[1], 6);
}

// A null record counts as a request of length 0. UNITO refuses that with 2, while the other two
// send it.
TEST_P(Senders, NullRequestIsEmpty) {
    EXPECT_EQ(Send(GetParam(), kPort, nullptr), GetParam() == Sender::Short ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(All, Senders, ::testing::Values(Sender::Short, Sender::Timed, Sender::Long),
                         [](const ::testing::TestParamInfo<Sender>& info) {
                             return std::string(info.param == Sender::Short   ? "UNITO"
                                                : info.param == Sender::Timed ? "UNITO_TIMEOUT"
                                                                              : "UNITOL");
                         });

// The timed send uses the short buffer and kind, so its resend goes out as a plain Send without
// the time-out. pending is cleared by hand because UNITObis gives 3 while a request is
// outstanding.
TEST_F(Exchange, TimedSendPassesTimeoutUnchangedAndResendsPlain) {
    HostRecord request = HostRecord::Request({1, 2});
    ASSERT_EQ(UNITO_TIMEOUT(kPort, request.get(), -5), 0);
    EXPECT_EQ(fake_driver.Last(Op::Send_Timed).timeout, -5);
    EXPECT_EQ(Slot().last_kind, KIND_SHORT);
    Slot().pending = 0;
    EXPECT_EQ(UNITObis(kPort), 0);
    EXPECT_EQ(fake_driver.Last(Op::Send).data, (std::vector<uint8_t>{1, 2}));
}

// --- UNITObis --------------------------------------------------------------

struct ResendCase {
    const char* label;
    uint16_t last_kind;
    Op sends;
};

TEST_F(Exchange, ResendPicksBufferByLastKind) {
    const ResendCase cases[] = {
        {"short", KIND_SHORT, Op::Send}, {"long", KIND_LONG, Op::Send_Long}, {"none", KIND_NONE, Op::Send_Long}};
    for (const ResendCase& c : cases) {
        SCOPED_TRACE(c.label);
        fake_driver.calls.clear();
        Slot().last_kind = c.last_kind;
        EXPECT_EQ(UNITObis(kPort), 0);
        EXPECT_EQ(fake_driver.Ops(), (std::vector<Op>{Op::Fetch, Op::Check, c.sends}));
        EXPECT_EQ(Slot().pending, 0) << "a resent request is not marked outstanding";
        EXPECT_EQ(Slot().last_kind, c.last_kind);
    }
    EXPECT_EQ(fake_driver.Last(Op::Send_Long).count, 0u) << "a port that never sent long sends an empty request";
}

TEST_F(Exchange, ResendResultsAndCounting) {
    // driver_calls is 3 for fetch, check and send, 2 when the check refuses, and 0 when the port
    // or an outstanding request ends the call first. The driver's send result is cut to 16 bits,
    // so 0x00070005 gives 5. 0x10000 would be cut to 0 and look like success, so it gives 6
    // instead.
    struct Row {
        const char* label;
        int16_t port;
        uint16_t pending;
        int32_t check, send;
        int16_t result;
        size_t driver_calls;
    };
    const Row rows[] = {
        {"sent", kPort, 0, 0, 0, 0, 3},
        {"outstanding", kPort, 1, 0, 0, 3, 0},
        {"check_refused", kPort, 0, 1, 0, 105, 2},
        {"driver_result_low_16_bits", kPort, 0, 0, 0x00070005, 5, 3},
        {"driver_result_negative", kPort, 0, 0, -2, -2, 3},
        {"driver_failure_with_low_half_0", kPort, 0, 0, 0x10000, 6, 3},
        {"port_0", 0, 0, 0, 0, 107, 0},
        {"port_17", 17, 0, 0, 0, 107, 0},
        {"port_-2", -2, 0, 0, 0, 107, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        fake_driver.calls.clear();
        Slot().last_kind = KIND_SHORT;
        Slot().pending = r.pending;
        fake_driver.Script(Op::Check, {r.check});
        fake_driver.Script(Op::Send, {r.send});
        int16_t count = Resend_Count();
        EXPECT_EQ(UNITObis(r.port), r.result);
        EXPECT_EQ(fake_driver.calls.size(), r.driver_calls);
        EXPECT_EQ(Resend_Count(), static_cast<int16_t>(count + 1)) << "every call but the read counts";
        EXPECT_EQ(Slot().pending, r.pending);
        // A row that stops early leaves scripted results unused: check_refused never takes its
        // send result. The next row would pick them up.
        fake_driver.results.clear();
    }
}

// Port 0 is refused but still counted, so the loop needs no driver call. The casts keep the sum to
// 16 bits: from a start of 5, 65535 calls give 4, and one more gives 5 again.
TEST_F(Exchange, ResendCounterWrapsAndItsReadDoesNotCount) {
    uint16_t start = static_cast<uint16_t>(Resend_Count());
    EXPECT_EQ(static_cast<uint16_t>(Resend_Count()), start);
    for (int i = 0; i < 65535; ++i) {
        UNITObis(0);
    }
    EXPECT_EQ(static_cast<uint16_t>(Resend_Count()), static_cast<uint16_t>(start + 65535));
    UNITObis(0);
    EXPECT_EQ(static_cast<uint16_t>(Resend_Count()), start) << "65536 calls bring the counter round";
}

}  // namespace
