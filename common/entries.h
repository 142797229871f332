// The 17 exported names of plclink.dll, each with its ordinal and its C type,
// in one list. plcmsg's table of entries, its loader, the Windows integration
// test and the check of the built DLL's export table are all made from it, so
// that an entry cannot be bound to the wrong ordinal or to the pointer of
// another entry of the same type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "plclink.h"

// ENTRY(name, ordinal, body, result, (parameters)), where `body` is the
// function the export stands for: HPFS_Req2 is a second name of HPFS_Req. In
// ordinal order, one per line: the build makes plclink.def and the native
// library's exports from these lines (cmake/lists.cmake), and
// scripts/check-dll-tables.sh and scripts/check-copies.py read them as they
// stand.
#define PLCLINK_ENTRIES(ENTRY)                                                                 \
    ENTRY(Get_Ident, 1, Get_Ident, int16_t, (void))                                            \
    ENTRY(Open_Unite, 2, Open_Unite, int16_t, (void))                                          \
    ENTRY(Close_Unite, 3, Close_Unite, int16_t, (void))                                        \
    ENTRY(Get_Port, 4, Get_Port, int16_t, (int16_t*))                                          \
    ENTRY(Free_Port, 5, Free_Port, int16_t, (int16_t))                                         \
    ENTRY(UNITO, 6, UNITO, int16_t, (int16_t, const MessageRecord*))                           \
    ENTRY(UNITI, 7, UNITI, int16_t, (int16_t, MessageRecord*))                                 \
    ENTRY(HPFS_Req, 8, HPFS_Req, int32_t, (int32_t))                                           \
    ENTRY(HPFS_Req2, 9, HPFS_Req, int32_t, (int32_t))                                          \
    ENTRY(HPFS_Req3, 10, HPFS_Req3, int32_t, (int32_t, int32_t))                               \
    ENTRY(UNITObis, 11, UNITObis, int16_t, (int16_t))                                          \
    ENTRY(SetPLCTool, 12, SetPLCTool, int16_t, (char*))                                        \
    ENTRY(ShutDownPCNC, 13, ShutDownPCNC, int32_t, (void))                                     \
    ENTRY(UNITI_2, 14, UNITI_2, int16_t, (int16_t, MessageRecord*, int32_t))                   \
    ENTRY(UNITI_TIMEOUT, 15, UNITI_TIMEOUT, int16_t, (int16_t, MessageRecord*, uint32_t))      \
    ENTRY(UNITO_TIMEOUT, 16, UNITO_TIMEOUT, int16_t, (int16_t, const MessageRecord*, int32_t)) \
    ENTRY(UNITOL, 17, UNITOL, int16_t, (int16_t, const MessageRecord*))

namespace plclink_entries {

// ordinal::UNITO is 6.
namespace ordinal {
#define PLCLINK_ENTRY_ORDINAL(name, number, body, result, parameters) constexpr int name = number;
PLCLINK_ENTRIES(PLCLINK_ENTRY_ORDINAL)
#undef PLCLINK_ENTRY_ORDINAL
}  // namespace ordinal

// type::UNITO is the type of a pointer to UNITO.
namespace type {
#define PLCLINK_ENTRY_TYPE(name, number, body, result, parameters) using name = result(PLCLINK_CALL*) parameters;
PLCLINK_ENTRIES(PLCLINK_ENTRY_TYPE)
#undef PLCLINK_ENTRY_TYPE
}  // namespace type

// The header declares every entry as the list says: a changed parameter,
// result or calling convention on either side stops the build here.
#define PLCLINK_ENTRY_CHECK(name, number, body, result, parameters)   \
    static_assert(std::is_same<decltype(&::name), type::name>::value, \
                  #name " is declared in plclink.h as the entry list says");
PLCLINK_ENTRIES(PLCLINK_ENTRY_CHECK)
#undef PLCLINK_ENTRY_CHECK

struct Name {
    const char* name;
    int ordinal;
};

#define PLCLINK_ENTRY_NAME(name, number, body, result, parameters) {#name, number},
constexpr Name names[] = {PLCLINK_ENTRIES(PLCLINK_ENTRY_NAME)};
#undef PLCLINK_ENTRY_NAME

constexpr size_t count = sizeof names / sizeof names[0];

// Ordinals run from 1 without gaps, in the order of the list.
constexpr bool Ordinals_In_Order() {
    for (size_t i = 0; i < count; ++i) {
        if (names[i].ordinal != static_cast<int>(i) + 1) {
            return false;
        }
    }
    return true;
}
static_assert(Ordinals_In_Order(), "the entry list runs from ordinal 1 without gaps");

// A pointer to every entry, each in a field of its own name and type.
struct Table {
#define PLCLINK_ENTRY_FIELD(name, number, body, result, parameters) type::name name;
    PLCLINK_ENTRIES(PLCLINK_ENTRY_FIELD)
#undef PLCLINK_ENTRY_FIELD
};

// The entries of the library linked into this program.
inline Table Linked() {
    Table table;
#define PLCLINK_ENTRY_LINK(name, number, body, result, parameters) table.name = &::body;
    PLCLINK_ENTRIES(PLCLINK_ENTRY_LINK)
#undef PLCLINK_ENTRY_LINK
    return table;
}

// Fills `table` from `find(name, ordinal)`, which returns the address of an
// entry or null (GetProcAddress, say); returns the name of the first entry
// not found, or null when all were.
template <typename Find>
const char* Resolve(Table& table, Find find) {
#define PLCLINK_ENTRY_RESOLVE(name, number, body, result, parameters)                        \
    table.name = reinterpret_cast<type::name>(reinterpret_cast<void*>(find(#name, number))); \
    if (table.name == nullptr) {                                                             \
        return #name;                                                                        \
    }
    PLCLINK_ENTRIES(PLCLINK_ENTRY_RESOLVE)
#undef PLCLINK_ENTRY_RESOLVE
    return nullptr;
}

}  // namespace plclink_entries
