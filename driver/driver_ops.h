// The ten driver operations as values, made from the one list in driver.h,
// for the code that names, counts or binds them: the simulator, the test
// doubles, the fuzz target, the soak, and the typed table of
// driver/driver_table.h.
#pragma once

#include <stdint.h>

#include "driver/driver.h"

enum class DriverOp : int {
#define PLCLINK_DRIVER_OP_VALUE(name, ordinal) name,
    PLCLINK_DRIVER_OPS(PLCLINK_DRIVER_OP_VALUE)
#undef PLCLINK_DRIVER_OP_VALUE
        Count
};

constexpr int kDriverOpCount = static_cast<int>(DriverOp::Count);

// Every name of the list is an operation declared in driver.h.
#define PLCLINK_DRIVER_OP_DECLARED(name, ordinal) \
    static_assert(sizeof(&Drv_##name) != 0, "Drv_" #name " is declared");
PLCLINK_DRIVER_OPS(PLCLINK_DRIVER_OP_DECLARED)
#undef PLCLINK_DRIVER_OP_DECLARED

// "Drv_Open" for DriverOp::Open.
constexpr const char* Driver_Op_Name(DriverOp op) {
    switch (op) {
#define PLCLINK_DRIVER_OP_NAME(name, ordinal) \
    case DriverOp::name:                      \
        return "Drv_" #name;
        PLCLINK_DRIVER_OPS(PLCLINK_DRIVER_OP_NAME)
#undef PLCLINK_DRIVER_OP_NAME
        case DriverOp::Count:
            break;
    }
    return "?";
}

// The driver's ordinal of an operation, 0 for none.
constexpr int32_t Driver_Op_Ordinal(DriverOp op) {
    switch (op) {
#define PLCLINK_DRIVER_OP_ORDINAL(name, ordinal) \
    case DriverOp::name:                         \
        return ordinal;
        PLCLINK_DRIVER_OPS(PLCLINK_DRIVER_OP_ORDINAL)
#undef PLCLINK_DRIVER_OP_ORDINAL
        case DriverOp::Count:
            break;
    }
    return 0;
}

// The loader binds by these ordinals: each operation has its own, in the
// list's order.
constexpr bool Driver_Ops_In_Ordinal_Order() {
    int32_t last = 0;
    for (int i = 0; i < kDriverOpCount; ++i) {
        int32_t ordinal = Driver_Op_Ordinal(static_cast<DriverOp>(i));
        if (ordinal <= last) {
            return false;
        }
        last = ordinal;
    }
    return true;
}
static_assert(Driver_Ops_In_Ordinal_Order(), "the operations' ordinals are distinct and ascending");
