// Opening and closing the link, the owner-thread rule, the log-off, the
// fixed entries, and the ports.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "fake/fake_driver.h"
#include "link/link.h"
#include "plclink.h"

namespace {

// The address bytes Open_Unite leaves in link_state, whether or not the driver then opens.
const uint8_t kDefault[6] = {0x20, 0x00, 0xFE, 0x00, 0x00, 0x00};

// Each test starts from a reset library: the link closed, no owner thread and an empty list of
// driver calls.
class Link : public ::testing::Test {
protected:
    void SetUp() override { Reset_Library(); }

    // Runs `f` on a thread of its own, which is never the owner.
    template <typename F>
    static void On_Other_Thread(F f) {
        std::thread t(f);
        // Joining before returning keeps the caller's locals, captured by reference, alive for the
        // thread and lets the test read them afterwards without a lock.
        t.join();
    }
};

TEST_F(Link, OpenUniteOpensDefaultLinkOnce) {
    EXPECT_EQ(Open_Unite(), 0);
    ASSERT_EQ(fake_driver.Ops(), std::vector<Op>{Op::Open});
    EXPECT_EQ(fake_driver.calls[0].name, "com1: PLC Serial Link");
    EXPECT_EQ(fake_driver.calls[0].mode, 1);
    EXPECT_EQ(fake_driver.calls[0].port_count, 16);
    EXPECT_EQ(0, memcmp(link_state.address.bytes, kDefault, 6));
    EXPECT_STREQ(link_state.driver_name, "com1: PLC Serial Link");
    EXPECT_EQ(link_state.opened, 1);

    // Opening an open link succeeds without reaching the driver, so the list still holds one call.
    EXPECT_EQ(Open_Unite(), 0);
    EXPECT_EQ(fake_driver.calls.size(), 1u);
}

TEST_F(Link, OpenUniteFailureLeavesDefaultAddressAndClosedLink) {
    // The filler differs from the default address, so finding the default afterwards proves that
    // the failing call wrote it.
    memset(link_state.address.bytes, 0x55, 6);
    fake_driver.Script(Op::Open, {1});
    EXPECT_EQ(Open_Unite(), -1);
    EXPECT_EQ(0, memcmp(link_state.address.bytes, kDefault, 6));
    EXPECT_EQ(link_state.opened, 0);
    EXPECT_EQ(link_state.owner_thread, 0u);
    EXPECT_STREQ(link_state.driver_name, "");
}

TEST_F(Link, OwnerCloseThenReopenSkipsDriverOpen) {
    ASSERT_EQ(Open_Unite(), 0);
    EXPECT_EQ(Close_Unite(), 0);
    EXPECT_EQ(link_state.opened, 0);
    EXPECT_EQ(link_state.owner_thread, 0u);
    // The driver name outlives the close, while the opened flag and the owner are cleared.
    EXPECT_STREQ(link_state.driver_name, "com1: PLC Serial Link");

    EXPECT_EQ(Open_Unite(), 0);
    // The reopen added no second Open to the list; it only marked the link open and took an owner
    // again.
    EXPECT_EQ(fake_driver.Ops(), (std::vector<Op>{Op::Open, Op::Close}));
    EXPECT_EQ(link_state.opened, 1);
    EXPECT_NE(link_state.owner_thread, 0u);
}

TEST_F(Link, CloseFromOtherThreadClosesDriverButLinkStaysOpen) {
    ASSERT_EQ(Open_Unite(), 0);
    uint32_t owner = link_state.owner_thread;
    int16_t result = -99;
    On_Other_Thread([&] { result = Close_Unite(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fake_driver.Count(Op::Close), 1u);
    // A close from a thread that is not the owner reaches the driver but leaves the flag and the
    // owner, which is why Get_Port below still goes through.
    EXPECT_EQ(link_state.opened, 1);
    EXPECT_EQ(link_state.owner_thread, owner);

    int16_t port = 0;
    EXPECT_EQ(Get_Port(&port), 0);
    EXPECT_EQ(fake_driver.Count(Op::Open_Port), 1u);

    // Opening from another thread while an owner exists does nothing.
    On_Other_Thread([&] { result = Open_Unite(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fake_driver.Count(Op::Open), 1u);
    EXPECT_EQ(link_state.owner_thread, owner);
}

TEST_F(Link, SecondThreadOpeningAfterOwnerClosedBecomesOwner) {
    char tool[] = "HSL,1,2,3,4,5";
    ASSERT_EQ(SetPLCTool(tool), 0);
    ASSERT_EQ(Close_Unite(), 0);
    uint32_t other = 0;
    On_Other_Thread([&] {
        char again[] = "HSL,1,2,3,4,5";
        SetPLCTool(again);
        // The owner has to be read between the two calls, since this thread's own close clears it.
        other = link_state.owner_thread;
        Close_Unite();
    });
    EXPECT_NE(other, 0u);
    // The closing thread had become the owner, so here its close does take effect on the state.
    EXPECT_EQ(link_state.opened, 0);
    EXPECT_EQ(link_state.owner_thread, 0u);
}

TEST_F(Link, CloseBeforeAnyOpenStillCallsDriverAndIgnoresItsResult) {
    // The driver's 5 is dropped: Close_Unite still returns 0.
    fake_driver.Script(Op::Close, {5});
    EXPECT_EQ(Close_Unite(), 0);
    EXPECT_EQ(fake_driver.Ops(), std::vector<Op>{Op::Close});
}

TEST_F(Link, ShutDownClosesDriverThenLogsOffAndPassesResult) {
    ASSERT_EQ(Open_Unite(), 0);
    auto before = Snapshot_Library();
    fake_platform.log_off_result = 0x1234;
    // The hook runs during the driver call itself, so a log-off count of 0 there proves the order;
    // counts read after ShutDownPCNC could not.
    fake_driver.on_call = [](const DriverCall& c) {
        if (c.op == Op::Close) {
            EXPECT_EQ(fake_platform.log_off_calls, 0) << "the driver closes before the log-off";
        }
    };
    EXPECT_EQ(ShutDownPCNC(), 0x1234);
    EXPECT_EQ(fake_platform.log_off_calls, 1);
    EXPECT_EQ(fake_driver.Count(Op::Close), 1u);
    // Unlike Close_Unite on the owner thread, the shutdown leaves the link marked open with its
    // owner, although the driver was closed.
    EXPECT_EQ(Snapshot_Library(), before);
}

TEST_F(Link, FixedEntriesAndProcessAttach) {
    EXPECT_EQ(Get_Ident(), 10);
    EXPECT_EQ(HPFS_Req(7), 0);
    EXPECT_EQ(HPFS_Req3(7, 8), 0);
    // These entries answer with fixed values even while the link is closed.
    EXPECT_TRUE(fake_driver.calls.empty());

    ASSERT_EQ(Open_Unite(), 0);
    Link_Process_Attach();
    EXPECT_EQ(link_state.opened, 0);
}

// --- ports -----------------------------------------------------------------

TEST_F(Link, PortsNeedAnOpenLink) {
    // 77 is a marker: finding it afterwards shows that the refused Get_Port did not write to the
    // caller's variable.
    int16_t port = 77;
    EXPECT_EQ(Get_Port(&port), 2);
    EXPECT_EQ(Free_Port(1), 2);
    EXPECT_EQ(port, 77);
    EXPECT_TRUE(fake_driver.calls.empty());
}

TEST_F(Link, GetPortOpensToAddressAndClearsOutstandingMark) {
    char tool[] = "ETH,1,2,3,4,5";
    ASSERT_EQ(SetPLCTool(tool), 0);
    // Slots are indexed by port number minus one, so entry 4 belongs to port 5, which the fake
    // driver hands out below.
    port_table[4].pending = 1;
    port_table[4].last_kind = KIND_LONG;
    port_table[4].request.data[0] = 0x42;
    fake_driver.ports_out = {5};
    int16_t port = 0;
    EXPECT_EQ(Get_Port(&port), 0);
    EXPECT_EQ(port, 5);
    const DriverCall& open = fake_driver.Last(Op::Open_Port);
    EXPECT_EQ(0, memcmp(open.address.bytes, link_state.address.bytes, 6));
    // The driver gets the caller's own pointer and writes the port number straight into it.
    EXPECT_EQ(open.buffer, &port);
    EXPECT_EQ(port_table[4].pending, 0);
    // Only the outstanding mark is cleared; the kind and data of the last request stay in the
    // slot.
    EXPECT_EQ(port_table[4].last_kind, KIND_LONG);
    EXPECT_EQ(port_table[4].request.data[0], 0x42);
}

TEST_F(Link, GetPortFailures) {
    ASSERT_EQ(Open_Unite(), 0);
    fake_driver.calls.clear();

    // The driver's 9 is not passed on: the caller sees 3.
    fake_driver.Script(Op::Open_Port, {9});
    int16_t port = 3;
    EXPECT_EQ(Get_Port(&port), 3);
    EXPECT_EQ(fake_driver.Ops(), std::vector<Op>{Op::Open_Port});

    fake_driver.calls.clear();
    // A null pointer gives the same 3, but is refused before the driver is asked, so no port is
    // opened.
    EXPECT_EQ(Get_Port(nullptr), 3);
    EXPECT_TRUE(fake_driver.calls.empty());
}

// A port number with no slot cannot be used: it goes back to the driver.
TEST_F(Link, GetPortReleasesPortsOutsideTheTable) {
    ASSERT_EQ(Open_Unite(), 0);
    // 0 and 17 lie just outside the valid range of 1 to 16; the others cover negative numbers and
    // both ends of int16_t.
    for (int16_t bad : {int16_t(0), int16_t(17), int16_t(-1), int16_t(32767), int16_t(-32768)}) {
        SCOPED_TRACE(bad);
        fake_driver.calls.clear();
        fake_driver.ports_out = {bad};
        auto before = Snapshot_Library();
        int16_t port = 0;
        EXPECT_EQ(Get_Port(&port), 3);
        EXPECT_EQ(fake_driver.Ops(), (std::vector<Op>{Op::Open_Port, Op::Release_Port}));
        EXPECT_EQ(fake_driver.Last(Op::Release_Port).port, bad);
        // The whole library state must match, so a bad number neither clears a slot nor closes the
        // link.
        EXPECT_EQ(Snapshot_Library(), before);
    }
}

TEST_F(Link, FreePortPassesAnyNumberAndReportsRefusal) {
    ASSERT_EQ(Open_Unite(), 0);
    port_table[0].pending = 1;
    // Free_Port makes no range check: even -5 and 300, which have no slot, reach the driver
    // unchanged.
    for (int16_t p : {int16_t(1), int16_t(0), int16_t(-5), int16_t(300)}) {
        EXPECT_EQ(Free_Port(p), 0);
        EXPECT_EQ(fake_driver.Last(Op::Release_Port).port, p);
    }
    // The refusal code 2 comes back to the caller as 1.
    fake_driver.Script(Op::Release_Port, {2});
    EXPECT_EQ(Free_Port(1), 1);
    EXPECT_EQ(port_table[0].pending, 1) << "Free_Port leaves the slot alone";
}

}  // namespace
