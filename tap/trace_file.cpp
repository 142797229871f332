#include "trace_file.h"

#include <atomic>

#include "clock.h"
#include "health.h"
#include "history.h"
#include "trace/trace_set_names.h"

namespace plctap {

namespace {

SRWLOCK trace_lock = SRWLOCK_INIT;  // everything below: the file, its size, rotation and the poll runs
HANDLE trace_file = INVALID_HANDLE_VALUE;
std::atomic<bool> tracing{false};  // set only under trace_lock, or before any call is traced
wchar_t trace_base[PATH_SIZE];     // the set's name
wchar_t trace_path[PATH_SIZE];     // this process's file of the set
uint64_t trace_size;
uint64_t trace_limit;
Line header;                // written at the top of every file
Line place_note;            // where the trace went when not where it was asked; after the header
int64_t next_look_qpc;      // when to look again whether the file is still at its name
int64_t next_rotation_qpc;  // a rotation that failed is tried again from then on
bool rotation_failure_said;
// The last lines, at unload: written where the file is, without looking
// whether it moved or rotating it, as either opens files anew. At the
// process's end the other threads were stopped wherever they were, and a
// new handle is not safe to use there (Wine can abort the process).
bool closing;

// Off for a fault: the calls are counted, and the history's thread tries
// each second to bring the trace back (Retry_Trace).
std::atomic<bool> faulted{false};
std::atomic<uint64_t> unrecorded{0};  // calls of the spell going on
Stamp off_since;
// The health's figures: set under trace_lock, read without it by the metrics
// writer, a thread below the host's, which must never hold a lock a host's
// call waits for.
std::atomic<OffCause> off_cause{OFF_NONE};
std::atomic<int64_t> off_since_qpc{0};
std::atomic<uint64_t> off_us_ended{0}, unrecorded_ended{0};
std::atomic<uint32_t> off_spells{0};
bool ever_traced;                        // a file of the set was written by this process
bool rotation_pending;                   // stopped because the file could not rotate: rotated first when back
std::atomic<uint64_t> written_total{0};  // every file, this process
std::atomic<uint32_t> generations_made{0};
std::atomic<unsigned> own_writer{0};  // the number in the set of the file this process writes
Line off_words;                       // what stopped it, for the note when it comes back

struct FileId {
    DWORD volume, high, low;
};
FileId trace_id;

void Stop_Tracing() { tracing.store(false, std::memory_order_relaxed); }

// Caller holds trace_lock, the only writer: no locked instruction needed.
template <typename T>
void Add(std::atomic<T>& figure, T more) {
    figure.store(figure.load(std::memory_order_relaxed) + more, std::memory_order_relaxed);
}

void Count_Unrecorded(uint64_t calls) {
    if (faulted.load(std::memory_order_relaxed)) {
        unrecorded.fetch_add(calls, std::memory_order_relaxed);
    }
}

OffCause Cause_Of(DWORD error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return OFF_DISK_FULL;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return OFF_HELD;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_NETNAME_DELETED:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_INVALID_DRIVE:
            return OFF_FOLDER_GONE;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return OFF_READ_ONLY;
        default:
            return OFF_OTHER;
    }
}

bool File_Id_Of(HANDLE file, FileId* id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
        return false;
    }
    id->volume = info.dwVolumeSerialNumber;
    id->high = info.nFileIndexHigh;
    id->low = info.nFileIndexLow;
    return true;
}

void Say_Trouble(const char* what, const wchar_t* path, DWORD error, const char* then) {
    Line line;
    line.n = 0;
    Put(line, what);
    Put(line, " ");
    Put_Quoted_Wide(line, path);
    Put(line, ":");
    Put_Error(line, error);
    Put(line, then);
    Say(line.text, line.n);
}

const char STOPS[] = "; tracing stops, calls go on; tried again each second";

void Close_File();

