// The tap's own health, for whatever reports on it (the trace's notes,
// metrics): how much it wrote, the generations it closed and kept, and the
// time it was not tracing, with the cause and the calls that went
// unrecorded meanwhile. A snapshot, taken at once, without the host's calls
// waiting on it. The record is kept stable: fields are added at its end.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace plctap {

// Why the trace is (or last was) not written.
enum OffCause : uint32_t {
    OFF_NONE = 0,         // never off
    OFF_DISK_FULL = 1,    // the disk (or the user's quota) is full
    OFF_HELD = 2,         // another program holds the file (a sharing violation)
    OFF_FOLDER_GONE = 3,  // the trace's folder is not there
    OFF_READ_ONLY = 4,    // the folder or file cannot be written (access denied, a read-only volume)
    OFF_NO_NAME = 5,      // other processes write every name of the set
    OFF_OTHER = 6,        // any other error of the file system
    OFF_CAUSES = 7
};

// "disk full", "held by another program", ...: words for notes and labels.
const char* Off_Cause_Name(OffCause cause);

struct TapHealth {
    uint64_t trace_bytes;       // written to the trace by this process, every file
    uint64_t set_bytes;         // the whole set on disk (every process, every generation) at the last look
    uint64_t budget_bytes;      // what the set may take; 0 for no bound
    uint32_t generations;       // closed files of the set on disk at the last look
    uint32_t generations_made;  // files this process closed (rotated)
    uint32_t tracing;           // 1 while lines are written, 0 else
    uint32_t off_cause;         // OffCause: the spell going on, else the last one
    uint64_t off_us;            // time not tracing for a fault, spells ended and the one going on
    uint32_t off_spells;        // spells of it, the one going on included
    uint32_t reserved;
    uint64_t calls_unrecorded;  // driver calls made while not tracing for a fault
};
static_assert(sizeof(TapHealth) == 64, "TapHealth's layout is kept stable");
static_assert(offsetof(TapHealth, off_us) == 40, "TapHealth's layout is kept stable");

// The health as it is now.
void Get_Health(TapHealth& health);

}  // namespace plctap
