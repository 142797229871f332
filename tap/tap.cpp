// The tap: an X_UTW2.dll that forwards every call to the real driver and
// writes one trace line per call. It passes every argument on unchanged and
// only reads the buffers, so the host sees exactly what the driver does.
// The real driver is loaded at the first call (never in DllMain).
#include <windows.h>

#include <stdint.h>
#include <string.h>

#include "driver/driver.h"

#ifndef PLCTAP_VERSION
// Has to be a string literal, since Make_Header joins it to the literals around it.
#define PLCTAP_VERSION "0.0.0"
#endif

namespace {

// ---- the real driver ----------------------------------------------------

enum Op_Index { OP_OPEN, OP_CLOSE, OP_OPEN_PORT, OP_FETCH, OP_SEND, OP_POLL, OP_CHECK, OP_RELEASE,
                OP_SEND_LONG, OP_SEND_TIMED, OP_COUNT };

// Lookup goes by ordinal; the name serves only for the message when an entry is not found.
struct Op_Binding {
    WORD ordinal;
    const char* name;
};

// Indexed by Op_Index, as is real_ops, so the order here must follow the enum. The ordinals have
// gaps (no 3, none from 10 to 13) and cannot be computed from the index.
const Op_Binding op_bindings[OP_COUNT] = {
    {1, "Drv_Open"},          {2, "Drv_Close"},     {4, "Drv_Open_Port"}, {5, "Drv_Fetch"},
    {6, "Drv_Send"},          {7, "Drv_Poll"},      {8, "Drv_Check"},     {9, "Drv_Release_Port"},
    {14, "Drv_Send_Long"},    {15, "Drv_Send_Timed"}};

// These types must match the real driver's signatures and calling convention exactly: Real() casts
// a bare address to them and nothing checks the fit.
typedef int32_t(PLCLINK_DRV_CALL* Open_Fn)(const char*, int32_t, int32_t);
typedef int32_t(PLCLINK_DRV_CALL* Close_Fn)(void);
typedef int32_t(PLCLINK_DRV_CALL* Open_Port_Fn)(StationAddress*, int16_t*);
typedef int32_t(PLCLINK_DRV_CALL* Fetch_Fn)(int32_t, StationAddress*, DriverBuffer*);
typedef int32_t(PLCLINK_DRV_CALL* Send_Fn)(int32_t, DriverBuffer*);
typedef int32_t(PLCLINK_DRV_CALL* Port_Fn)(int32_t);
typedef int32_t(PLCLINK_DRV_CALL* Send_Long_Fn)(int32_t, LongDriverBuffer*);
typedef int32_t(PLCLINK_DRV_CALL* Send_Timed_Fn)(int32_t, DriverBuffer*, int32_t);

// What every operation returns when there is no real driver to call.
const int32_t TAP_NO_DRIVER = -1;

// The state leaves LOAD_NOT_TRIED once and then stays, so a failed load is not tried again while
// the tap remains loaded.
enum Load_State { LOAD_NOT_TRIED = 0, LOAD_BOUND = 1, LOAD_FAILED = 2 };

const DWORD PATH_SIZE = 1024;

HMODULE self_module;
// Held for the whole of Load, which takes trace_lock while holding it. Code that holds trace_lock
// must therefore not take this one.
SRWLOCK load_lock = SRWLOCK_INIT;
LONG load_state = LOAD_NOT_TRIED;
// Written only inside Load, before load_state is published, and read without a lock after that.
FARPROC real_ops[OP_COUNT];
wchar_t self_path[PATH_SIZE];
wchar_t tap_dir[PATH_SIZE];      // with the trailing backslash
wchar_t driver_path[PATH_SIZE];

// The caller pairs Fn with the operation, and may use the result only after Bound() returned true;
// until then the entry can be null.
template <typename Fn>
Fn Real(Op_Index op) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(real_ops[op]));
}

// ---- clocks -------------------------------------------------------------

LARGE_INTEGER qpc_frequency;
// Zero point of the milliseconds shown in brackets on a trace line.
LARGE_INTEGER qpc_loaded;
int64_t local_bias;  // local minus UTC, in FILETIME units, taken when the trace opens

// Two clocks for two uses: `qpc` for durations and order within the run, `wall` for the date and
// time shown.
struct Stamp {
    int64_t qpc;
    uint64_t wall;  // UTC FILETIME
};

inline int64_t Qpc() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// The performance counter is read last, so that as little as possible lies between it and the
// driver call it times.
inline Stamp Now() {
    Stamp s;
    FILETIME wall;
    GetSystemTimeAsFileTime(&wall);
    s.wall = (static_cast<uint64_t>(wall.dwHighDateTime) << 32) | wall.dwLowDateTime;
    s.qpc = Qpc();
    return s;
}

// Whole seconds and the rest are scaled apart so that ticks * 1000000 cannot overflow in a long
// run. At 10000000 ticks a second, 25000015 ticks give 2 * 1000000 + 500001 = 2500001 us. Negative
// spans count as 0.
uint64_t Qpc_Us(int64_t ticks) {
    if (ticks < 0) {
        ticks = 0;
    }
    uint64_t t = static_cast<uint64_t>(ticks), f = static_cast<uint64_t>(qpc_frequency.QuadPart);
    return t / f * 1000000u + t % f * 1000000u / f;
}

// ---- line building (on the caller's stack: no heap) ----------------------

const size_t LINE_SIZE = 4096;

// `text` has no terminator; `n` is its length. Whoever declares a Line sets n to 0 first, and n
// stays at or under LINE_SIZE - 2 until Write_Line adds the line end.
struct Line {
    char text[LINE_SIZE];
    size_t n;
};

// Text that does not fit is cut without notice. The subtraction is unsigned and relies on n not
// exceeding LINE_SIZE - 2, so nothing may be Put to a line after Write_Line has had it.
void Put(Line& line, const char* text, size_t n) {
    if (n > LINE_SIZE - 2 - line.n) {
        n = LINE_SIZE - 2 - line.n;  // room for the line end, always
    }
    memcpy(line.text + line.n, text, n);
    line.n += n;
}

void Put(Line& line, const char* text) { Put(line, text, strlen(text)); }

void Put_Char(Line& line, char c) { Put(line, &c, 1); }

// Digits come out lowest first and are then written backwards. `width` is a minimum, so 5 with
// width 3 and pad '0' gives "005", while a longer number is not cut. The do loop makes 0 print as
// "0".
void Put_Uint(Line& line, uint64_t value, int width = 0, char pad = ' ') {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) {
        Put_Char(line, pad);
    }
    while (n > 0) {
        Put_Char(line, digits[--n]);
    }
}

