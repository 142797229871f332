/*
 * Collects the driver calls of the host's threads and turns them into figures and a text file.
 * Metrics_Call packs a call into the buffer being filled; a turn swaps the two buffers, replays
 * the full one through the outcome builder, whose results Count adds to the table, and writes the
 * file when it is due. The buffer lock covers the filling side, the swap and the drop count, while
 * the model lock keeps the threaded start, turns and end apart. Begin comes before the first turn,
 * and End destroys the builder, so no turn may follow it.
 */
#include "metrics/writer.h"

#include <atomic>
#include <new>
#include <string.h>

#include "metrics/count.h"
#include "metrics/os.h"
#include "trace/grammar.h"
#include "trace/session.h"
#include "trace/write.h"

namespace {

// A driver call as buffered: fixed fields, then its bytes.
struct Buffered {
    uint64_t elapsed_us;
    uint64_t repeat;
    uint64_t span_us;
    int64_t thread;
    int32_t port, result, opened_port;
    uint32_t count;
    uint16_t data_size;
    uint8_t op;
    uint8_t flags;
};
// The fields add up to 52 bytes, padded to 56 by their 8-byte alignment. The data follows
// directly, so a call with 10 bytes of it spans 66, rounded up to 72.
static_assert(sizeof(Buffered) == 56, "the buffered call's layout");

const uint8_t HAS_OPENED_PORT = 1, HAS_DATA = 2, NULL_BUFFER = 4, HSL_NAME = 8;

// Two buffers: the host's threads fill one while the writer counts the other.
// At 100 bytes a call and a turn of 250 ms this holds 10 000 calls a second.
const size_t BUFFER_SIZE = 1u << 20;
alignas(8) unsigned char buffers[2][BUFFER_SIZE];
size_t used[2];
unsigned filling = 0;
uint64_t dropped = 0;  // under the buffer lock

std::atomic<bool> on{false};
std::atomic<bool> stopping{false};
bool threaded = false;

Metrics_Setup setup;
Metrics_Labels labels;
Metrics_Table table;
void (*tap_source)(Metrics_Tap_Health&) = nullptr;
char file_name[256];
char path[METRICS_FOLDER_SIZE + 256];
uint64_t started_s = 0;
uint64_t next_write_ms = 0;
bool failing = false;
uint32_t last_error = 0;
char text[METRICS_TEXT_MAX];
int64_t line = 0;

trace::OutcomeBuilder* builder = nullptr;
alignas(trace::OutcomeBuilder) unsigned char builder_room[sizeof(trace::OutcomeBuilder)];

const char ENDED_MARK[] = "# plclink: ended cleanly\n";

size_t Round8(size_t n) { return (n + 7u) & ~static_cast<size_t>(7u); }

// Matches all capitals or all small letters, so "Hsl" does not count. The name is read by its
// length and needs no terminator; one under three characters never enters the loop.
bool Has_Hsl(const char* name, size_t n) {
    for (size_t i = 0; i + 3 <= n; ++i) {
        if ((name[i] == 'H' && name[i + 1] == 'S' && name[i + 2] == 'L') ||
            (name[i] == 'h' && name[i + 1] == 's' && name[i + 2] == 'l')) {
            return true;
        }
    }
    return false;
}

bool Port_Less(DriverOp op) { return op == DriverOp::Open || op == DriverOp::Close || op == DriverOp::Open_Port; }

// The call as the trace's reader would have read it from its line.
void To_Call(const Buffered& b, const unsigned char* data, trace::Call& c) {
    DriverOp op = static_cast<DriverOp>(b.op);
    c.line = static_cast<int>(++line);
    c.run = 0;
    c.time_ms = static_cast<double>(b.elapsed_us) / 1000.0;
    c.time_us = b.elapsed_us;
    c.thread = b.thread;
    c.driver_op = op;
    c.port = Port_Less(op) ? -1 : b.port;
    c.result = b.result;
    c.opened_port = (b.flags & HAS_OPENED_PORT) != 0 ? b.opened_port : -1;
    c.has_data = (b.flags & HAS_DATA) != 0;
    c.count = c.has_data ? b.count : 0;
    c.data.assign(data, data + b.data_size);
    c.null_buffer = (b.flags & NULL_BUFFER) != 0;
    c.name = (b.flags & HSL_NAME) != 0 ? "HSL" : "";
    c.repeat = static_cast<long long>(b.repeat);
    c.span_us = b.span_us;
    c.span_ms = static_cast<double>(b.span_us) / 1000.0;
}

void Count(const trace::HostOutcome& outcome, const trace::OutcomeBytes&) { Metrics_Count_Outcome(table, outcome); }

void Start_Model() { builder = new (builder_room) trace::OutcomeBuilder(Count); }

// What the host's threads buffered since the last turn, into the model.
void Drain(bool wait_for_lock) {
    // At the process's end a thread may have been stopped inside the buffer lock. Waiting would
    // then hang the exit, so the calls still buffered go uncounted instead.
    if (wait_for_lock) {
        Os_Buffer_Lock();
    } else if (!Os_Buffer_Try_Lock()) {
        return;
    }
    unsigned full = filling;
    // The buffer handed over here is empty, since the drain before set its `used` to 0. After the
    // unlock the full one can be read without the lock.
    filling = 1 - filling;
    // A running total, so it is assigned; adding it would count the same drops again each turn.
    table.calls_dropped = dropped;
    Os_Buffer_Unlock();
    // Not at the process's end: the tap's view takes its locks, which a
    // thread stopped there may hold; the last turn's view stands then.
    if (tap_source != nullptr && wait_for_lock) {
        tap_source(table.tap);
        table.tap.present = true;
    }
    trace::Call c;
    for (size_t at = 0; at < used[full];) {
        Buffered b;
        memcpy(&b, buffers[full] + at, sizeof b);
        To_Call(b, buffers[full] + at + sizeof b, c);
        builder->Add(c);
        at += Round8(sizeof b + b.data_size);
    }
    used[full] = 0;
}

void Write(uint64_t wall_ms, bool running) {
    // The mark goes first because Remove_Ended judges a file by its opening bytes.
    size_t head = running ? 0 : sizeof ENDED_MARK - 1;
    if (!running) {
        memcpy(text, ENDED_MARK, head);
    }
    size_t n = head + Metrics_Format(text + head, sizeof text - head, table, labels, started_s, wall_ms, running,
                                     setup.period_s);
    if (n > sizeof text) {
        return;  // cannot happen: the series are fixed (a test holds the bound)
    }
    uint32_t error = 0;
    Os_Replace_Result result = Os_Replace(setup.folder, file_name, text, n, running, error);
    last_error = error;
    failing = result != OS_REPLACED;
    if (failing) {
        // Raised after the text was made, so a failure shows in the next file that gets through.
        ++table.writes_failed;
    }
}

// Ended files of earlier processes: their figures were scraped or never will be.
void Remove_Ended() {
    static char names[64][256];
    size_t count = Os_List(setup.folder, "plclink-", ".prom", names, 64);
    for (size_t i = 0; i < count; ++i) {
        char head[sizeof ENDED_MARK];
        Os_Read_Head(setup.folder, names[i], head, sizeof head);
        if (strcmp(head, ENDED_MARK) == 0) {
            Os_Remove(setup.folder, names[i]);
        }
    }
}

void Put(char* out, size_t room, size_t& n, const char* s) {
    for (; *s != '\0' && n + 1 < room; ++s) {
        out[n++] = *s;
    }
    out[n] = '\0';
}

bool Begin(const Metrics_Setup& given, uint64_t now_ms, uint64_t wall_ms) {
    if (on.load() || given.folder[0] == '\0') {
        return false;
    }
    setup = given;
    if (setup.period_s == 0) {
        setup.period_s = METRICS_PERIOD_DEFAULT_S;
    }
    memset(&table, 0, sizeof table);
    used[0] = used[1] = 0;
    filling = 0;
    dropped = 0;
    line = 0;
    failing = false;
    last_error = 0;
    stopping.store(false);
    char program[64];
    Os_Program(program, sizeof program);
    Metrics_Label_Text(labels.program, sizeof labels.program, program);
    labels.pid = Os_Pid();
    labels.writer = setup.writer != nullptr ? setup.writer : "";
    labels.version = setup.version != nullptr ? setup.version : "";
    size_t n = 0;
    file_name[0] = '\0';
    Put(file_name, sizeof file_name, n, "plclink-");
    Put(file_name, sizeof file_name, n, labels.program);
    Put(file_name, sizeof file_name, n, "-");
    char pid[12];
    size_t d = sizeof pid - 1;
    pid[d] = '\0';
    uint32_t v = labels.pid;
    // Digits go in from the back: 307 puts 7, 0 and 3 at places 10, 9 and 8. The do-while gives 0
    // its one digit, and the ten digits of the largest uint32_t fit.
    do {
        pid[--d] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    Put(file_name, sizeof file_name, n, pid + d);
    Put(file_name, sizeof file_name, n, ".prom");
    n = 0;
    path[0] = '\0';
    Put(path, sizeof path, n, setup.folder);
    Put(path, sizeof path, n, "/");
    Put(path, sizeof path, n, file_name);
    started_s = wall_ms / 1000u;
    Start_Model();
    Remove_Ended();
    // The first file at once: the machine shows up before its first period ends.
    Write(wall_ms, true);
    next_write_ms = now_ms + setup.period_s * 1000ull;
    // Set last: from here on Metrics_Call fills the buffers, which must have been reset by then.
    on.store(true);
    return true;
}

void Turn(uint64_t now_ms, uint64_t wall_ms) {
    Drain(true);
    if (failing || now_ms >= next_write_ms) {
        if (now_ms >= next_write_ms) {
            // Counted from now, not from the missed due time, so a late turn causes no burst: with
            // a period of 5 s, due at 5000 and run at 5100, the next is due at 10100.
            next_write_ms = now_ms + setup.period_s * 1000ull;
        }
        Write(wall_ms, true);
    }
}

void Loop() {
    while (!stopping.load()) {
        Os_Wait(METRICS_TURN_MS);
        if (stopping.load()) {
            break;
        }
        Os_Model_Lock();
        Turn(Os_Now_Ms(), Os_Wall_Ms());
        Os_Model_Unlock();
    }
}

void End(uint64_t wall_ms, bool wait_for_lock) {
    Drain(wait_for_lock);
    // Settles the exchanges still open, so it needs the last calls in and must come before the
    // write that shows the figures.
    builder->Finish();
    Write(wall_ms, false);
    builder->~OutcomeBuilder();
    builder = nullptr;
}

}  // namespace

bool Metrics_Parse_Period(const char* s, uint32_t& period_s) {
    uint64_t whole = 0;
    size_t i = 0;
    for (; s[i] >= '0' && s[i] <= '9'; ++i) {
        whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
        // Checked at each digit, so `whole` never passes 36009 and cannot wrap, however long the
        // text.
        if (whole > METRICS_PERIOD_MAX_S) {
            return false;
        }
    }
    if (i == 0) {
        return false;
    }
    // The fraction is read past and dropped, and may be empty: "5." gives 5, while ".5" was
    // refused above for want of a whole part.
    if (s[i] == '.') {
        for (++i; s[i] >= '0' && s[i] <= '9'; ++i) {
        }
    }
    if (s[i] != '\0') {
        return false;
    }
    period_s = whole < 1 ? 1 : static_cast<uint32_t>(whole);
    return true;
}

bool Metrics_Start(const Metrics_Setup& given) {
    Os_Model_Lock();
    bool begun = Begin(given, Os_Now_Ms(), Os_Wall_Ms());
    Os_Model_Unlock();
    if (!begun) {
        return false;
    }
    threaded = Os_Start_Thread(Loop);
    // Begin has already turned the writer on; turning it off makes Metrics_Call return at once and
    // lets a later start through.
    if (!threaded) {
        on.store(false);
        Os_Replace_End();
    }
    return threaded;
}

bool Metrics_On() { return on.load(std::memory_order_relaxed); }

void Metrics_Call(const trace::CallLine& call, int64_t thread) {
    if (!on.load(std::memory_order_relaxed)) {
        return;
    }
    Buffered b;
    b.elapsed_us = call.stamp.elapsed_us;
    b.repeat = call.repeat;
    b.span_us = call.span_us;
    b.thread = thread;
    b.port = call.port;
    b.result = call.result;
    b.opened_port = call.opened_port;
    b.count = call.count;
    b.op = static_cast<uint8_t>(call.op);
    b.flags = 0;
    b.data_size = 0;
    if (call.has_opened_port) {
        b.flags |= HAS_OPENED_PORT;
    }
    bool addressed = call.op == DriverOp::Open_Port || call.op == DriverOp::Fetch;
    if ((addressed && call.address == nullptr) || call.answer_null ||
        (Trace_Is_Send(call.op) && call.data == nullptr)) {
        b.flags |= NULL_BUFFER;
    }
    if (call.data != nullptr) {
        b.flags |= HAS_DATA;
        // `count` stays the real one while the stored bytes stop at the operation's room: 300
        // bytes with room for 256 would keep count 300 and data_size 256.
        uint32_t room = Trace_Room(call.op);
        b.data_size = static_cast<uint16_t>(call.count < room ? call.count : room);
    }
    if (call.op == DriverOp::Open && call.name != nullptr && Has_Hsl(call.name, call.name_length)) {
        b.flags |= HSL_NAME;
    }
    // The packing is done before the lock, which then covers little more than the copy.
    size_t size = Round8(sizeof b + b.data_size);
    Os_Buffer_Lock();
    unsigned f = filling;
    // A call that does not fit is dropped whole, so Drain never meets a cut record.
    if (used[f] + size > BUFFER_SIZE) {
        ++dropped;
    } else {
        memcpy(buffers[f] + used[f], &b, sizeof b);
        if (b.data_size > 0) {
            memcpy(buffers[f] + used[f] + sizeof b, call.data, b.data_size);
        }
        used[f] += size;
    }
    Os_Buffer_Unlock();
}

void Metrics_Tap_Source(void (*get)(Metrics_Tap_Health& health)) { tap_source = get; }

void Metrics_Stop(bool process_exits) {
    // The exchange lets one of two stops through, so End runs at most once per start.
    if (!on.exchange(false)) {
        return;
    }
    // Set before the wake, or the loop could wake, see no stop and wait another turn.
    stopping.store(true);
    Os_Wake();
    Os_Join_Thread(process_exits ? 0 : 2000);
    // A writer stopped holding the model is left as it is: the file then
    // goes stale, which is what a process that ended uncleanly shows.
    if (Os_Model_Try_Lock()) {
        End(Os_Wall_Ms(), !process_exits);
        Os_Model_Unlock();
    }
}

const char* Metrics_Path() { return path; }

uint32_t Metrics_Last_Error() { return last_error; }

bool Metrics_Start_Manual(const Metrics_Setup& given, uint64_t now_ms, uint64_t wall_ms) {
    threaded = false;
    return Begin(given, now_ms, wall_ms);
}

void Metrics_Turn(uint64_t now_ms, uint64_t wall_ms) { Turn(now_ms, wall_ms); }

// Takes no model lock, nor do the manual start and turns, so the caller must keep them from
// overlapping.
void Metrics_Stop_Manual(uint64_t wall_ms) {
    if (on.exchange(false)) {
        End(wall_ms, true);
    }
}

const Metrics_Table& Metrics_Figures() { return table; }
