/*
 * Sorts single events into counters of fixed size: a call's result, a round trip or a port number
 * is matched against constant tables, and what fits none of them still goes to a shared slot or a
 * total. The rows and bounds are found by position, so their order must stay in step with the enum
 * and the array sizes in the header.
 */
#include "metrics/table.h"

#include <string.h>

#define METRICS_RECEIVE_CODES 0, 6, 101, 102, 103, 104, 146

// The codes each can give once the driver was called: the library's own
// refusals before any driver call (107, 3 outstanding) leave no trace.
const Metrics_Entry_Row METRICS_ENTRIES[ENTRY_COUNT] = {
    {"UNITO", {0, 6}, 2},
    {"UNITOL", {0, 6}, 2},
    {"UNITO_TIMEOUT", {0, 6}, 2},
    {"UNITObis", {0, 6, 105}, 3},
    {"sender", {1, 2, 105}, 3},
    {"UNITI", {METRICS_RECEIVE_CODES}, 7},
    {"UNITI_2", {METRICS_RECEIVE_CODES}, 7},
    {"UNITI_TIMEOUT", {METRICS_RECEIVE_CODES}, 7},
    {"receive", {METRICS_RECEIVE_CODES}, 7},
    {"Get_Port", {0, 3}, 2},
    {"Free_Port", {0, 1}, 2},
    {"SetPLCTool/Open_Unite", {0, -1}, 2},
    {"Close_Unite/ShutDownPCNC", {0}, 1},
};

const char* const METRICS_OFF_CAUSE_TEXT[METRICS_OFF_CAUSES + 1] = {
    "", "disk_full", "held", "folder_gone", "read_only", "no_name", "other",
};

// From a millisecond to ten seconds: the HSL wait polls every 5 ms, a plain
// driver answers within one, and waits run to 30 s.
const uint64_t METRICS_BUCKET_US[METRICS_BUCKETS] = {
    1000, 2500, 5000, 10000, 25000, 50000, 100000, 250000, 500000, 1000000, 2500000, 5000000, 10000000, 30000000,
};
const char* const METRICS_BUCKET_TEXT[METRICS_BUCKETS] = {
    "0.001", "0.0025", "0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1", "2.5", "5", "10", "30",
};

void Metrics_Count(Metrics_Table& table, Metrics_Entry entry, int result) {
    if (entry >= ENTRY_COUNT) {
        return;
    }
    const Metrics_Entry_Row& row = METRICS_ENTRIES[entry];
    size_t slot = METRICS_RESULTS_MAX;
    // Only result_count cells are compared, because the unused ones are zero: a 0 from the sender
    // row (1, 2, 105) would otherwise match an empty cell instead of going to slot 12.
    for (size_t i = 0; i < row.result_count; ++i) {
        if (row.results[i] == result) {
            slot = i;
            break;
        }
    }
    ++table.calls[entry][slot];
}

void Metrics_Round_Trip(Metrics_Table& table, uint64_t us) {
    // Only the first bound that holds the time is raised: 2500 us goes to the second bucket, 2501
    // to the third, and anything over 30 s to none, though count and sum below still take it.
    for (size_t i = 0; i < METRICS_BUCKETS; ++i) {
        if (us <= METRICS_BUCKET_US[i]) {
            ++table.round_trip_buckets[i];
            break;
        }
    }
    ++table.round_trip_count;
    table.round_trip_us += us;
}

Metrics_Port& Metrics_Port_Of(Metrics_Table& table, int port) {
    return table.ports[port >= 1 && port <= static_cast<int>(METRICS_PORTS) ? port : 0];
}

void Metrics_Label_Text(char* out, size_t room, const char* text) {
    if (room == 0) {
        return;
    }
    size_t n = 0;
    // Keeping n + 1 below room leaves a byte for the terminator: with room 4, "abcdef" becomes
    // "abc".
    for (; text != nullptr && text[n] != '\0' && n + 1 < room; ++n) {
        char c = text[n];
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '.' || c == '-';
        out[n] = plain ? c : '_';
    }
    out[n] = '\0';
}
