// Setup shared by the benchmark programs: the link opened on the bench
// driver, the ports, and the host's records.
#ifndef PLCLINK_BENCH_COMMON_H
#define PLCLINK_BENCH_COMMON_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "plclink.h"

// The HSL driver takes the longest path through the library: its wait reads
// the clock when the first poll is not ready, and a failed wait resends.
static const char bench_tool_text[] = "HSL bench";

struct BenchRecords {
    MessageRecord short_request;
    MessageRecord long_request;
    MessageRecord answer;
};

inline void Fill_Records(BenchRecords* r) {
    memset(r, 0, sizeof *r);
    r->short_request.length = PLCLINK_SHORT_DATA;
    r->long_request.length = PLCLINK_LONG_DATA;
    for (int i = 0; i < PLCLINK_LONG_DATA; ++i) {
        r->short_request.data[i % PLCLINK_SHORT_DATA] = static_cast<uint8_t>(i);
        r->long_request.data[i] = static_cast<uint8_t>(i * 7);
    }
    r->answer.capacity = PLCLINK_SHORT_DATA + 2;
}

// Opens the link and takes `count` ports; ports[i] is the i-th port given.
inline bool Open_Bench_Link(int16_t* ports, int count) {
    char tool[sizeof bench_tool_text];
    memcpy(tool, bench_tool_text, sizeof tool);
    if (SetPLCTool(tool) != PLCLINK_OK) {
        fprintf(stderr, "bench: SetPLCTool failed\n");
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (Get_Port(&ports[i]) != PLCLINK_OK) {
            fprintf(stderr, "bench: Get_Port failed\n");
            return false;
        }
    }
    return true;
}

#endif
