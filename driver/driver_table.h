// The ten driver operations as one record of typed pointers, made from the
// one list in driver.h, for whatever binds a driver at run time: the native
// shared build's binder (driver_shared.cpp), the tap and the tap's
// benchmark. plclink.dll needs none: it imports the driver by ordinal
// through its import library.
#pragma once

#include "driver/driver_ops.h"

// The type of a pointer to each operation as driver.h declares it, calling
// convention included: Drv_Open_Fn for Drv_Open.
#define PLCLINK_DRIVER_OP_FN(name, ordinal) typedef decltype(&Drv_##name) Drv_##name##_Fn;
PLCLINK_DRIVER_OPS(PLCLINK_DRIVER_OP_FN)
#undef PLCLINK_DRIVER_OP_FN

// One pointer per operation, named as the operation, so that a call through
// the table reads as the call it makes: `table.Drv_Send(port, request)`.
struct DriverTable {
#define PLCLINK_DRIVER_TABLE_FIELD(name, ordinal) Drv_##name##_Fn Drv_##name;
    PLCLINK_DRIVER_OPS(PLCLINK_DRIVER_TABLE_FIELD)
#undef PLCLINK_DRIVER_TABLE_FIELD
};

// The addresses come from another module as data pointers: each must fit
// one, and the table is nothing but the list's pointers, in its order.
#define PLCLINK_DRIVER_TABLE_LAYOUT(name, ordinal)                                                          \
    static_assert(sizeof(Drv_##name##_Fn) == sizeof(void*), "Drv_" #name " fits a pointer");                \
    static_assert(offsetof(DriverTable, Drv_##name) == static_cast<size_t>(DriverOp::name) * sizeof(void*), \
                  "Drv_" #name " in the list's order");
PLCLINK_DRIVER_OPS(PLCLINK_DRIVER_TABLE_LAYOUT)
#undef PLCLINK_DRIVER_TABLE_LAYOUT
static_assert(sizeof(DriverTable) == kDriverOpCount * sizeof(void*), "one pointer per operation");

// Fills `table` from `lookup`, called as `lookup(DriverOp::Open)` and so on
// in the list's order for the address of each operation in the driver's
// module: by Driver_Op_Ordinal where the loader has ordinals, by
// Driver_Op_Name where it has only names; null when the module lacks it.
// All or nothing, as no call may reach a half-bound driver: at the first
// operation lacking, `table` is left as it was, `*missing` (when given)
// names that operation and the result is false.
template <typename Lookup>
bool Bind_Driver(DriverTable* table, Lookup lookup, DriverOp* missing = nullptr) {
    DriverTable bound;
#define PLCLINK_DRIVER_TABLE_BIND(name, ordinal)                       \
    {                                                                  \
        void* address = lookup(DriverOp::name);                        \
        if (address == nullptr) {                                      \
            if (missing != nullptr) {                                  \
                *missing = DriverOp::name;                             \
            }                                                          \
            return false;                                              \
        }                                                              \
        bound.Drv_##name = reinterpret_cast<Drv_##name##_Fn>(address); \
    }
    PLCLINK_DRIVER_OPS(PLCLINK_DRIVER_TABLE_BIND)
#undef PLCLINK_DRIVER_TABLE_BIND
    *table = bound;
    return true;
}

#ifdef _WIN32
#include <windows.h>

// Binds the driver loaded as `module` as its import library would: by
// ordinal. On failure GetLastError() still tells why the operation lacks.
inline bool Bind_Driver_Module(DriverTable* table, HMODULE module, DriverOp* missing = nullptr) {
    return Bind_Driver(
        table,
        [module](DriverOp op) {
            return reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(Driver_Op_Ordinal(op))));
        },
        missing);
}
#endif