void Put_Int(Line& line, int64_t value) {
    if (value < 0) {
        Put_Char(line, '-');
        // The lowest int64 has no positive counterpart, so 1 is added before negating and again
        // after: -5 becomes 4, then 5.
        Put_Uint(line, static_cast<uint64_t>(-(value + 1)) + 1u);
    } else {
        Put_Uint(line, static_cast<uint64_t>(value));
    }
}

// Writes into the text directly, so the loop's own test does the work of Put's limit: it stops
// while a blank and two digits still fit, and a byte is never shown by half. {0x0A, 0xFF} gives
// "0A FF".
void Put_Hex(Line& line, const uint8_t* data, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n && line.n + 3 < LINE_SIZE - 2; ++i) {
        if (i != 0) {
            line.text[line.n++] = ' ';
        }
        line.text[line.n++] = digits[data[i] >> 4];
        line.text[line.n++] = digits[data[i] & 15];
    }
}

// A quoted string: backslash and double quote escaped, control bytes as \xNN,
// so that no text can end or break the line.
void Put_Quoted(Line& line, const char* text, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    Put_Char(line, '"');
    for (size_t i = 0; i < n; ++i) {
        // As a signed char, a byte from 0x80 up would be negative and be taken for a control byte;
        // unsigned, UTF-8 text passes through unchanged.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c == '"') {
            Put_Char(line, '\\');
            Put_Char(line, static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
            char escape[4] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
            Put(line, escape, 4);
        } else {
            Put_Char(line, static_cast<char>(c));
        }
    }
    Put_Char(line, '"');
}

void Put_Quoted_Wide(Line& line, const wchar_t* text) {
    // Three bytes per UTF-16 unit is the most UTF-8 needs, so a path of PATH_SIZE fits. The
    // returned count includes the terminator, which is left out; a failed conversion prints "".
    char utf8[PATH_SIZE * 3];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    Put_Quoted(line, utf8, n > 0 ? static_cast<size_t>(n - 1) : 0u);
}

// Uses the offset from UTC that Load measured, so a switch to or from summer time while the host
// runs does not shift the times. A time that cannot be converted prints as zeros.
void Put_Wall(Line& line, uint64_t wall_utc) {
    ULARGE_INTEGER local;
    local.QuadPart = wall_utc + static_cast<uint64_t>(local_bias);
    FILETIME ft;
    ft.dwLowDateTime = local.LowPart;
    ft.dwHighDateTime = local.HighPart;
    SYSTEMTIME t;
    if (!FileTimeToSystemTime(&ft, &t)) {
        memset(&t, 0, sizeof t);
    }
    Put_Uint(line, t.wYear, 4, '0');
    Put_Char(line, '-');
    Put_Uint(line, t.wMonth, 2, '0');
    Put_Char(line, '-');
    Put_Uint(line, t.wDay, 2, '0');
    Put_Char(line, ' ');
    Put_Uint(line, t.wHour, 2, '0');
    Put_Char(line, ':');
    Put_Uint(line, t.wMinute, 2, '0');
    Put_Char(line, ':');
    Put_Uint(line, t.wSecond, 2, '0');
    Put_Char(line, '.');
    Put_Uint(line, t.wMilliseconds, 3, '0');
}

// "2026-12-23 21:00:00.125 [     1.234 ms] thread=5 "
void Put_Stamp(Line& line, const Stamp& at, DWORD thread) {
    Put_Wall(line, at.wall);
    Put(line, " [");
    // Counted from the loading of the tap, not from the first call. 1234 us is split into 1 and
    // 234 and prints as "     1.234".
    uint64_t us = Qpc_Us(at.qpc - qpc_loaded.QuadPart);
    Put_Uint(line, us / 1000u, 6);
    Put_Char(line, '.');
    Put_Uint(line, us % 1000u, 3, '0');
    Put(line, " ms] thread=");
    Put_Uint(line, thread);
    Put_Char(line, ' ');
}

void Put_Address(Line& line, const StationAddress* address) {
    Put(line, " address=");
    if (address == nullptr) {
        Put(line, "null");
    } else {
        Put_Hex(line, address->bytes, sizeof address->bytes);
    }
}

void Put_Port(Line& line, const char* op, int32_t port) {
    Put(line, op);
    Put(line, " port=");
    Put_Int(line, port);
}

// " count=N data=.." of a buffer: at most `room` bytes of data are shown.
void Put_Data(Line& line, const uint8_t* data, unsigned count, unsigned room) {
    // The count is printed as the buffer gives it, even when it is above `room`; only the bytes
    // shown are limited.
    Put(line, " count=");
    Put_Uint(line, count);
    Put(line, " data=");
    Put_Hex(line, data, count < room ? count : room);
}

void Put_Result(Line& line, int32_t result) {
    Put(line, " -> ");
    Put_Int(line, result);
}

void Put_Duration(Line& line, int64_t ticks) {
    Put(line, " (");
    Put_Uint(line, Qpc_Us(ticks));
    Put(line, " us)");
}

// ---- messages -----------------------------------------------------------

void To_Stderr(const char* text, size_t n) {
    // A host without a console may have no error handle; the message is then dropped, and a failed
    // write is ignored as well.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(err, text, static_cast<DWORD>(n), &written, nullptr);
    }
}

// " TEXT (error N)" for a Windows error.
void Put_Error(Line& line, DWORD error) {
    wchar_t text[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text / sizeof text[0], nullptr);
    // System messages end in a full stop and a line break, which would split the trace line.
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.')) {
        --n;
    }
    text[n] = L'\0';
    char utf8[1536];
    int m = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    // Line breaks in the middle of a message become blanks. The bound i + 1 < m leaves the
    // terminator alone.
    for (int i = 0; i + 1 < m; ++i) {
        if (static_cast<unsigned char>(utf8[i]) < 0x20) {
            utf8[i] = ' ';
        }
    }
    // m counts the terminator, so 1 means there is no text and only the number is printed. The
    // blank comes from here, so callers end their own text without one.
    if (m > 1) {
        Put_Char(line, ' ');
        Put(line, utf8, static_cast<size_t>(m - 1));
    }
    Put(line, " (error ");
    Put_Uint(line, error);
    Put_Char(line, ')');
}

// ---- the trace file -----------------------------------------------------

const uint64_t DEFAULT_LIMIT = 64ull * 1024 * 1024;

