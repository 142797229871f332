// Before <windows.h>, whose `byte` the grammar's parameters would shadow.
#include "metrics/writer.h"
#include "trace/write.h"

#include "lines.h"
#include "trace_file.h"

#include <string.h>

namespace plctap {

namespace {

void Put_Char(Line& line, char c) { Put(line, &c, 1); }

// What trace/write.h wrote into the line's room (a cut line keeps its room).
void Took(Line& line, size_t n) {
    // `n` can be more than fitted, so the step is capped at the room left. With line.n at 4000
    // there are 94 bytes of room; a count of 120 moves line.n to 4094, not 4120, and the two bytes
    // for the line end stay free.
    size_t room = LINE_SIZE - 2 - line.n;
    line.n += n < room ? n : room;
}

// Needs line.n at or below LINE_SIZE - 2, which Put and Took keep; on a full line that End_Line
// has closed, the unsigned subtraction would wrap.
size_t Room(const Line& line) { return LINE_SIZE - 2 - line.n; }

// The wide text as UTF-8, into `utf8` (room for a path of PATH_SIZE).
size_t Utf8(const wchar_t* text, char* utf8, int room) {
    // A length of -1 makes the call convert the terminator too and count it, hence the n - 1
    // returned below. A failure, such as too little room, gives an empty string, so callers need
    // no check of their own.
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, room, nullptr, nullptr);
    if (n <= 0) {
        utf8[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n - 1);
}

trace::WallClock Wall_Of(uint64_t wall_utc) {
    SYSTEMTIME t = Local_Time(wall_utc);
    trace::WallClock wall;
    wall.year = t.wYear;
    wall.month = t.wMonth;
    wall.day = t.wDay;
    wall.hour = t.wHour;
    wall.minute = t.wMinute;
    wall.second = t.wSecond;
    wall.millisecond = t.wMilliseconds;
    return wall;
}

// A call of `op` as the tap stamps it: when it began, on which thread, its
// result and how long the real driver took.
trace::CallLine Call_Of(const TracedCall& traced, DriverOp op) {
    trace::CallLine call;
    call.stamp.tap = true;
    call.stamp.elapsed_us = Since_Load_Us(traced.at.qpc);
    if (Tracing()) {
        call.stamp.wall = Wall_Of(traced.at.wall);  // for the line only: the metrics need none
    }
    call.stamp.thread = traced.thread;
    call.op = op;
    call.result = traced.result;
    call.has_duration = true;
    call.duration_us = Qpc_Us(traced.ticks);
    return call;
}

// Every call but a poll is metered here, once, as its line is made; polls
// one by one (Meter_Poll), not as the runs the trace collapses them into.
void Make_Line(Line& line, const trace::CallLine& call) {
    line.n = 0;
    if (call.op != DriverOp::Poll) {
        Metrics_Call(call, call.stamp.thread);
    }
    if (Tracing()) {
        Took(line, trace::Trace_Put_Call(line.text, Room(line), call));
    }
}

}  // namespace

void Put(Line& line, const char* text, size_t n) {
    // Text that does not fit is cut without a sign. On a full line `n` becomes 0 and the copy does
    // nothing, so further Puts are harmless.
    if (n > LINE_SIZE - 2 - line.n) {
        n = LINE_SIZE - 2 - line.n;  // room for the line end, always
    }
    memcpy(line.text + line.n, text, n);
    line.n += n;
}

void Put(Line& line, const char* text) { Put(line, text, strlen(text)); }

void Put_Uint(Line& line, uint64_t value) {
    Took(line, trace::Trace_Put_Uint(line.text + line.n, Room(line), value));
}

void Put_Quoted_Wide(Line& line, const wchar_t* text) {
    char utf8[1024 * 3];
    size_t n = Utf8(text, utf8, sizeof utf8);
    Took(line, trace::Trace_Put_Quoted(line.text + line.n, Room(line), utf8, n));
}

void Put_Wide(Line& line, const wchar_t* text) {
    char utf8[1024 * 3];
    size_t n = Utf8(text, utf8, sizeof utf8);
    Put_Char(line, '"');
    Put(line, utf8, n);
    Put_Char(line, '"');
}

void Put_Error(Line& line, DWORD error) {
    wchar_t text[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text / sizeof text[0], nullptr);
    // System messages usually end in a full stop and a line break. Both go, so that the error
    // number can follow on the same line: error 5 reads " Access is denied (error 5)" on an
    // English system. When no message is found, n is 0 and only the number is written.
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.')) {
        --n;
    }
    text[n] = L'\0';
    char utf8[1536];
    int m = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    // Line breaks inside a message become spaces, to keep it on one line. The cast matters: where
    // char is signed, bytes of non-ASCII letters are negative and would count as control
    // characters. The bound leaves the terminator alone and also covers a failed conversion, where
    // m is 0.
    for (int i = 0; i + 1 < m; ++i) {
        if (static_cast<unsigned char>(utf8[i]) < 0x20) {
            utf8[i] = ' ';
        }
    }
    if (m > 1) {
        Put_Char(line, ' ');
        Put(line, utf8, static_cast<size_t>(m - 1));
    }
    Put(line, " (error ");
    Put_Uint(line, error);
    Put_Char(line, ')');
}

void Put_Wall(Line& line, uint64_t wall_utc) {
    Took(line, trace::Trace_Put_Wall(line.text + line.n, Room(line), Wall_Of(wall_utc)));
}

