// The figures a process exports for the plant's monitoring: what the host
// got from each entry, per port what went wrong, the round trips, the
// link's state and the tap's own health. Plain data of fixed size, so that
// the set of series is the same whatever the host does.
//
// Series per process: every (entry, result) pair an entry can give, plus
// result="other" per entry for a code outside the table; a fixed set per
// port 1 to 16 plus port="other"; a fixed histogram; a handful of gauges.
// Metrics_Series() is their number; it does not depend on what was counted.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The entries as the model names them (trace/outcome.h, LibraryEntry), in
// its order: where the driver calls cannot tell two entries apart the row
// is the more general one ("sender", "receive", "SetPLCTool/Open_Unite").
enum Metrics_Entry : uint8_t {
    ENTRY_UNITO,
    ENTRY_UNITOL,
    ENTRY_UNITO_TIMEOUT,
    ENTRY_UNITOBIS,
    ENTRY_SENDER,
    ENTRY_UNITI,
    ENTRY_UNITI_2,
    ENTRY_UNITI_TIMEOUT,
    ENTRY_RECEIVE,
    ENTRY_GET_PORT,
    ENTRY_FREE_PORT,
    ENTRY_OPEN,
    ENTRY_CLOSE,
    ENTRY_COUNT
};

// Up to this many codes per entry, and one slot more for any other code.
const size_t METRICS_RESULTS_MAX = 12;
const size_t METRICS_PORTS = 16;    // ports 1 to 16; one slot more for any other
const size_t METRICS_BUCKETS = 14;  // the round trip's histogram, +Inf not counted here

struct Metrics_Entry_Row {
    const char* name;                      // the exported name
    int16_t results[METRICS_RESULTS_MAX];  // the codes it can give
    uint8_t result_count;
};

// The rows, indexed by Metrics_Entry.
extern const Metrics_Entry_Row METRICS_ENTRIES[ENTRY_COUNT];

// Upper bounds of the round-trip buckets, in microseconds and as written.
extern const uint64_t METRICS_BUCKET_US[METRICS_BUCKETS];
extern const char* const METRICS_BUCKET_TEXT[METRICS_BUCKETS];

struct Metrics_Port {
    uint64_t timeouts;         // receives whose wait ran out (103, and 101: the wait ran out, the resend was refused)
    uint64_t late_answers;     // answers that came after the host was done and were thrown away
    uint64_t earlier_answers;  // answers of an earlier request handed to a later receive
};

// Why the tap's trace is, or last was, off: 1 to METRICS_OFF_CAUSES (0 never off).
const size_t METRICS_OFF_CAUSES = 6;
extern const char* const METRICS_OFF_CAUSE_TEXT[METRICS_OFF_CAUSES + 1];

// What the tap says of itself; all zero for the simulator.
struct Metrics_Tap_Health {
    bool present;               // written only when true (the tap)
    bool tracing;               // the trace is being written now
    uint64_t trace_bytes;       // bytes this process wrote to the trace
    uint64_t set_bytes;         // the whole trace set on disk
    uint64_t budget_bytes;      // what the set may take; 0 no bound
    uint64_t generations;       // closed trace files kept
    uint64_t off_us;            // time tracing was off for a fault
    uint64_t off_spells;        // ... in how many spells
    uint32_t off_cause;         // the spell going on, else the last one (METRICS_OFF_CAUSE_TEXT)
    uint64_t calls_unrecorded;  // calls made while tracing was off for a fault
};

struct Metrics_Table {
    uint64_t calls[ENTRY_COUNT][METRICS_RESULTS_MAX + 1];  // the last slot: any other code
    uint64_t unknown_calls;                                // driver calls that fit no library call
    Metrics_Port ports[METRICS_PORTS + 1];                 // index 0: a port outside 1 to 16
    uint64_t resends;                                      // resends attempted (UNITObis(-1)'s counter)
    uint64_t resends_refused;
    uint64_t round_trip_buckets[METRICS_BUCKETS];  // not cumulative; the format adds them up
    uint64_t round_trip_count;
    uint64_t round_trip_us;  // their sum
    bool link_open;
    uint32_t ports_in_use;   // a bit per port 1 to 16 (bit 0 for port 1)
    uint64_t calls_dropped;  // driver calls the writer could not keep up with (not counted)
    uint64_t writes_failed;  // turns whose file could not be replaced (tried again at the next)
    Metrics_Tap_Health tap;
};

// The labels of every series: the host program and the process.
struct Metrics_Labels {
    char program[64];  // the host's file name, only [A-Za-z0-9_.-]; NUL-terminated
    uint32_t pid;
    const char* writer;  // "tap" or "simulator"
    const char* version;
};

// Counts one call of `entry` that gave `result`.
void Metrics_Count(Metrics_Table& table, Metrics_Entry entry, int result);
// A round trip in microseconds.
void Metrics_Round_Trip(Metrics_Table& table, uint64_t us);
// The slot of `port`: 1 to 16 their own, the rest slot 0.
Metrics_Port& Metrics_Port_Of(Metrics_Table& table, int port);

// `text` with every byte outside [A-Za-z0-9_.-] made '_', cut to fit `out`.
void Metrics_Label_Text(char* out, size_t room, const char* text);

// The text format of the whole table, ended by a line feed: `started_s` and
// `written_s` are wall-clock seconds; `running` false for the last write of
// a process that ends cleanly. Returns the length; more than `room` means
// the text did not fit (only `room` bytes were written).
size_t Metrics_Format(char* out, size_t room, const Metrics_Table& table, const Metrics_Labels& labels,
                      uint64_t started_s, uint64_t written_ms, bool running, uint32_t period_s);

// The number of series Metrics_Format writes for any table.
size_t Metrics_Series(bool with_tap);

// A buffer of this size always holds the text.
const size_t METRICS_TEXT_MAX = 64 * 1024;
