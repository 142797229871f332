// The trace's history: each writer's closed files (generations NAME.1,
// NAME.2, ... in the order they were closed) compressed to NAME.N.gz and
// the whole set (every writer, every process) pruned to its budget, oldest
// generation first. A thread of the tap's own does it at low priority,
// never a host's call; each second it also tries to bring back a trace that
// stopped for a fault. A compression is written to a name of its own
// (NAME.N.gz.PID.tmp) and renamed when whole, so a process that ends
// meanwhile leaves no half file under the generation's name.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

namespace plctap {

// At the first call: the set's name (the trace as given, writer 1) and its
// budget in bytes (0: no bound). Starts the thread.
void Start_History(const wchar_t* base, uint64_t budget);

// `path.N` into `out` with N past every generation of `path` there.
bool Next_Generation_Name(const wchar_t* path, wchar_t* out, size_t room);

// A generation was closed: the thread compresses it now rather than in a second.
void Generation_Closed();

// The set as last looked at: its bytes, its closed generations, its budget.
void History_Figures(uint64_t& set_bytes, uint32_t& generations, uint64_t& budget);

// Appends one whole line to the set's file of untraced processes
// (NAME.untraced.EXT beside it), safely beside other processes doing so.
// The file stays open for the next line until one is `last`.
void Append_Mark(const wchar_t* base, const char* text, size_t n, bool last);

}  // namespace plctap

namespace plctap {

// What the set holds on disk, for the thread and the check.
struct SetFigures {
    uint64_t bytes;             // every file of the set
    uint32_t generations;       // closed files
    uint32_t files;             // every file
    uint64_t plain_bytes;       // files not compressed (the ones written, generations not yet compressed)
    uint64_t compressed_bytes;  // NAME.N.gz
    uint64_t compressed_from;   // ... what they held before (their gzip trailers)
    uint64_t first_wall;        // UTC FILETIME: the oldest file's creation (or write), 0 when none
    uint64_t last_wall;         // ... the newest file's last write
};

// Looks at the set named `base` (writer 1's name) as it is now.
void Look_At_Set(const wchar_t* base, SetFigures& figures);

// The compression of the traces (bytes before per byte after), for a set
// that has no compressed generation yet: 13 to 18 measured, 12 assumed.
const uint64_t TYPICAL_RATIO = 12;

}  // namespace plctap