// The untraced mark of this process, in the set's own file for it.
void Mark_Untraced(bool ended) {
    Line line;
    line.n = 0;
    wchar_t process[PATH_SIZE];
    DWORD n = GetModuleFileNameW(nullptr, process, PATH_SIZE);
    process[n < PATH_SIZE ? n : PATH_SIZE - 1] = L'\0';
    Put(line, "process ");
    Put_Quoted_Wide(line, process);
    Put(line, " pid=");
    Put_Uint(line, GetCurrentProcessId());
    Put(line, ended ? " ran untraced from " : " runs untraced from ");
    Put_Wall(line, off_since.wall);
    if (ended) {
        Put(line, " to ");
        Put_Wall(line, Now().wall);
        Put(line, ", ");
        Put_Uint(line, unrecorded.load(std::memory_order_relaxed));
        Put(line, " calls unrecorded");
    }
    Put(line, ": ");
    Put(line, off_words.text, off_words.n);
    Line note;
    Make_Info_Line(note, line.text, line.n);
    End_Line(note);
    // Kept open from the spell's first mark to its last, so that the last at the process's end opens nothing.
    Append_Mark(trace_base, note.text, note.n, ended);
}

// Caller holds trace_lock (or no call is traced yet): tracing stops for
// `cause`, and the calls are counted from now on; the history's thread
// tries again.
void Enter_Fault(OffCause cause) {
    Close_File();
    Stop_Tracing();
    if (!faulted.load(std::memory_order_relaxed)) {
        off_since = Now();
        off_since_qpc.store(off_since.qpc, std::memory_order_relaxed);
        off_cause.store(cause, std::memory_order_relaxed);
        Add(off_spells, 1u);
        unrecorded.store(0, std::memory_order_relaxed);
        off_words.n = 0;
        Put(off_words, Off_Cause_Name(cause));
        faulted.store(true, std::memory_order_relaxed);
        if (!ever_traced) {
            Mark_Untraced(false);
        }
    }
}

