#include "trace_file.h"

#include <atomic>

namespace plctap {

namespace {

SRWLOCK trace_lock = SRWLOCK_INIT;  // the file, its size, rotation and the poll runs
HANDLE trace_file = INVALID_HANDLE_VALUE;
std::atomic<bool> tracing{false};   // set only under trace_lock, or before any call is traced
wchar_t trace_path[PATH_SIZE];
wchar_t rotated_path[PATH_SIZE + 2];
uint64_t trace_size;
uint64_t trace_limit;
Line header;                        // written at the top of every file

void Stop_Tracing() { tracing.store(false, std::memory_order_relaxed); }

HANDLE Open_Trace_File(const wchar_t* path) {
    return CreateFileW(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void Say_Trouble(const char* what, DWORD error) {
    Line line;
    line.n = 0;
    Put(line, what);
    Put(line, " ");
    Put_Quoted_Wide(line, trace_path);
    Put(line, ":");
    Put_Error(line, error);
    Put(line, "; tracing stops, calls go on");
    Say(line.text, line.n);
}

// Caller holds trace_lock. One WriteFile per line, so a line is whole or
// absent whatever happens to the host.
bool Write_Raw(const char* text, size_t n) {
    DWORD written = 0;
    if (!WriteFile(trace_file, text, static_cast<DWORD>(n), &written, nullptr) || written != n) {
        DWORD error = GetLastError();
        CloseHandle(trace_file);
        trace_file = INVALID_HANDLE_VALUE;
        Stop_Tracing();
        Say_Trouble("cannot write the trace file", error);
        return false;
    }
    trace_size += n;
    return true;
}

// Caller holds trace_lock: the file becomes NAME.1 (an older NAME.1 goes)
// and a new file starts with the header.
void Rotate() {
    CloseHandle(trace_file);
    trace_file = INVALID_HANDLE_VALUE;
    bool moved = MoveFileExW(trace_path, rotated_path, MOVEFILE_REPLACE_EXISTING) != 0;
    DWORD error = GetLastError();
    trace_file = Open_Trace_File(trace_path);
    if (trace_file == INVALID_HANDLE_VALUE) {
        Stop_Tracing();
        Say_Trouble("cannot reopen the trace file", GetLastError());
        return;
    }
    if (!moved) {
        // Keep the record whole rather than cut it: no more rotation.
        trace_limit = 0;
        Say_Trouble("cannot rotate the trace file", error);
        static const char text[] = "cannot rotate this file; it grows past the limit";
        Line line;
        Make_Info_Line(line, text, sizeof text - 1);
        End_Line(line);
        LARGE_INTEGER size;
        trace_size = GetFileSizeEx(trace_file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0u;
        Write_Raw(line.text, line.n);
        return;
    }
    trace_size = 0;
    Write_Raw(header.text, header.n);
}

// Caller holds trace_lock. `line` gets its line end here.
void Write_Line(Line& line) {
    if (!Tracing()) {
        return;
    }
    End_Line(line);
    if (trace_limit != 0 && trace_size != 0 && trace_size + line.n > trace_limit) {
        Rotate();
        if (!Tracing()) {
            return;
        }
    }
    Write_Raw(line.text, line.n);
}

// ---- collapsed polls ----------------------------------------------------

const int RUN_PORTS = 64;  // ports 0 to 63 collapse; others get a line per poll

struct PollRun {
    bool active;
    uint32_t count;
    TracedCall first;
    int64_t last_qpc;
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
    Make_Poll_Run_Line(line, run.first, port, run.count, run.last_qpc);
    Write_Line(line);
}

void Flush_All_Runs() {
    for (int32_t port = 0; port < RUN_PORTS; ++port) {
        Flush_Run(port);
    }
}

}  // namespace

bool Tracing() { return tracing.load(std::memory_order_relaxed); }

// PLCTAP_TRACE, else `trace` of plctap.conf, else plctap-trace.txt beside the
// tap, or in the temporary folder when the tap's is not writable. "off"
// traces nothing.
void Open_Trace(const Settings& settings) {
    trace_limit = settings.limit;
    if (lstrcmpiW(settings.trace, L"off") == 0) {
        return;
    }
    bool named = settings.trace[0] != L'\0';
    if (named) {
        if (settings.trace_relative_to_tap) {
            if (!Resolve(settings.trace, trace_path)) {
                lstrcpynW(trace_path, settings.trace, PATH_SIZE);
            }
        } else {
            DWORD n = GetFullPathNameW(settings.trace, PATH_SIZE, trace_path, nullptr);
            if (n == 0 || n >= PATH_SIZE) {
                lstrcpynW(trace_path, settings.trace, PATH_SIZE);
            }
        }
    } else if (!Resolve(L"plctap-trace.txt", trace_path)) {
        trace_path[0] = L'\0';
    }
    HANDLE file = Open_Trace_File(trace_path);
    if (file == INVALID_HANDLE_VALUE && !named) {
        wchar_t temp[PATH_SIZE];
        DWORD n = GetTempPathW(PATH_SIZE, temp);
        if (n > 0 && n + 20 < PATH_SIZE) {
            lstrcpynW(trace_path, temp, PATH_SIZE);
            lstrcpynW(trace_path + n, L"plctap-trace.txt", static_cast<int>(PATH_SIZE - n));
            file = Open_Trace_File(trace_path);
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        Say_Trouble("cannot open the trace file", GetLastError());
        return;
    }
    trace_file = file;
    LARGE_INTEGER size;
    trace_size = GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0u;
    lstrcpynW(rotated_path, trace_path, PATH_SIZE);
    size_t n = wcslen(rotated_path);
    rotated_path[n] = L'.';
    rotated_path[n + 1] = L'1';
    rotated_path[n + 2] = L'\0';
    tracing.store(true, std::memory_order_relaxed);
}

void Start_Trace(const Line& line) {
    AcquireSRWLockExclusive(&trace_lock);
    header = line;
    if (Tracing()) {
        Write_Raw(header.text, header.n);
    }
    ReleaseSRWLockExclusive(&trace_lock);
}

void Trace_Call(Line& line, int32_t port) {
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
    } else {
        Flush_Run(port);
        run.active = true;
        run.count = 1;
        run.first = call;
        run.last_qpc = call.at.qpc;
    }
    ReleaseSRWLockExclusive(&trace_lock);
}

void Trace_Info(const char* text, size_t n) {
    Line line;
    Make_Info_Line(line, text, n);
    AcquireSRWLockExclusive(&trace_lock);
    Write_Line(line);
    ReleaseSRWLockExclusive(&trace_lock);
}

void Close_Trace() {
    // At process exit another thread may have held the lock when it was
    // stopped, so never wait for it.
    if (TryAcquireSRWLockExclusive(&trace_lock)) {
        Flush_All_Runs();
        if (trace_file != INVALID_HANDLE_VALUE) {
            CloseHandle(trace_file);
            trace_file = INVALID_HANDLE_VALUE;
        }
        Stop_Tracing();
        ReleaseSRWLockExclusive(&trace_lock);
    }
}

}  // namespace plctap