SRWLOCK trace_lock = SRWLOCK_INIT;  // the file, its size, rotation and the poll runs
HANDLE trace_file = INVALID_HANDLE_VALUE;
// Set once, by Open_Trace; after that it can only go to false. The export functions read it to
// skip the tracing work, and Write_Line tests it again under the lock.
volatile bool tracing = false;      // read without the lock only as a hint
wchar_t trace_path[PATH_SIZE];
// Two elements more than trace_path, for the ".1" that Open_Trace appends.
wchar_t rotated_path[PATH_SIZE + 2];
// Kept up to date by counting what is written here, so that no line needs a file size query.
uint64_t trace_size;
uint64_t trace_limit = DEFAULT_LIMIT;
Line header;                        // made once, written at the top of every file

// Append access without general write access makes the system put each write at the end of the
// file. Sharing for delete lets the file be renamed while it is open, and OPEN_ALWAYS keeps what
// an earlier run wrote.
HANDLE Open_Trace_File(const wchar_t* path) {
    return CreateFileW(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void Say_Once(const char* what, DWORD error) {
    Line line;
    line.n = 0;
    Put(line, "plctap: ");
    Put(line, what);
    Put(line, " ");
    Put_Quoted_Wide(line, trace_path);
    Put_Char(line, ':');
    Put_Error(line, error);
    Put(line, "; tracing stops, calls go on\r\n");
    To_Stderr(line.text, line.n);
}

// Caller holds trace_lock. One WriteFile per line, so a line is whole or
// absent whatever happens to the host.
bool Write_Raw(const char* text, size_t n) {
    DWORD written = 0;
    // A short write counts as a failure too, since it leaves part of a line.
    if (!WriteFile(trace_file, text, static_cast<DWORD>(n), &written, nullptr) || written != n) {
        // Read before CloseHandle, which may change it.
        DWORD error = GetLastError();
        CloseHandle(trace_file);
        trace_file = INVALID_HANDLE_VALUE;
        // Final: nothing opens the file again after this, while calls to the driver go on through
        // the untraced path.
        tracing = false;
        Say_Once("cannot write the trace file", error);
        return false;
    }
    trace_size += n;
    return true;
}

// Caller holds trace_lock: the file becomes NAME.1 (an older NAME.1 goes)
// and a new file starts with the header.
void Rotate() {
    // The file is closed before it is renamed, and opened again by its old name whether or not the
    // rename worked.
    CloseHandle(trace_file);
    trace_file = INVALID_HANDLE_VALUE;
    bool moved = MoveFileExW(trace_path, rotated_path, MOVEFILE_REPLACE_EXISTING) != 0;
    // Saved at once, because opening the file below sets the last error anew.
    DWORD error = GetLastError();
    trace_file = Open_Trace_File(trace_path);
    if (trace_file == INVALID_HANDLE_VALUE) {
        tracing = false;
        Say_Once("cannot reopen the trace file", GetLastError());
        return;
    }
    if (!moved) {
        // Keep the record whole rather than cut it: no more rotation.
        trace_limit = 0;
        Say_Once("cannot rotate the trace file", error);
        Line line;
        line.n = 0;
        Put(line, "# plctap: cannot rotate this file; it grows past the limit\r\n");
        LARGE_INTEGER size;
        // The old file was reopened and still holds its content, so its size is read rather than
        // taken as 0.
        trace_size = GetFileSizeEx(trace_file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0u;
        // Goes to Write_Raw and not Write_Line, which is the caller here and would take the line
        // through the rotation test again.
        Write_Raw(line.text, line.n);
        return;
    }
    trace_size = 0;
    Write_Raw(header.text, header.n);
}

// Caller holds trace_lock. `line` gets its line end here.
void Write_Line(Line& line) {
    if (!tracing) {
        return;
    }
    // Put keeps two bytes free for exactly this, so a full line still gets its end.
    line.text[line.n++] = '\r';
    line.text[line.n++] = '\n';
    // With a limit of 1048576, 1048500 bytes written and a line of 100, the sum 1048600 is over,
    // so the file rotates before the line is written. An empty file is not rotated, so a line
    // larger than the limit still gets written.
    if (trace_limit != 0 && trace_size != 0 && trace_size + line.n > trace_limit) {
        Rotate();
        // Rotate clears `tracing` when it cannot open or write the new file.
        if (!tracing) {
            return;
        }
    }
    Write_Raw(line.text, line.n);
}

// ---- collapsed polls ----------------------------------------------------

const int RUN_PORTS = 64;  // ports 0 to 63 collapse; others get a line per poll

// Successive polls of one port with the same result, held back to become one line. The thread,
// stamp and duration are those of the first poll; polls from other threads join the same run.
struct Poll_Run {
    bool active;
    int32_t result;
    uint32_t count;
    DWORD thread;
    Stamp first;
    int64_t first_ticks;  // the first call's duration
    // Start of the latest poll, not its end, so the time shown for a run goes from first start to
    // last start.
    int64_t last_qpc;
};

// Guarded by trace_lock, like the file.
Poll_Run runs[RUN_PORTS];

// Caller holds trace_lock.
void Flush_Run(int32_t port) {
    // Takes any port number, so callers can pass -1 or one beyond the table without testing it
    // first.
    if (port < 0 || port >= RUN_PORTS || !runs[port].active) {
        return;
    }
    Poll_Run& run = runs[port];
    run.active = false;
    Line line;
    line.n = 0;
    // The line carries the time of the first poll but is written when the run ends, so it can
    // stand below lines of other ports with later times.
    Put_Stamp(line, run.first, run.thread);
    Put_Port(line, "Drv_Poll", port);
    Put_Result(line, run.result);
    if (run.count == 1) {
        Put_Duration(line, run.first_ticks);
    } else {
        Put(line, " x");
        Put_Uint(line, run.count);
        Put(line, " over ");
        // Rounded to the nearest millisecond: 1499 us gives 1, 1500 us gives 2.
        Put_Uint(line, (Qpc_Us(run.last_qpc - run.first.qpc) + 500u) / 1000u);
        Put(line, " ms");
    }
    Write_Line(line);
}

// Caller holds trace_lock.
void Flush_All_Runs() {
    for (int32_t port = 0; port < RUN_PORTS; ++port) {
        Flush_Run(port);
    }
}

// A finished call's line: the port's poll run ends first (-1: no port;
// `all`: every port's).
void Trace_Call(Line& line, int32_t port, bool all) {
    // Run and call are written under one hold of the lock, so no other thread's line comes between
    // them.
    AcquireSRWLockExclusive(&trace_lock);
    if (all) {
        Flush_All_Runs();
    } else {
        Flush_Run(port);
    }
    Write_Line(line);
    ReleaseSRWLockExclusive(&trace_lock);
}

// Takes trace_lock itself, so it must not be called with the lock held: these locks cannot be
// taken twice by one thread. Poll runs are left going.
void Trace_Info(const char* text, size_t n) {
    Line line;
    line.n = 0;
    Put(line, "# plctap: ");
    Put(line, text, n);
    AcquireSRWLockExclusive(&trace_lock);
    Write_Line(line);
    ReleaseSRWLockExclusive(&trace_lock);
}

// ---- configuration --------------------------------------------------------

// Information found while loading, written once the trace is open.
Line notes;

// Load cuts the collected text apart again at the '\n' added here, so a note must not contain one.
// Used only under load_lock.
void Note(const char* text, size_t n) {
    Put(notes, text, n);
    Put_Char(notes, '\n');
}

bool Is_Absolute(const wchar_t* path) {
    return path[0] == L'\\' || path[0] == L'/' || (path[0] != L'\0' && path[1] == L':');
}

// `out` = the full path of `path`, taken relative to the tap's folder.
bool Resolve(const wchar_t* path, wchar_t* out) {
    // Relative paths need tap_dir, so Load fills that before anything calls this. Twice PATH_SIZE
    // holds the folder and a path of full length together.
    wchar_t joined[PATH_SIZE * 2];
    if (Is_Absolute(path)) {
        lstrcpynW(joined, path, PATH_SIZE * 2);
    } else {
        lstrcpynW(joined, tap_dir, PATH_SIZE * 2);
        size_t n = wcslen(joined);
        lstrcpynW(joined + n, path, static_cast<int>(PATH_SIZE * 2 - n));
    }
    DWORD n = GetFullPathNameW(joined, PATH_SIZE, out, nullptr);
    // When the buffer is too small the call returns the size needed, so n >= PATH_SIZE is a
    // failure, not a length.
    return n > 0 && n < PATH_SIZE;
}

// False for a variable that is unset, empty or longer than 1023 characters; the value from
// plctap.conf then stays in force.
bool Get_Env(const wchar_t* name, wchar_t* out) {
    DWORD n = GetEnvironmentVariableW(name, out, PATH_SIZE);
    return n > 0 && n < PATH_SIZE;
}

// "0.5" megabytes, as bytes; false when it is not a number.
bool Parse_Megabytes(const char* text, uint64_t* bytes) {
    // "1.25" gives whole 1, fraction 25, scale 100: 1048576 + 25 * 1048576 / 100 = 1310720 bytes.
    // "0" is valid and gives 0, which turns rotation off.
    uint64_t whole = 0, fraction = 0, scale = 1;
    const char* p = text;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; ++p, digits = true) {
        // Together with the nine-digit limit on the fraction below, this keeps both products
        // inside 64 bits.
        if (whole > 1000000) {
            return false;
        }
        whole = whole * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (*p == '.') {
        for (++p; *p >= '0' && *p <= '9'; ++p, digits = true) {
            if (scale < 1000000000ull) {
                fraction = fraction * 10 + static_cast<uint64_t>(*p - '0');
                scale *= 10;
            }
        }
    }
    if (!digits || *p != '\0') {
        return false;
    }
    *bytes = whole * 1048576u + fraction * 1048576u / scale;
    return true;
}

// An empty string means not set. The limit stays text until Open_Trace, so that one parse serves
// both the conf file and the variable.
struct Settings {
    wchar_t driver[PATH_SIZE];
    wchar_t trace[PATH_SIZE];
    char limit[32];
    bool trace_relative_to_tap;
};

void Set_Wide(const char* text, size_t n, wchar_t* out) {
    // Text that does not fit gives 0 and leaves `out` empty, the same as a setting that was not
    // given.
    int m = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(n), out, PATH_SIZE - 1);
    out[m > 0 ? m : 0] = L'\0';
}

// plctap.conf: `driver PATH`, `trace PATH`, `limit MB`, `#` comments.
void Read_Conf(Settings& settings) {
    wchar_t path[PATH_SIZE];
    if (!Resolve(L"plctap.conf", path)) {
        return;
    }
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    static char text[16384];
    DWORD size = 0;
    // One byte is held back for the terminator. At most 16383 bytes are read; settings after that
    // are not seen.
    BOOL ok = ReadFile(file, text, sizeof text - 1, &size, nullptr);
    CloseHandle(file);
    if (!ok) {
        return;
    }
    text[size] = '\0';
    int number = 0;
    for (char* line = text; *line != '\0';) {
        char* end = line;
        while (*end != '\0' && *end != '\n') {
            ++end;
        }
        // Worked out before `end` is pulled back over comment and blanks, or the next line would
        // start inside this one.
        char* next = *end == '\0' ? end : end + 1;
        ++number;
        char* hash = line;
        while (hash < end && *hash != '#') {
            ++hash;
        }
        end = hash;
        // '\r' is among the characters dropped, so CRLF files read like LF files.
        while (end > line && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) {
            --end;
        }
        while (line < end && (*line == ' ' || *line == '\t')) {
            ++line;
        }
        char* word_end = line;
        while (word_end < end && *word_end != ' ' && *word_end != '\t') {
            ++word_end;
        }
        char* value = word_end;
        while (value < end && (*value == ' ' || *value == '\t')) {
            ++value;
        }
        size_t word = static_cast<size_t>(word_end - line), n = static_cast<size_t>(end - value);
        if (word == 0) {
            // blank or comment
        } else if (word == 6 && memcmp(line, "driver", 6) == 0 && n > 0) {
            // A later line for the same setting simply replaces the earlier one.
            Set_Wide(value, n, settings.driver);
        } else if (word == 5 && memcmp(line, "trace", 5) == 0 && n > 0) {
            Set_Wide(value, n, settings.trace);
            settings.trace_relative_to_tap = true;
        } else if (word == 5 && memcmp(line, "limit", 5) == 0 && n > 0 && n < sizeof settings.limit) {
            // The condition n < sizeof settings.limit leaves room for the terminator; a longer
            // value falls to the last branch and is noted as not understood.
            memcpy(settings.limit, value, n);
            settings.limit[n] = '\0';
        } else {
            Line note;
            note.n = 0;
            Put(note, "plctap.conf line ");
            Put_Uint(note, static_cast<uint64_t>(number));
            Put(note, " not understood, ignored (driver PATH, trace PATH, limit MB)");
            Note(note.text, note.n);
        }
        line = next;
    }
}

// Compares the text only, without regard to case. Another spelling of the same file, such as a
// short name, passes here and is caught in Bind_Driver by comparing module handles.
bool Same_Path(const wchar_t* a, const wchar_t* b) { return lstrcmpiW(a, b) == 0; }

// The trace: PLCTAP_TRACE, else `trace` of plctap.conf, else plctap-trace.txt
// beside the tap, or in the temporary folder when the tap's is not writable.
// "off" traces nothing.
void Open_Trace(const Settings& settings) {
    uint64_t limit = DEFAULT_LIMIT;
    if (settings.limit[0] != '\0' && !Parse_Megabytes(settings.limit, &limit)) {
        Line note;
        note.n = 0;
        Put(note, "limit ");
        Put(note, settings.limit);
        Put(note, " is not a number of megabytes; 64 it is");
        Note(note.text, note.n);
        limit = DEFAULT_LIMIT;
    }
    trace_limit = limit;
    // The limit is parsed before this, so a bad one is noted either way. Returning here leaves
    // `tracing` false, and calls go through untimed.
    if (lstrcmpiW(settings.trace, L"off") == 0) {
        return;
    }
    bool named = settings.trace[0] != L'\0';
    if (named) {
        if (settings.trace_relative_to_tap) {
            if (!Resolve(settings.trace, trace_path)) {
                // Without a full path the text as given is kept, so that the message about the
                // failed open can name it.
                lstrcpynW(trace_path, settings.trace, PATH_SIZE);
            }
        } else {
            // A relative path from the environment is taken from the host's current folder, unlike
            // one from plctap.conf.
            DWORD n = GetFullPathNameW(settings.trace, PATH_SIZE, trace_path, nullptr);
            if (n == 0 || n >= PATH_SIZE) {
                lstrcpynW(trace_path, settings.trace, PATH_SIZE);
            }
        }
    } else if (!Resolve(L"plctap-trace.txt", trace_path)) {
        trace_path[0] = L'\0';
    }
    HANDLE file = Open_Trace_File(trace_path);
    // Only the default file moves to the temporary folder. If a file that was asked for cannot be
    // opened, that is reported and nothing is traced.
    if (file == INVALID_HANDLE_VALUE && !named) {
        wchar_t temp[PATH_SIZE];
        DWORD n = GetTempPathW(PATH_SIZE, temp);
        // The name needs 17 elements with its terminator, so the margin of 20 is enough.
        if (n > 0 && n + 20 < PATH_SIZE) {
            lstrcpynW(trace_path, temp, PATH_SIZE);
            lstrcpynW(trace_path + n, L"plctap-trace.txt", static_cast<int>(PATH_SIZE - n));
            file = Open_Trace_File(trace_path);
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        Say_Once("cannot open the trace file", GetLastError());
        return;
    }
    trace_file = file;
    LARGE_INTEGER size;
    // The file is continued, so what it already holds counts towards the limit.
    trace_size = GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0u;
    lstrcpynW(rotated_path, trace_path, PATH_SIZE);
    size_t n = wcslen(rotated_path);
    rotated_path[n] = L'.';
    rotated_path[n + 1] = L'1';
    rotated_path[n + 2] = L'\0';
    // Last, once the handle, the size and both paths are in place for the writers.
    tracing = true;
}

// "2.3.0.1" from the file's version resource, or nothing.
void Put_Version(Line& line, const wchar_t* path) {
    static uint8_t block[32768];
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT info_size = 0;
    Put(line, "\"");
    // A file without version information, or with more than 32768 bytes of it, prints as "".
    if (size != 0 && size <= sizeof block && GetFileVersionInfoW(path, 0, size, block) &&
        VerQueryValueW(block, L"\\", reinterpret_cast<void**>(&info), &info_size) && info != nullptr &&
        info_size >= sizeof *info) {
        Put_Uint(line, HIWORD(info->dwFileVersionMS));
        Put_Char(line, '.');
        Put_Uint(line, LOWORD(info->dwFileVersionMS));
        Put_Char(line, '.');
        Put_Uint(line, HIWORD(info->dwFileVersionLS));
        Put_Char(line, '.');
        Put_Uint(line, LOWORD(info->dwFileVersionLS));
    }
    Put(line, "\"");
}

// Needs driver_path and local_bias, so Load calls it after setting both. It adds its own line end
// because the header goes through Write_Raw, both at the start and after each rotation.
void Make_Header(const Stamp& started) {
    header.n = 0;
    Put(header, "# plctap " PLCTAP_VERSION " driver=");
    Put_Quoted_Wide(header, driver_path);
    Put(header, " driver_version=");
    Put_Version(header, driver_path);
    wchar_t process[PATH_SIZE];
    DWORD n = GetModuleFileNameW(nullptr, process, PATH_SIZE);
    process[n < PATH_SIZE ? n : PATH_SIZE - 1] = L'\0';
    Put(header, " process=");
    Put_Quoted_Wide(header, process);
    Put(header, " pid=");
    Put_Uint(header, GetCurrentProcessId());
    Put(header, " started=\"");
    Put_Wall(header, started.wall);
    Put(header, "\"\r\n");
}

// Why the real driver is not there, into `line`; false when it is bound.
bool Bind_Driver(Line& line) {
    // Returns true once every entry of op_bindings has been found and stored in real_ops. `line`
    // starts with the driver's path in either case, and on failure the reason follows it; Load
    // uses the text only then.
    Put(line, "real driver ");
    Put_Quoted_Wide(line, driver_path);
    if (Same_Path(driver_path, self_path)) {
        Put(line, " is the tap itself");
        return false;
    }
    // With this flag the libraries the driver itself needs are looked for in the driver's folder
    // first, instead of the host's.
    HMODULE real = LoadLibraryExW(driver_path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (real == nullptr) {
        Put(line, " cannot be loaded:");
        Put_Error(line, GetLastError());
        return false;
    }
    if (real == self_module) {
        // Another name of this very file: calling it would call us again.
        FreeLibrary(real);
        Put(line, " is the tap itself");
        return false;
    }
    for (int op = 0; op < OP_COUNT; ++op) {
        // Looked up by ordinal, so the names the driver exports do not matter.
        real_ops[op] = GetProcAddress(real, MAKEINTRESOURCEA(op_bindings[op].ordinal));
        if (real_ops[op] == nullptr) {
            // Saved before the message is built, so it still belongs to the failed lookup.
            DWORD error = GetLastError();
            Put(line, " lacks ");
            Put(line, op_bindings[op].name);
            Put(line, " (ordinal ");
            Put_Uint(line, op_bindings[op].ordinal);
            Put(line, "):");
            Put_Error(line, error);
            // One missing entry rejects the whole driver; the addresses already found would point
            // into a library that is about to be unloaded.
            memset(real_ops, 0, sizeof real_ops);
            FreeLibrary(real);
            return false;
        }
    }
    // The module handle is not kept and not freed, so the driver stays loaded and the addresses in
    // real_ops stay valid.
    return true;
}

void Load() {
    // Threads that make their first call at the same time wait here until the outcome is known;
    // the test below then sends them back without loading again.
    AcquireSRWLockExclusive(&load_lock);
    if (load_state != LOAD_NOT_TRIED) {
        ReleaseSRWLockExclusive(&load_lock);
        return;
    }
    Stamp started = Now();
    FILETIME utc, local;
    utc.dwLowDateTime = static_cast<DWORD>(started.wall);
    utc.dwHighDateTime = static_cast<DWORD>(started.wall >> 32);
    if (FileTimeToLocalFileTime(&utc, &local)) {
        // Subtracted as unsigned and then read as signed, so zones west of Greenwich come out
        // negative: five hours behind UTC is -180000000000.
        local_bias = static_cast<int64_t>(((static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime) -
                                          started.wall);
    }

    // The tap's own path comes first: plctap.conf and relative paths are found through tap_dir,
    // and Bind_Driver compares against self_path.
    DWORD n = GetModuleFileNameW(self_module, self_path, PATH_SIZE);
    self_path[n < PATH_SIZE ? n : PATH_SIZE - 1] = L'\0';
    lstrcpynW(tap_dir, self_path, PATH_SIZE);
    wchar_t* slash = wcsrchr(tap_dir, L'\\');
    if (slash != nullptr) {
        slash[1] = L'\0';
    }

    // Being static it starts zeroed, so settings that nothing fills in read as empty strings.
    static Settings settings;  // large; read once
    notes.n = 0;
    Read_Conf(settings);
    wchar_t env[PATH_SIZE];
    // The variables are read after plctap.conf and overwrite its values, which is how they win.
    if (Get_Env(L"PLCTAP_DRIVER", env)) {
        lstrcpynW(settings.driver, env, PATH_SIZE);
    }
    if (Get_Env(L"PLCTAP_TRACE", env)) {
        lstrcpynW(settings.trace, env, PATH_SIZE);
        settings.trace_relative_to_tap = false;
    }
    if (Get_Env(L"PLCTAP_LIMIT", env)) {
        int m = WideCharToMultiByte(CP_UTF8, 0, env, -1, settings.limit, sizeof settings.limit, nullptr, nullptr);
        if (m <= 0) {
            // A value too long for the field fails to convert; "?" makes Open_Trace report it as
            // no number.
            lstrcpynA(settings.limit, "?", sizeof settings.limit);
        }
    }
    // Never a search: an absolute path, or one taken from the tap's folder.
    if (!Resolve(settings.driver[0] != L'\0' ? settings.driver : L"X_UTW2.real.dll", driver_path)) {
        lstrcpynW(driver_path, settings.driver, PATH_SIZE);
    }

    Open_Trace(settings);
    Line failure;
    failure.n = 0;
    bool bound = Bind_Driver(failure);
    Make_Header(started);

    AcquireSRWLockExclusive(&trace_lock);
    if (tracing) {
        // The header goes in before load_state is published. Other threads cannot get past Bound()
        // until then, so their lines come after it.
        Write_Raw(header.text, header.n);
    }
    ReleaseSRWLockExclusive(&trace_lock);
    for (size_t at = 0; at < notes.n;) {
        size_t end = at;
        while (end < notes.n && notes.text[end] != '\n') {
            ++end;
        }
        Trace_Info(notes.text + at, end - at);
        // Steps over the '\n' that ends the note.
        at = end + 1;
    }
    if (!bound) {
        // A failed load goes to the trace and to the error output, since tracing may be off or may
        // have failed too.
        Put(failure, "; every operation fails");
        Trace_Info(failure.text, failure.n);
        Line message;
        message.n = 0;
        Put(message, "plctap: ");
        Put(message, failure.text, failure.n);
        Put(message, "\r\n");
        To_Stderr(message.text, message.n);
    }
    // Comes after everything else has been set up: a thread that reads LOAD_BOUND with acquire
    // order also sees all of real_ops and the open trace.
    __atomic_store_n(&load_state, bound ? LOAD_BOUND : LOAD_FAILED, __ATOMIC_RELEASE);
    ReleaseSRWLockExclusive(&load_lock);
}

// Set on a thread while it is in a call of the real driver: a call coming
// back into the tap from there is a loop (two taps naming each other).
DWORD tls_inside = TLS_OUT_OF_INDEXES;
LONG loop_said;

void Say_Loop() {
    // The exchange returns the old value, so only the first thread to get here reports, however
    // many meet the loop.
    if (InterlockedExchange(&loop_said, 1) != 0) {
        return;
    }
    static const char text[] =
        "real driver called the tap again (do two taps name each other?); such calls fail";
    Trace_Info(text, sizeof text - 1);
    To_Stderr("plctap: ", 8);
    To_Stderr(text, sizeof text - 1);
    To_Stderr("\r\n", 2);
}

// True when the real driver's operations can be called; the caller then
// calls one and Leave()s.
inline bool Bound() {
    // Once loaded, this one atomic read is the usual cost; load_lock is not touched again.
    LONG state = __atomic_load_n(&load_state, __ATOMIC_ACQUIRE);
    if (state == LOAD_NOT_TRIED) {
        Load();
        state = __atomic_load_n(&load_state, __ATOMIC_ACQUIRE);
    }
    if (state != LOAD_BOUND) {
        return false;
    }
    // Without a TLS slot the loop test is left out and calls still go through.
    if (tls_inside != TLS_OUT_OF_INDEXES) {
        if (TlsGetValue(tls_inside) != nullptr) {
            Say_Loop();
            // The mark belongs to the outer call on this thread and stays set. The inner call gets
            // false and hands it to Leave, which then clears nothing.
            return false;
        }
        TlsSetValue(tls_inside, reinterpret_cast<void*>(1));
    }
    return true;
}

// Takes what Bound() returned, and must be called on the same thread after the driver returns; a
// mark left standing would make the thread's next call look like a loop.
inline void Leave(bool bound) {
    if (bound && tls_inside != TLS_OUT_OF_INDEXES) {
        TlsSetValue(tls_inside, nullptr);
    }
}

// The call's stamp (before it) and the ticks it took.
struct Call {
    Stamp at;
    int64_t ticks;
    DWORD error;  // the driver's last error, given back to the host after tracing
};

// Called after Bound(), so the time Load takes does not count as time of the driver.
inline void Start(Call& call) { call.at = Now(); }

inline void Finish(Call& call) {
    // The clock is read first and the last error next, before line building and file writes can
    // overwrite it.
    call.ticks = Qpc() - call.at.qpc;
    call.error = GetLastError();
}

void Begin_Line(Line& line, const Call& call) {
    line.n = 0;
    Put_Stamp(line, call.at, GetCurrentThreadId());
}

enum Send_Kind { SEND_SHORT, SEND_TIMED, SEND_LONG };

// Indexed by Send_Kind, so the order must match the enum.
const char* const send_names[] = {"Drv_Send", "Drv_Send_Timed", "Drv_Send_Long"};

// `kind` decides what `request` is cast to, so it has to agree with the buffer the host passed.
// `timeout` matters only for SEND_TIMED.
int32_t Call_Send(bool bound, Send_Kind kind, int32_t port, void* request, int32_t timeout) {
    if (!bound) {
        return TAP_NO_DRIVER;
    }
    switch (kind) {
    case SEND_SHORT:
        return Real<Send_Fn>(OP_SEND)(port, static_cast<DriverBuffer*>(request));
    case SEND_TIMED:
        return Real<Send_Timed_Fn>(OP_SEND_TIMED)(port, static_cast<DriverBuffer*>(request), timeout);
    default:
        return Real<Send_Long_Fn>(OP_SEND_LONG)(port, static_cast<LongDriverBuffer*>(request));
    }
}

// The three sends: the request is traced as it was handed on, whatever the
// driver does to the buffer.
int32_t Send_Any(Send_Kind kind, int32_t port, void* request, int32_t timeout) {
    bool bound = Bound();
    // Read without the lock: a stale value costs at most some wasted work, as Write_Line tests
    // again. On this path nothing is copied or timed.
    if (!tracing) {
        int32_t direct = Call_Send(bound, kind, port, request, timeout);
        Leave(bound);
        return direct;
    }
    unsigned count = 0, room = DRIVER_DATA_SIZE;
    const uint8_t* data = nullptr;
    if (kind == SEND_LONG) {
        room = DRIVER_LONG_DATA_SIZE;
        if (request != nullptr) {
            const LongDriverBuffer* r = static_cast<const LongDriverBuffer*>(request);
            data = r->data;
            // The long count is two bytes, low byte first: {0x2C, 0x01} is 0x012C, or 300.
            count = static_cast<unsigned>(r->count[0] | (r->count[1] << 8));
        }
    } else if (request != nullptr) {
        const DriverBuffer* r = static_cast<const DriverBuffer*>(request);
        data = r->data;
        count = r->count;
    }
    uint8_t copy[DRIVER_LONG_DATA_SIZE];
    if (data != nullptr) {
        // Limited to the buffer's own size, because the count comes from the host and may claim
        // more. The uncut count is still the one printed.
        memcpy(copy, data, count < room ? count : room);
    }
    Call call;
    Start(call);
    int32_t result = Call_Send(bound, kind, port, request, timeout);
    Finish(call);
    Leave(bound);

    Line line;
    Begin_Line(line, call);
    Put_Port(line, send_names[kind], port);
    if (kind == SEND_TIMED) {
        Put(line, " timeout=");
        Put_Int(line, timeout);
    }
    if (data != nullptr) {
        Put_Data(line, copy, count, room);
    } else {
        Put(line, " request=null");
    }
    Put_Result(line, result);
    Put_Duration(line, call.ticks);
    // Passing the port ends its poll run first, so the polls before this send appear above it.
    Trace_Call(line, port, false);
    // Last of all, since writing the trace changes the thread's last error and the host should see
    // the driver's.
    SetLastError(call.error);
    return result;
}

// Drv_Check and Drv_Release_Port: a port in, a result out.
int32_t Port_Call(Op_Index op, const char* name, int32_t port) {
    bool bound = Bound();
    if (!tracing) {
        int32_t direct = bound ? Real<Port_Fn>(op)(port) : TAP_NO_DRIVER;
        Leave(bound);
        return direct;
    }
    Call call;
    Start(call);
    int32_t result = bound ? Real<Port_Fn>(op)(port) : TAP_NO_DRIVER;
    Finish(call);
    Leave(bound);
    // Another thread may have stopped the trace during the call; testing again saves building a
    // line that would be dropped.
    if (tracing) {
        Line line;
        Begin_Line(line, call);
        Put_Port(line, name, port);
        Put_Result(line, result);
        Put_Duration(line, call.ticks);
        // Ends the port's poll run as well, so a release leaves no run behind for the next user of
        // that number.
        Trace_Call(line, port, false);
    }
    SetLastError(call.error);
    return result;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    // Only quick set-up is done here. Loading another library while the system holds its loader
    // lock can deadlock, so that waits for the first call.
    if (reason == DLL_PROCESS_ATTACH) {
        self_module = instance;
        DisableThreadLibraryCalls(instance);
        // May fail and give TLS_OUT_OF_INDEXES, which Bound and Leave both test for.
        tls_inside = TlsAlloc();
        // Must be set before any line is built, as Qpc_Us divides by it.
        QueryPerformanceFrequency(&qpc_frequency);
        QueryPerformanceCounter(&qpc_loaded);
    } else if (reason == DLL_PROCESS_DETACH) {
        // Polls still running are written; at process exit another thread
        // may have held the lock when it was stopped, so never wait for it.
        if (TryAcquireSRWLockExclusive(&trace_lock)) {
            Flush_All_Runs();
            if (trace_file != INVALID_HANDLE_VALUE) {
                CloseHandle(trace_file);
                trace_file = INVALID_HANDLE_VALUE;
            }
            tracing = false;
            ReleaseSRWLockExclusive(&trace_lock);
        }
        // `reserved` is null when the tap is unloaded by FreeLibrary and not null when the process
        // ends; in the second case the slot goes with the process.
        if (tls_inside != TLS_OUT_OF_INDEXES && reserved == nullptr) {
            TlsFree(tls_inside);
        }
    }
    return TRUE;
}

int32_t PLCLINK_DRV_CALL Drv_Open(const char* name, int32_t mode, int32_t port_count) {
    bool bound = Bound();
    if (!tracing) {
        int32_t direct = bound ? Real<Open_Fn>(OP_OPEN)(name, mode, port_count) : TAP_NO_DRIVER;
        Leave(bound);
        return direct;
    }
    Call call;
    Start(call);
    int32_t result = bound ? Real<Open_Fn>(OP_OPEN)(name, mode, port_count) : TAP_NO_DRIVER;
    Finish(call);
    Leave(bound);
    if (tracing) {
        Line line;
        Begin_Line(line, call);
        Put(line, "Drv_Open name=");
        if (name == nullptr) {
            Put(line, "null");
        } else {
            size_t n = 0;
            // Reads at most 256 bytes of the name, so a missing terminator cannot make the trace
            // run on.
            while (n < 256 && name[n] != '\0') {
                ++n;
            }
            Put_Quoted(line, name, n);
        }
        Put(line, " mode=");
        Put_Int(line, mode);
        Put(line, " ports=");
        Put_Int(line, port_count);
        Put_Result(line, result);
        Put_Duration(line, call.ticks);
        // Opening the driver belongs to no port, so -1 leaves the poll runs alone.
        Trace_Call(line, -1, false);
    }
    SetLastError(call.error);
    return result;
}

int32_t PLCLINK_DRV_CALL Drv_Close(void) {
    bool bound = Bound();
    if (!tracing) {
        int32_t direct = bound ? Real<Close_Fn>(OP_CLOSE)() : TAP_NO_DRIVER;
        Leave(bound);
        return direct;
    }
    Call call;
    Start(call);
    int32_t result = bound ? Real<Close_Fn>(OP_CLOSE)() : TAP_NO_DRIVER;
    Finish(call);
    Leave(bound);
    if (tracing) {
        Line line;
        Begin_Line(line, call);
        Put(line, "Drv_Close");
        Put_Result(line, result);
        Put_Duration(line, call.ticks);
        // Closing ends the runs of all ports, so their lines stand above this one.
        Trace_Call(line, -1, true);
    }
    SetLastError(call.error);
    return result;
}

int32_t PLCLINK_DRV_CALL Drv_Open_Port(StationAddress* address, int16_t* port_out) {
    bool bound = Bound();
    if (!tracing) {
        int32_t direct = bound ? Real<Open_Port_Fn>(OP_OPEN_PORT)(address, port_out) : TAP_NO_DRIVER;
        Leave(bound);
        return direct;
    }
    Call call;
    Start(call);
    int32_t result = bound ? Real<Open_Port_Fn>(OP_OPEN_PORT)(address, port_out) : TAP_NO_DRIVER;
    Finish(call);
    Leave(bound);
    if (tracing) {
        Line line;
        Begin_Line(line, call);
        Put(line, "Drv_Open_Port");
        Put_Address(line, address);
        Put_Result(line, result);
        int32_t port = -1;
        // The port is read only after a result of 0; otherwise the driver may not have written it,
        // and -1 ends no run.
        if (result == 0 && port_out != nullptr) {
            port = *port_out;
            Put(line, " port=");
            Put_Int(line, port);
        }
        Put_Duration(line, call.ticks);
        // A port handed out again starts with no poll run of its own.
        Trace_Call(line, port, false);
    }
    SetLastError(call.error);
    return result;
}

int32_t PLCLINK_DRV_CALL Drv_Fetch(int32_t port, StationAddress* address, DriverBuffer* answer) {
    bool bound = Bound();
    if (!tracing) {
        int32_t direct = bound ? Real<Fetch_Fn>(OP_FETCH)(port, address, answer) : TAP_NO_DRIVER;
        Leave(bound);
        return direct;
    }
    Call call;
    Start(call);
    int32_t result = bound ? Real<Fetch_Fn>(OP_FETCH)(port, address, answer) : TAP_NO_DRIVER;
    Finish(call);
    Leave(bound);
    if (tracing) {
        Line line;
        Begin_Line(line, call);
        Put_Port(line, "Drv_Fetch", port);
        Put_Address(line, address);
        if (answer == nullptr) {
            Put(line, " answer=null");
        }
        Put_Result(line, result);
        // The answer is read after the driver has filled it, and only on a result of 0, when its
        // count and data have a meaning.
        if (result == 0 && answer != nullptr) {
            Put_Data(line, answer->data, answer->count, DRIVER_DATA_SIZE);
        }
        Put_Duration(line, call.ticks);
        Trace_Call(line, port, false);
    }
    SetLastError(call.error);
    return result;
}

int32_t PLCLINK_DRV_CALL Drv_Send(int32_t port, DriverBuffer* request) {
    // The 0 is a filler: Call_Send does not pass a timeout on for this kind.
    return Send_Any(SEND_SHORT, port, request, 0);
}

int32_t PLCLINK_DRV_CALL Drv_Send_Timed(int32_t port, DriverBuffer* request, int32_t timeout) {
    return Send_Any(SEND_TIMED, port, request, timeout);
}

int32_t PLCLINK_DRV_CALL Drv_Send_Long(int32_t port, LongDriverBuffer* request) {
    return Send_Any(SEND_LONG, port, request, 0);
}

int32_t PLCLINK_DRV_CALL Drv_Poll(int32_t port) {
    bool bound = Bound();
    if (!tracing) {
        int32_t direct = bound ? Real<Port_Fn>(OP_POLL)(port) : TAP_NO_DRIVER;
        Leave(bound);
        return direct;
    }
    Call call;
    Start(call);
    int32_t result = bound ? Real<Port_Fn>(OP_POLL)(port) : TAP_NO_DRIVER;
    Finish(call);
    Leave(bound);
    // Ports outside the table have no slot in `runs`, so each poll gets a line, and -1 tells
    // Trace_Call there is no run to end.
    if (port < 0 || port >= RUN_PORTS) {
        Line line;
        Begin_Line(line, call);
        Put_Port(line, "Drv_Poll", port);
        Put_Result(line, result);
        Put_Duration(line, call.ticks);
        Trace_Call(line, -1, false);
        SetLastError(call.error);
        return result;
    }
    // Taken only after the driver has returned, so a slow poll on one port does not hold up
    // tracing on the others.
    AcquireSRWLockExclusive(&trace_lock);
    Poll_Run& run = runs[port];
    // Results 0, 0, 0, 1 on a port give a run with count 3; the 1 then writes it as "-> 0 x3 over
    // N ms" and starts a run of its own.
    if (run.active && run.result == result) {
        ++run.count;
        run.last_qpc = call.at.qpc;
    } else {
        // Has to come before the fields are overwritten, as it prints the old run from them; it
        // does nothing when no run is active.
        Flush_Run(port);
        run.active = true;
        run.result = result;
        run.count = 1;
        run.thread = GetCurrentThreadId();
        run.first = call.at;
        run.first_ticks = call.ticks;
        run.last_qpc = call.at.qpc;
    }
    ReleaseSRWLockExclusive(&trace_lock);
    SetLastError(call.error);
    return result;
}

int32_t PLCLINK_DRV_CALL Drv_Check(int32_t port) { return Port_Call(OP_CHECK, "Drv_Check", port); }

int32_t PLCLINK_DRV_CALL Drv_Release_Port(int32_t port) { return Port_Call(OP_RELEASE, "Drv_Release_Port", port); }

}  // extern "C"
