// The ten driver operations as values, for the code on the other side of the
// driver boundary: the simulator, the test doubles, the fuzz target and a tap
// name and count calls by these, made from the one list in driver.h.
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