// One writer's file of the set, shared for reading (readers) and deletion
// (rotation, and readers that follow it) but never for writing: a sharing
// violation means another process writes it. Probing only shows the file
// can be written: one that is there is opened and left as it is, one that
// is not is made and goes again when closed.
HANDLE Open_Writer(const wchar_t* path, bool probe, bool* existed, DWORD* error) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    const DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    HANDLE file;
    if (!probe) {
        file = CreateFileW(path, access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        *error = GetLastError();
        *existed = *error == ERROR_ALREADY_EXISTS;
    } else {
        file = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        *error = GetLastError();
        *existed = file != INVALID_HANDLE_VALUE;
        if (file == INVALID_HANDLE_VALUE && *error == ERROR_FILE_NOT_FOUND) {
            file = CreateFileW(path, access | DELETE, share, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            *error = GetLastError();
        }
    }
    if (file != INVALID_HANDLE_VALUE) {
        *error = 0;
    }
    return file;
}

// The first file of the set `base` that no other process writes.
HANDLE Open_In_Set(const wchar_t* base, bool probe, TracePlace& place) {
    size_t n = wcslen(base);
    for (unsigned writer = 1; writer <= TRACE_SET_WRITERS_MAX; ++writer) {
        if (Trace_Set_Writer_Name(base, n, writer, place.path, PATH_SIZE) == 0) {
            place.error = ERROR_FILENAME_EXCED_RANGE;
            break;
        }
        HANDLE file = Open_Writer(place.path, probe, &place.exists, &place.error);
        if (file != INVALID_HANDLE_VALUE) {
            place.writer = writer;
            LARGE_INTEGER size;
            place.size = GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0u;
            return file;
        }
        if (place.error != ERROR_SHARING_VIOLATION) {
            break;
        }
    }
    lstrcpynW(place.path, base, PATH_SIZE);
    place.writer = 0;
    return INVALID_HANDLE_VALUE;
}

// PLCTAP_TRACE, else `trace` of plctap.conf, else plctap-trace.txt beside the
// tap, or in the temporary folder when the tap's cannot take it. "off"
// traces nothing. `base` gets the set's name.
HANDLE Locate(const Settings& settings, bool probe, TracePlace& place, wchar_t* base) {
    memset(&place, 0, sizeof place);
    base[0] = L'\0';
    if (lstrcmpiW(settings.trace, L"off") == 0) {
        return INVALID_HANDLE_VALUE;
    }
    bool named = settings.trace[0] != L'\0';
    if (named) {
        if (settings.trace_relative_to_tap) {
            if (!Resolve(settings.trace, base)) {
                lstrcpynW(base, settings.trace, PATH_SIZE);
            }
        } else {
            DWORD n = GetFullPathNameW(settings.trace, PATH_SIZE, base, nullptr);
            if (n == 0 || n >= PATH_SIZE) {
                lstrcpynW(base, settings.trace, PATH_SIZE);
            }
        }
    } else if (!Resolve(L"plctap-trace.txt", base)) {
        base[0] = L'\0';
    }
    HANDLE file = Open_In_Set(base, probe, place);
    if (file == INVALID_HANDLE_VALUE && !named && place.error != ERROR_SHARING_VIOLATION) {
        lstrcpynW(place.wanted, base, PATH_SIZE);
        place.wanted_error = place.error;
        wchar_t temp[PATH_SIZE];
        DWORD n = GetTempPathW(PATH_SIZE, temp);
        if (n > 0 && n + 20 < PATH_SIZE) {
            lstrcpynW(base, temp, PATH_SIZE);
            lstrcpynW(base + n, L"plctap-trace.txt", static_cast<int>(PATH_SIZE - n));
            file = Open_In_Set(base, probe, place);
            place.in_temp = file != INVALID_HANDLE_VALUE;
        }
    }
    return file;
}

// Caller holds trace_lock (or no call is traced yet): `file` is the trace
// from now on, written at its end.
void Take_File(HANDLE file, const TracePlace& place) {
    trace_file = file;
    trace_size = place.size;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(place.size);
    SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
    if (!File_Id_Of(file, &trace_id)) {
        memset(&trace_id, 0, sizeof trace_id);
    }
    lstrcpynW(trace_path, place.path, PATH_SIZE);
    if (place.writer != 0) {
        own_writer.store(place.writer, std::memory_order_relaxed);
    }
    ever_traced = true;
    next_look_qpc = Qpc() + Qpc_Per_Second();
}

void Close_File() {
    if (trace_file != INVALID_HANDLE_VALUE) {
        CloseHandle(trace_file);
        trace_file = INVALID_HANDLE_VALUE;
    }
}

bool Is_Disk_Full(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

// Caller holds trace_lock. One WriteFile per line, so a line is whole or
// absent whatever happens to the host; a write cut short (a full disk) is
// taken back to the line's start.
bool Write_Raw(const char* text, size_t n) {
    DWORD written = 0;
    BOOL ok = WriteFile(trace_file, text, static_cast<DWORD>(n), &written, nullptr);
    if (ok && written == n) {
        trace_size += n;
        Add(written_total, static_cast<uint64_t>(n));
        return true;
    }
    // A short write sets no error: it is the disk that is full.
    DWORD error = ok ? static_cast<DWORD>(ERROR_DISK_FULL) : GetLastError();
    LARGE_INTEGER start;
    start.QuadPart = static_cast<LONGLONG>(trace_size);
    if (SetFilePointerEx(trace_file, start, nullptr, FILE_BEGIN)) {
        SetEndOfFile(trace_file);
    }
    if (!faulted.load(std::memory_order_relaxed)) {
        Say_Trouble(
            Is_Disk_Full(error) ? "the disk is full: cannot write the trace file" : "cannot write the trace file",
            trace_path, error, STOPS);
    }
    Enter_Fault(Cause_Of(error));
    return false;
}

bool Write_Note(const char* text, size_t n) {
    Line line;
    Make_Info_Line(line, text, n);
    End_Line(line);
    return Write_Raw(line.text, line.n);
}

// Caller holds trace_lock: the top of a file.
bool Write_Header() {
    return Write_Raw(header.text, header.n) && (place_note.n == 0 || Write_Raw(place_note.text, place_note.n));
}

// Caller holds trace_lock: the current file is done with; the next one has
// its name again, or when another process took that meanwhile the set's
// first that no other process writes, with the header and `why`. (Walking
// the set from its start could take the name of a writer that is rotating
// at the same moment, and later rotate over that writer's NAME.1.)
void Start_Next_File(const char* why, size_t n) {
    Close_File();
    TracePlace place;
    memset(&place, 0, sizeof place);
    lstrcpynW(place.path, trace_path, PATH_SIZE);
    HANDLE file = Open_Writer(place.path, false, &place.exists, &place.error);
    if (file != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER size;
        place.size = GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0u;
    } else {
        file = Open_In_Set(trace_base, false, place);
    }
    if (file == INVALID_HANDLE_VALUE) {
        Say_Trouble("cannot reopen the trace file", trace_base, place.error, STOPS);
        Enter_Fault(Cause_Of(place.error));
        return;
    }
    Take_File(file, place);
    if (Write_Header() && n != 0) {
        Write_Note(why, n);
    }
}

// Caller holds trace_lock: the file becomes the writer's next generation
// (NAME.N, compressed later by the history's thread) and a new file starts
// with the header.
bool Rename_To_Generation(DWORD* error) {
    wchar_t generation[PATH_SIZE + 16];
    if (!Next_Generation_Name(trace_path, generation, PATH_SIZE + 16)) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    if (!MoveFileExW(trace_path, generation, 0)) {
        *error = GetLastError();
        return false;
    }
    Add(generations_made, 1u);
    Generation_Closed();
    return true;
}

// When something holds the file without sharing its deletion (a reader),
// it is tried again each second; at twice the limit the trace stops rather
// than outgrow its bound, and comes back once the file can rotate.
void Rotate(size_t next) {
    DWORD error = 0;
    if (Rename_To_Generation(&error)) {
        rotation_failure_said = false;
        Start_Next_File("", 0);
        return;
    }
    if (trace_size + next > 2 * trace_limit) {
        Say_Trouble("cannot rotate the trace file", trace_path, error,
                    "; tracing stops at twice the limit, calls go on; tried again each second");
        rotation_pending = true;
        Enter_Fault(Cause_Of(error));
        return;
    }
    next_rotation_qpc = Qpc() + Qpc_Per_Second();
    if (!rotation_failure_said) {
        rotation_failure_said = true;
        Say_Trouble("cannot rotate the trace file", trace_path, error,
                    " (does a program read it without sharing deletion?); tried again each second");
    }
}

// Caller holds trace_lock: whether the file was deleted, or renamed away
// from its name (by someone else: the tap's own rotation follows it).
bool Moved_Away() {
    FILE_STANDARD_INFO info;
    if (GetFileInformationByHandleEx(trace_file, FileStandardInfo, &info, sizeof info) && info.DeletePending) {
        return true;
    }
    HANDLE there =
        CreateFileW(trace_path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (there == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    FileId id;
    bool other = File_Id_Of(there, &id) &&
                 (id.volume != trace_id.volume || id.high != trace_id.high || id.low != trace_id.low);
    CloseHandle(there);
    return other;
}

// Caller holds trace_lock. `line` gets its line end here.
void Write_Line(Line& line, uint64_t calls = 1) {
    if (!Tracing()) {
        Count_Unrecorded(calls);
        return;
    }
    End_Line(line);
    int64_t now = Qpc();
    if (!closing && now >= next_look_qpc) {
        next_look_qpc = now + Qpc_Per_Second();
        if (Moved_Away()) {
            static const char text[] =
                "the trace file was deleted or renamed while the host ran; this file goes on from it";
            Start_Next_File(text, sizeof text - 1);
        }
    }
    // A rotation that failed waits a second, unless the line would pass twice the limit.
    if (!closing && Tracing() && trace_limit != 0 && trace_size != 0 && trace_size + line.n > trace_limit &&
        (now >= next_rotation_qpc || trace_size + line.n > 2 * trace_limit)) {
        Rotate(line.n);
    }
    if (!Tracing() || !Write_Raw(line.text, line.n)) {
        Count_Unrecorded(calls);
    }
}

// Microseconds from `since` to now, by the counter (the wall clock may jump).
uint64_t Us_Since(const Stamp& since) { return Qpc_Us(Qpc() - since.qpc); }

// Tracing off for a fault, on the history's thread, without trace_lock: the
// file rotated if that is what stopped it, opened again (or the set's first
// free name). While off nothing else touches the file's state (the host's
// calls only count), and this part may be slow (a folder gone, a network
// share that hangs): a host's call waiting for the lock meanwhile would wait
// for a thread below its own priority. False when it still cannot be.
bool Reopen(HANDLE& file, TracePlace& place) {
    DWORD error = 0;
    if (rotation_pending) {
        if (!Rename_To_Generation(&error)) {
            return false;
        }
        rotation_pending = false;
    }
    memset(&place, 0, sizeof place);
    file = INVALID_HANDLE_VALUE;
    if (trace_path[0] != L'\0') {
        lstrcpynW(place.path, trace_path, PATH_SIZE);
        file = Open_Writer(place.path, false, &place.exists, &place.error);
        LARGE_INTEGER size;
        place.size =
            file != INVALID_HANDLE_VALUE && GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0u;
    }
    if (file == INVALID_HANDLE_VALUE) {
        file = Open_In_Set(trace_base, false, place);
    }
    return file != INVALID_HANDLE_VALUE;
}

// Caller holds trace_lock, still off for a fault: `file` (from Reopen) is
// the trace again, with the header and a note of the time off. False when
// they cannot be written.
bool Resume(HANDLE file, const TracePlace& place) {
    bool was_traced = ever_traced;
    Take_File(file, place);
    if (!Write_Header()) {
        return false;
    }
    Line note;
    note.n = 0;
    Put(note, "tracing was off from ");
    Put_Wall(note, off_since.wall);
    Put(note, " for ");
    uint64_t off_us = Us_Since(off_since);
    Put_Span(note, off_us);
    Put(note, ", ");
    Put_Uint(note, unrecorded.load(std::memory_order_relaxed));
    Put(note, " calls unrecorded (");
    Put(note, off_words.text, off_words.n);
    Put(note, ")");
    if (!Write_Note(note.text, note.n)) {
        return false;
    }
    if (!was_traced) {
        Mark_Untraced(true);
    }
    Add(off_us_ended, off_us);
    Add(unrecorded_ended, unrecorded.exchange(0, std::memory_order_relaxed));
    tracing.store(true, std::memory_order_relaxed);
    faulted.store(false, std::memory_order_relaxed);
    Say(note.text, note.n);
    return true;
}

// ---- collapsed polls ----------------------------------------------------

const int RUN_PORTS = 64;  // ports 0 to 63 collapse; others get a line per poll

struct PollRun {
    bool active;
    uint32_t count;
    TracedCall first;
    int64_t last_qpc;
    int64_t mark_qpc;  // the run's start, or its last progress mark
};

PollRun runs[RUN_PORTS];

bool Has_Run(int32_t port) { return port >= 0 && port < RUN_PORTS; }

// Caller holds trace_lock.
void Flush_Run(int32_t port) {
    if (!Has_Run(port) || !runs[port].active) {
        return;
    }
    PollRun& run = runs[port];
    run.active = false;
    Line line;
    Make_Poll_Run_Line(line, run.first, port, run.count, run.last_qpc, false);
    Write_Line(line, run.count);
}

void Flush_All_Runs() {
    for (int32_t port = 0; port < RUN_PORTS; ++port) {
        Flush_Run(port);
    }
}

}  // namespace

bool Tracing() { return tracing.load(std::memory_order_relaxed); }

void Probe_Trace(const Settings& settings, TracePlace& place) {
    wchar_t base[PATH_SIZE];
    HANDLE file = Locate(settings, true, place, base);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    lstrcpynW(place.base, base, PATH_SIZE);
}

void Open_Trace(const Settings& settings) {
    trace_limit = File_Limit(settings);
    static TracePlace place;
    HANDLE file = Locate(settings, false, place, trace_base);
    if (file == INVALID_HANDLE_VALUE) {
        if (lstrcmpiW(settings.trace, L"off") != 0) {
            bool no_name = place.error == ERROR_SHARING_VIOLATION;
            Say_Trouble(no_name ? "cannot open the trace file: other processes write each of its 16 names, such as"
                                : "cannot open the trace file",
                        place.path, place.error, STOPS);
            if (trace_base[0] != L'\0') {
                trace_path[0] = L'\0';
                Enter_Fault(no_name ? OFF_NO_NAME : Cause_Of(place.error));
                Start_History(trace_base, settings.budget);
            }
        }
        return;
    }
    Take_File(file, place);
    place_note.n = 0;
    if (place.in_temp) {
        Line said;
        said.n = 0;
        Put(said, "the trace is ");
        Put_Quoted_Wide(said, trace_path);
        Put(said, ", in the temporary folder: ");
        Put_Quoted_Wide(said, place.wanted);
        Put(said, " beside the tap cannot be written:");
        Put_Error(said, place.wanted_error);
        Say(said.text, said.n);
        Make_Info_Line(place_note, said.text, said.n);
        End_Line(place_note);
    }
    tracing.store(true, std::memory_order_relaxed);
    Start_History(trace_base, settings.budget);
}

void Start_Trace(const Line& line) {
    AcquireSRWLockExclusive(&trace_lock);
    header = line;
    if (Tracing()) {
        Write_Header();
    }
    ReleaseSRWLockExclusive(&trace_lock);
}

void Trace_Call(Line& line, int32_t port) {
    if (!Tracing()) {
        Count_Untraced_Call();  // only metered: dropped here, counted once
        return;
    }
    AcquireSRWLockExclusive(&trace_lock);
    Flush_Run(port);
    Write_Line(line);
    ReleaseSRWLockExclusive(&trace_lock);
}

void Trace_Call_After_All_Runs(Line& line) {
    AcquireSRWLockExclusive(&trace_lock);
    Flush_All_Runs();
    Write_Line(line);
    ReleaseSRWLockExclusive(&trace_lock);
}

void Trace_Poll(const TracedCall& call, int32_t port) {
    if (!Tracing()) {
        Count_Untraced_Call();  // only metered: dropped here, counted once
        return;
    }
    if (!Has_Run(port)) {
        Line line;
        Make_Port_Line(line, call, DriverOp::Poll, port);
        Trace_Call(line, port);
        return;
    }
    AcquireSRWLockExclusive(&trace_lock);
    PollRun& run = runs[port];
    if (run.active && run.first.result == call.result) {
        ++run.count;
        run.last_qpc = call.at.qpc;
        // A run still going is written out once a second, by the polling
        // thread itself, so that the last line of a host that waits (or
        // hangs waiting) says how long it has waited.
        if (call.at.qpc - run.mark_qpc >= Qpc_Per_Second()) {
            run.mark_qpc = call.at.qpc;
            Line line;
            Make_Poll_Run_Line(line, run.first, port, run.count, run.last_qpc, true);
            Write_Line(line, 0);
        }
    } else {
        Flush_Run(port);
        run.active = true;
        run.count = 1;
        run.first = call;
        run.last_qpc = call.at.qpc;
        run.mark_qpc = call.at.qpc;
    }
    ReleaseSRWLockExclusive(&trace_lock);
}

void Trace_Info(const char* text, size_t n) {
    Line line;
    Make_Info_Line(line, text, n);
    AcquireSRWLockExclusive(&trace_lock);
    Write_Line(line, 0);  // a note, no call
    ReleaseSRWLockExclusive(&trace_lock);
}

bool Retrying() { return faulted.load(std::memory_order_relaxed); }

unsigned Own_Writer() { return own_writer.load(std::memory_order_relaxed); }

void Count_Untraced_Call() { Count_Unrecorded(1); }

void Retry_Trace() {
    HANDLE file = INVALID_HANDLE_VALUE;
    static TracePlace place;
    if (!Retrying() || !Reopen(file, place)) {
        return;
    }
    AcquireSRWLockExclusive(&trace_lock);
    if (Retrying()) {
        Resume(file, place);
    } else {
        CloseHandle(file);
    }
    ReleaseSRWLockExclusive(&trace_lock);
}

void Get_Health(TapHealth& health) {
    memset(&health, 0, sizeof health);
    health.trace_bytes = written_total.load(std::memory_order_relaxed);
    health.generations_made = generations_made.load(std::memory_order_relaxed);
    health.tracing = Tracing() ? 1u : 0u;
    health.off_cause = off_cause.load(std::memory_order_relaxed);
    health.off_us = off_us_ended.load(std::memory_order_relaxed);
    health.off_spells = off_spells.load(std::memory_order_relaxed);
    health.calls_unrecorded = unrecorded_ended.load(std::memory_order_relaxed);
    if (faulted.load(std::memory_order_relaxed)) {
        health.off_us += Qpc_Us(Qpc() - off_since_qpc.load(std::memory_order_relaxed));
        health.calls_unrecorded += unrecorded.load(std::memory_order_relaxed);
    }
    History_Figures(health.set_bytes, health.generations, health.budget_bytes);
}

void Close_Trace() {
    // At process exit another thread may have held the lock when it was
    // stopped, so never wait for it.
    if (TryAcquireSRWLockExclusive(&trace_lock)) {
        closing = true;
        if (faulted.load(std::memory_order_relaxed)) {
            Mark_Untraced(true);
        }
        Flush_All_Runs();
        Close_File();
        Stop_Tracing();
        ReleaseSRWLockExclusive(&trace_lock);
    } else if (faulted.load(std::memory_order_relaxed)) {
        // The history's thread died holding the lock in a retry: the mark
        // needs nothing it guards (the cause and the start are set when the
        // fault begins, the count is atomic), and a process must not end
        // unmarked.
        Mark_Untraced(true);
    }
}

}  // namespace plctap