void Put_Span(Line& line, uint64_t us) {
    uint64_t seconds = us / 1000000u;
    if (seconds < 60) {
        uint64_t hundredths = us / 10000u;
        Put_Uint(line, hundredths / 100);
        Put_Char(line, '.');
        Put_Char(line, static_cast<char>('0' + hundredths % 100 / 10));
        Put_Char(line, static_cast<char>('0' + hundredths % 10));
        Put(line, " s");
        return;
    }
    if (seconds >= 3600) {
        Put_Uint(line, seconds / 3600);
        Put(line, " h ");
    }
    Put_Uint(line, seconds % 3600 / 60);
    Put(line, " min ");
    Put_Uint(line, seconds % 60);
    Put(line, " s");
}

// Makes no check, as the writers above stop at LINE_SIZE - 2. Call it once per line, last: a full
// line goes from 4094 to 4096 bytes.
void End_Line(Line& line) {
    line.text[line.n++] = '\r';
    line.text[line.n++] = '\n';
}

void Say(const char* text, size_t n) {
    Line message;
    message.n = 0;
    Put(message, "plctap: ");
    Put(message, text, n);
    End_Line(message);
    // Hosts without a console: a debugger or DebugView shows it.
    char z[LINE_SIZE + 1];
    // After End_Line the message may fill all LINE_SIZE bytes, so the copy has one more for the
    // terminator OutputDebugStringA needs.
    memcpy(z, message.text, message.n);
    z[message.n] = '\0';
    OutputDebugStringA(z);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    // The handle is null when the process has no stderr, and invalid when the query failed. The
    // result of the write is ignored, since there is nowhere left to report it.
    if (err != nullptr && err != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(err, message.text, static_cast<DWORD>(message.n), &written, nullptr);
    }
}

void Make_Header_Line(Line& line, const wchar_t* driver, const FileVersion* version, const wchar_t* process,
                      DWORD pid, uint64_t started_wall) {
    static char driver_utf8[1024 * 3], process_utf8[1024 * 3];  // under the load lock, once
    Utf8(driver, driver_utf8, sizeof driver_utf8);
    Utf8(process, process_utf8, sizeof process_utf8);
    Line numbers;
    numbers.n = 0;
    for (int i = 0; version != nullptr && i < 4; ++i) {
        if (i != 0) {
            Put_Char(numbers, '.');
        }
        Put_Uint(numbers, version->part[i]);
    }
    numbers.text[numbers.n] = '\0';
    trace::HeaderLine header;
    header.version = PLCTAP_VERSION;
    header.driver = driver_utf8;
    header.driver_version = numbers.text;
    header.process = process_utf8;
    header.pid = pid;
    header.started = Wall_Of(started_wall);
    line.n = 0;
    Took(line, trace::Trace_Put_Header(line.text, Room(line), header));
}

void Make_Info_Line(Line& line, const char* text, size_t n) {
    line.n = 0;
    Took(line, trace::Trace_Put_Tap_Note(line.text, Room(line), text, n));
}

void Make_Open_Line(Line& line, const TracedCall& traced, const char* name, int32_t mode, int32_t port_count) {
    trace::CallLine call = Call_Of(traced, DriverOp::Open);
    if (name != nullptr) {
        size_t n = 0;
        while (n < TRACE_NAME_MAX && name[n] != '\0') {
            ++n;
        }
        call.name = name;
        call.name_length = n;
    }
    call.mode = mode;
    call.port_count = port_count;
    Make_Line(line, call);
}

void Make_Close_Line(Line& line, const TracedCall& traced) { Make_Line(line, Call_Of(traced, DriverOp::Close)); }

void Make_Open_Port_Line(Line& line, const TracedCall& traced, const StationAddress* address,
                         const int16_t* port_given) {
    trace::CallLine call = Call_Of(traced, DriverOp::Open_Port);
    call.address = address != nullptr ? address->bytes : nullptr;
    if (port_given != nullptr) {
        call.has_opened_port = true;
        call.opened_port = *port_given;
    }
    Make_Line(line, call);
}

void Make_Fetch_Line(Line& line, const TracedCall& traced, int32_t port, const StationAddress* address,
                     const DriverBuffer* answer) {
    trace::CallLine call = Call_Of(traced, DriverOp::Fetch);
    call.port = port;
    call.address = address != nullptr ? address->bytes : nullptr;
    call.answer_null = answer == nullptr;
    if (traced.result == 0 && answer != nullptr) {
        call.data = answer->data;
        call.count = answer->count;
    }
    Make_Line(line, call);
}

void Make_Send_Line(Line& line, const TracedCall& traced, DriverOp op, int32_t port, const int32_t* timeout,
                    const uint8_t* data, unsigned count) {
    trace::CallLine call = Call_Of(traced, op);
    call.port = port;
    if (timeout != nullptr) {
        call.timeout = *timeout;
    }
    call.data = data;
    call.count = count;
    Make_Line(line, call);
}

void Make_Port_Line(Line& line, const TracedCall& traced, DriverOp op, int32_t port) {
    trace::CallLine call = Call_Of(traced, op);
    call.port = port;
    Make_Line(line, call);
}

void Meter_Poll(const TracedCall& traced, int32_t port) {
    if (Metrics_On()) {
        trace::CallLine call = Call_Of(traced, DriverOp::Poll);
        call.port = port;
        Metrics_Call(call, call.stamp.thread);
    }
}

void Make_Poll_Run_Line(Line& line, const TracedCall& first, int32_t port, uint32_t count, int64_t last_qpc,
                        bool so_far) {
    if (count == 1 && !so_far) {
        Make_Port_Line(line, first, DriverOp::Poll, port);
        return;
    }
    trace::CallLine call = Call_Of(first, DriverOp::Poll);
    call.port = port;
    call.repeat = count;
    // Whole ms, as the tap has always written a run's span.
    call.span_us = (Qpc_Us(last_qpc - first.at.qpc) + 500u) / 1000u * 1000u;
    call.so_far = so_far;
    call.has_duration = false;  // a run is many calls
    Make_Line(line, call);
}

}  // namespace plctap
