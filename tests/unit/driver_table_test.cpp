// Binding the driver's typed table: every operation from its own address,
// asked for by the driver's ordinals, and nothing bound unless all are.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/driver_table.h"

namespace {

// The fake driver's own operations stand in for a loaded module's.
void* Address_Of(DriverOp op) {
    switch (op) {
        case DriverOp::Open:
            return reinterpret_cast<void*>(&Drv_Open);
        case DriverOp::Close:
            return reinterpret_cast<void*>(&Drv_Close);
        case DriverOp::Open_Port:
            return reinterpret_cast<void*>(&Drv_Open_Port);
        case DriverOp::Fetch:
            return reinterpret_cast<void*>(&Drv_Fetch);
        case DriverOp::Send:
            return reinterpret_cast<void*>(&Drv_Send);
        case DriverOp::Poll:
            return reinterpret_cast<void*>(&Drv_Poll);
        case DriverOp::Check:
            return reinterpret_cast<void*>(&Drv_Check);
        case DriverOp::Release_Port:
            return reinterpret_cast<void*>(&Drv_Release_Port);
        case DriverOp::Send_Long:
            return reinterpret_cast<void*>(&Drv_Send_Long);
        case DriverOp::Send_Timed:
            return reinterpret_cast<void*>(&Drv_Send_Timed);
        case DriverOp::Count:
            break;
    }
    return nullptr;
}

// A table whose every pointer is the same stranger, to tell "left as it was".
DriverTable Stranger_Table() {
    DriverTable table;
    // This function's own address is non-null and differs from that of every driver operation, so
    // an entry nobody bound cannot pass for a bound one.
    void* stranger = reinterpret_cast<void*>(&Stranger_Table);
    for (int i = 0; i < kDriverOpCount; ++i) {
        // Writing by byte offset relies on the table being exactly kDriverOpCount pointers in a
        // row, without padding or other members.
        memcpy(reinterpret_cast<char*>(&table) + i * sizeof stranger, &stranger, sizeof stranger);
    }
    return table;
}

// A byte comparison is enough because Stranger_Table fills the table pointer by pointer.
bool Same_Table(const DriverTable& a, const DriverTable& b) { return memcmp(&a, &b, sizeof a) == 0; }

TEST(DriverTable, EveryOperationBoundFromItsOwnAddressAskedByOrdinal) {
    std::vector<int32_t> asked;
    DriverTable table = Stranger_Table();
    DriverOp missing = DriverOp::Count;
    ASSERT_TRUE(Bind_Driver(
        &table,
        [&](DriverOp op) {
            // Recording each request in turn lets the comparison below check order as well as
            // values: an operation asked for twice, skipped or out of turn changes the list.
            asked.push_back(Driver_Op_Ordinal(op));
            return Address_Of(op);
        },
        &missing));
    EXPECT_EQ(missing, DriverOp::Count) << "untouched when nothing lacks";
    // The driver's own ordinals, written out: the list must keep them.
    EXPECT_EQ(asked, (std::vector<int32_t>{1, 2, 4, 5, 6, 7, 8, 9, 14, 15}));
    EXPECT_EQ(table.Drv_Open, &Drv_Open);
    EXPECT_EQ(table.Drv_Close, &Drv_Close);
    EXPECT_EQ(table.Drv_Open_Port, &Drv_Open_Port);
    EXPECT_EQ(table.Drv_Fetch, &Drv_Fetch);
    EXPECT_EQ(table.Drv_Send, &Drv_Send);
    EXPECT_EQ(table.Drv_Poll, &Drv_Poll);
    EXPECT_EQ(table.Drv_Check, &Drv_Check);
    EXPECT_EQ(table.Drv_Release_Port, &Drv_Release_Port);
    EXPECT_EQ(table.Drv_Send_Long, &Drv_Send_Long);
    EXPECT_EQ(table.Drv_Send_Timed, &Drv_Send_Timed);
}

TEST(DriverTable, AnyOperationLackingBindsNothingAndIsNamed) {
    // Each pass withholds one operation, which relies on the enum values running from 0 to
    // kDriverOpCount - 1.
    for (int i = 0; i < kDriverOpCount; ++i) {
        DriverOp lacking = static_cast<DriverOp>(i);
        SCOPED_TRACE(Driver_Op_Name(lacking));
        const DriverTable before = Stranger_Table();
        DriverTable table = before;
        DriverOp missing = DriverOp::Count;
        int asked_after = 0;
        bool bound = Bind_Driver(
            &table,
            [&](DriverOp op) -> void* {
                // With i = 3, requests for operations 0 to 3 are expected, and one for 4 or above
                // counts as asking on.
                if (static_cast<int>(op) > i) {
                    ++asked_after;
                }
                return op == lacking ? nullptr : Address_Of(op);
            },
            &missing);
        EXPECT_FALSE(bound);
        EXPECT_EQ(missing, lacking);
        // Operations before the lacking one did get an address, so binding must hold them back
        // until the last is found.
        EXPECT_TRUE(Same_Table(table, before)) << "half bound";
        EXPECT_EQ(asked_after, 0) << "asked on past the lacking operation";
    }
}

}  // namespace
