// The result codes of plclink and what they mean, once. plcmsg prints its
// meanings from here; a test checks the constants and their comments in
// plclink.h, the tables of README.md and docs/index.md, and the Result table
// of every entry's page in docs/ against it.
#pragma once

#include <cstring>

#include "plclink.h"

namespace plclink_results {

// One row per constant of plclink.h: its number, and its meaning as the
// header, README.md and docs/index.md give it.
// RESULT(constant, number, meaning)
#define PLCLINK_RESULT_CODES(RESULT)                                                                                      \
    RESULT(PLCLINK_OK, 0, "success")                                                                                      \
    RESULT(PLCLINK_OPEN_FAILED, -1,                                                                                       \
           "the driver refused to open, or a network tool text lacks a complete address (or the tool is NULL)")           \
    RESULT(PLCLINK_TOO_LONG, 1, "the request is longer than the port's buffer (128 bytes short, 1024 long)")              \
    RESULT(PLCLINK_RELEASE_REFUSED, 1, "the driver refused to release the port")                                          \
    RESULT(PLCLINK_NOT_OPEN, 2, "the link is not open")                                                                   \
    RESULT(PLCLINK_EMPTY_REQUEST, 2, "the request is empty")                                                              \
    RESULT(PLCLINK_NO_PORT, 3, "the driver gave no port (or one outside 1 to 16, or the pointer is NULL)")                \
    RESULT(PLCLINK_OUTSTANDING, 3, "the port still has an outstanding request")                                           \
    RESULT(                                                                                                               \
        PLCLINK_DRIVER_REFUSED, 6,                                                                                        \
        "the driver refused the request, the resend or the fetch of the answer (or reported more than 128 answer bytes)") \
    RESULT(PLCLINK_RESEND_REFUSED, 101, "the HSL resend after a failed wait was refused")                                 \
    RESULT(PLCLINK_REFETCH_FAILED, 102,                                                                                   \
           "the answer did not fit the record and the wait or fetch for another one failed")                              \
    RESULT(PLCLINK_NO_ANSWER, 103, "no answer within the wait")                                                           \
    RESULT(PLCLINK_DOES_NOT_FIT, 104, "the answer does not fit the host's record")                                        \
    RESULT(PLCLINK_PORT_BUSY, 105, "the driver reports that the port cannot take a new request")                          \
    RESULT(PLCLINK_BAD_PORT, 107, "the port number is outside 1 to 16")                                                   \
    RESULT(PLCLINK_ANSWER_FF, 146, "the answer begins with the byte 0xFF; the record is filled as for 0")

struct Code {
    int code;
    const char* constant;
    const char* meaning;
};

#define PLCLINK_RESULT_ROW(constant, number, meaning) {number, #constant, meaning},
constexpr Code codes[] = {PLCLINK_RESULT_CODES(PLCLINK_RESULT_ROW)};
#undef PLCLINK_RESULT_ROW

// The header gives every constant the number of the table.
#define PLCLINK_RESULT_CHECK(constant, number, meaning) \
    static_assert(constant == number, #constant " in plclink.h has the number of the result-code table");
PLCLINK_RESULT_CODES(PLCLINK_RESULT_CHECK)
#undef PLCLINK_RESULT_CHECK

// What a constant means for the entries that give it: the first words of the
// code's row on each entry's page, and what plcmsg prints. An entry gives a
// code under one constant only, so entry and code find one row.
struct Meaning {
    int code;
    const char* constant;
    const char* entries[12];  // exported names; the unused rest is null
    const char* meaning;
};

#define PLCLINK_SENDERS "UNITO", "UNITO_TIMEOUT", "UNITOL"
#define PLCLINK_RECEIVERS "UNITI", "UNITI_2", "UNITI_TIMEOUT"
#define PLCLINK_CONSTANT(constant) constant, #constant

constexpr Meaning meanings[] = {
    {PLCLINK_CONSTANT(PLCLINK_OK), {"SetPLCTool"}, "the driver is open; the link is open"},
    {PLCLINK_CONSTANT(PLCLINK_OK), {"Open_Unite"}, "the link is open (also when it already was, or had an owner)"},
    {PLCLINK_CONSTANT(PLCLINK_OK), {"Close_Unite"}, "always, whatever the driver answers"},
    {PLCLINK_CONSTANT(PLCLINK_OK), {"Get_Port"}, "the port is open and idle"},
    {PLCLINK_CONSTANT(PLCLINK_OK), {"Free_Port"}, "released"},
    {PLCLINK_CONSTANT(PLCLINK_OK), {PLCLINK_SENDERS}, "sent"},
    {PLCLINK_CONSTANT(PLCLINK_OK), {"UNITObis"}, "sent again"},
    {PLCLINK_CONSTANT(PLCLINK_OK), {PLCLINK_RECEIVERS}, "the answer stands in the record"},
    {PLCLINK_CONSTANT(PLCLINK_OPEN_FAILED),
     {"SetPLCTool"},
     "the driver refused to open, or the network tool text lacks a complete address"},
    {PLCLINK_CONSTANT(PLCLINK_OPEN_FAILED), {"Open_Unite"}, "the driver refused to open"},
    {PLCLINK_CONSTANT(PLCLINK_TOO_LONG), {"UNITO", "UNITO_TIMEOUT"}, "the request is longer than 128 bytes"},
    {PLCLINK_CONSTANT(PLCLINK_TOO_LONG), {"UNITOL"}, "the request is longer than 1024 bytes"},
    {PLCLINK_CONSTANT(PLCLINK_RELEASE_REFUSED), {"Free_Port"}, "the driver refused to release the port"},
    {PLCLINK_CONSTANT(PLCLINK_NOT_OPEN), {"Get_Port", "Free_Port"}, "the link is not open"},
    {PLCLINK_CONSTANT(PLCLINK_EMPTY_REQUEST), {"UNITO"}, "the request is empty"},
    {PLCLINK_CONSTANT(PLCLINK_NO_PORT), {"Get_Port"}, "the driver gave no port"},
    {PLCLINK_CONSTANT(PLCLINK_OUTSTANDING),
     {PLCLINK_SENDERS, "UNITObis"},
     "the port still has an outstanding request"},
    {PLCLINK_CONSTANT(PLCLINK_DRIVER_REFUSED), {PLCLINK_SENDERS}, "the driver refused the request"},
    {PLCLINK_CONSTANT(PLCLINK_DRIVER_REFUSED),
     {"UNITI", "UNITI_TIMEOUT"},
     "the driver refused the fetch of the answer (or reported more than 128 bytes)"},
    {PLCLINK_CONSTANT(PLCLINK_DRIVER_REFUSED),
     {"UNITI_2"},
     "the driver refused the fetch of the answer, or the second fetch (or reported more than 128 bytes)"},
    {PLCLINK_CONSTANT(PLCLINK_DRIVER_REFUSED), {"UNITObis"}, "the driver refused the resend"},
    {PLCLINK_CONSTANT(PLCLINK_RESEND_REFUSED), {PLCLINK_RECEIVERS}, "the HSL resend after a failed wait was refused"},
    {PLCLINK_CONSTANT(PLCLINK_REFETCH_FAILED),
     {PLCLINK_RECEIVERS},
     "the answer did not fit the record and the wait or fetch for another one failed"},
    {PLCLINK_CONSTANT(PLCLINK_NO_ANSWER), {PLCLINK_RECEIVERS}, "no answer within the wait"},
    {PLCLINK_CONSTANT(PLCLINK_DOES_NOT_FIT), {PLCLINK_RECEIVERS}, "the answer does not fit the host's record"},
    {PLCLINK_CONSTANT(PLCLINK_PORT_BUSY),
     {"UNITO", "UNITOL", "UNITObis"},
     "the driver reports that the port cannot take a new request"},
    {PLCLINK_CONSTANT(PLCLINK_BAD_PORT),
     {PLCLINK_SENDERS, PLCLINK_RECEIVERS, "UNITObis"},
     "the port number is outside 1 to 16"},
    {PLCLINK_CONSTANT(PLCLINK_ANSWER_FF), {PLCLINK_RECEIVERS}, "the answer begins with the byte 0xFF"},
};

#undef PLCLINK_SENDERS
#undef PLCLINK_RECEIVERS
#undef PLCLINK_CONSTANT

// UNITObis passes a refused resend's own result through, whatever number it is.
constexpr const char* resend_entry = "UNITObis";
constexpr const char* resend_result = "the driver's own result of the resend";

constexpr const char* unknown_result = "a result this entry is not known to give";

// An entry is one of the row's names, the whole name.
inline bool Gives(const Meaning& row, const char* entry) {
    for (const char* name : row.entries) {
        if (name != nullptr && strcmp(name, entry) == 0) {
            return true;
        }
    }
    return false;
}

// What `code` means when `entry` returns it.
inline const char* Meaning_Of(const char* entry, int code) {
    for (const Meaning& row : meanings) {
        if (row.code == code && Gives(row, entry)) {
            return row.meaning;
        }
    }
    return strcmp(entry, resend_entry) == 0 ? resend_result : unknown_result;
}

}  // namespace plclink_results
