#include "trace/write.h"

namespace trace {

namespace {

// The line being made: every byte is counted, those past the room are
// dropped, so the caller learns the whole length.
struct Out {
    char* text;
    size_t room;
    // Bytes asked for so far, not bytes stored: once it passes `room` the line is cut, and only
    // min(n, room) bytes of `text` are filled.
    size_t n;
};

void Put_Char(Out& out, char c) {
    if (out.n < out.room) {
        out.text[out.n] = c;
    }
    ++out.n;
}

void Put(Out& out, const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        Put_Char(out, text[i]);
    }
}

void Put(Out& out, const char* text) {
    while (*text != '\0') {
        Put_Char(out, *text++);
    }
}

void Put_Uint(Out& out, uint64_t value, int width = 0, char pad = ' ') {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) {
        Put_Char(out, pad);
    }
    while (n > 0) {
        Put_Char(out, digits[--n]);
    }
}

void Put_Int(Out& out, int64_t value) {
    if (value < 0) {
        Put_Char(out, '-');
        // Adding 1 before negating keeps the smallest int64_t from overflowing; the 1 is put back
        // once the value is unsigned. For -5: -(-4) is 4, plus 1 is 5.
        Put_Uint(out, static_cast<uint64_t>(-(value + 1)) + 1u);
    } else {
        Put_Uint(out, static_cast<uint64_t>(value));
    }
}

// Applied to a run's poll count and to a call's duration; the elapsed time and the run's span are
// written uncapped.
uint64_t Capped(uint64_t value) { return value < TRACE_NUMBER_MAX ? value : TRACE_NUMBER_MAX; }

// The field's digits, the largest value they hold if it is larger.
void Put_Digits(Out& out, uint16_t value, int width) {
    // Put_Uint would let a larger value widen the field, so it is clamped first: a month of 123 is
    // written as 99, and the columns after it stay in place.
    uint16_t largest = width == 4 ? 9999 : width == 3 ? 999 : 99;
    Put_Uint(out, value < largest ? value : largest, width, '0');
}

const char kHex[] = "0123456789ABCDEF";

void Put_Hex(Out& out, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (i != 0) {
            Put_Char(out, ' ');
        }
        Put_Char(out, kHex[data[i] >> 4]);
        Put_Char(out, kHex[data[i] & 15]);
    }
}

void Put_Hex_Escape(Out& out, unsigned char c) {
    Put(out, "\\x");
    Put_Char(out, kHex[c >> 4]);
    Put_Char(out, kHex[c & 15]);
}

void Put_Text(Out& out, const char* text, size_t n, TraceText kind) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char escape = Trace_Escape_Of(c, kind);
        if (escape == 'x') {
            Put_Hex_Escape(out, c);
        } else {
            if (escape != 0) {
                Put_Char(out, '\\');
            }
            Put_Char(out, static_cast<char>(c));
        }
    }
}

void Put_Quoted(Out& out, const char* text, size_t n) {
    Put_Char(out, '"');
    Put_Text(out, text, n, TRACE_TEXT_QUOTED);
    Put_Char(out, '"');
}

size_t Length(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

// "2026-12-23 21:00:00.125": each field in its digits, then what follows it.
void Put_Wall(Out& out, const WallClock& wall) {
    const struct {
        uint16_t WallClock::*field;
        int width;
        char after;
    } parts[] = {{&WallClock::year, 4, '-'},     {&WallClock::month, 2, '-'},  {&WallClock::day, 2, ' '},
                 {&WallClock::hour, 2, ':'},     {&WallClock::minute, 2, ':'}, {&WallClock::second, 2, '.'},
                 {&WallClock::millisecond, 3, 0}};
    for (const auto& part : parts) {
        Put_Digits(out, wall.*part.field, part.width);
        if (part.after != 0) {
            Put_Char(out, part.after);
        }
    }
}

// " 231" or " 231.456": microseconds as ms; whole ms without decimals
// unless `micros`.
void Put_Ms(Out& out, uint64_t us, bool micros, int width) {
    // Only the whole milliseconds are padded to `width`. The remainder needs its leading zeros:
    // 1005 us is "1.005", not "1.5".
    Put_Uint(out, us / 1000u, width);
    if (micros || us % 1000u != 0) {
        Put_Char(out, '.');
        Put_Uint(out, us % 1000u, 3, '0');
    }
}

// "[   234 ms] " or "2026-12-23 21:00:00.125 [     1.234 ms] thread=5 "
void Put_Stamp(Out& out, const LineStamp& stamp) {
    if (stamp.tap) {
        Put_Wall(out, stamp.wall);
        Put_Char(out, ' ');
    }
    Put_Char(out, '[');
    Put_Ms(out, stamp.elapsed_us, stamp.tap, TRACE_ELAPSED_WIDTH);
    Put_Char(out, ' ');
    Put(out, TRACE_MS);
    Put(out, "] ");
    if (stamp.tap) {
        Put(out, TRACE_KEY_THREAD);
        Put_Char(out, '=');
        Put_Uint(out, stamp.thread);
        Put_Char(out, ' ');
    }
}

// " key="
void Put_Key(Out& out, const char* key) {
    Put_Char(out, ' ');
    Put(out, key);
    Put_Char(out, '=');
}

void Put_Int_Field(Out& out, const char* key, int64_t value) {
    Put_Key(out, key);
    Put_Int(out, value);
}

void Put_Address(Out& out, const uint8_t* address) {
    Put_Key(out, TRACE_KEY_ADDRESS);
    if (address == nullptr) {
        Put(out, TRACE_NULL);
    } else {
        // The caller's pointer must have sizeof(StationAddress) readable bytes; no length comes
        // with it.
        Put_Hex(out, address, sizeof(StationAddress));
    }
}

// " count=N data=..": at most the buffer's room of data is shown.
void Put_Buffer(Out& out, const CallLine& call) {
    Put_Int_Field(out, TRACE_KEY_COUNT, call.count);
    Put_Key(out, TRACE_KEY_DATA);
    uint32_t room = Trace_Room(call.op);
    Put_Hex(out, call.data, call.count < room ? call.count : room);
}

void Put_Arguments(Out& out, const CallLine& call) {
    DriverOp op = call.op;
    if (op == DriverOp::Open) {
        Put_Key(out, TRACE_KEY_NAME);
        if (call.name == nullptr) {
            Put(out, TRACE_NULL);
        } else {
            Put_Quoted(out, call.name, call.name_length);
        }
        Put_Int_Field(out, TRACE_KEY_MODE, call.mode);
        Put_Int_Field(out, TRACE_KEY_PORTS, call.port_count);
        return;
    }
    if (op == DriverOp::Close) {
        return;
    }
    if (op != DriverOp::Open_Port) {
        Put_Int_Field(out, TRACE_KEY_PORT, call.port);
    }
    if (op == DriverOp::Open_Port || op == DriverOp::Fetch) {
        Put_Address(out, call.address);
    }
    if (op == DriverOp::Fetch && call.answer_null) {
        Put_Key(out, TRACE_KEY_ANSWER);
        Put(out, TRACE_NULL);
    }
    if (op == DriverOp::Send_Timed) {
        Put_Int_Field(out, TRACE_KEY_TIMEOUT, call.timeout);
    }
    if (Trace_Is_Send(op)) {
        if (call.data != nullptr) {
            Put_Buffer(out, call);
        } else {
            Put_Key(out, TRACE_KEY_REQUEST);
            Put(out, TRACE_NULL);
        }
    }
}

// "12 us": the shape of the duration, which a reader takes the last note of
// that shape for.
bool Reads_As_Duration(const char* text, size_t n) {
    if (n < 4 || text[n - 3] != ' ' || text[n - 2] != TRACE_US[0] || text[n - 1] != TRACE_US[1]) {
        return false;
    }
    for (size_t i = 0; i + 3 < n; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

// What follows the result: what the driver delivered, a run, the notes, the duration.
void Put_After_Result(Out& out, const CallLine& call) {
    if (call.op == DriverOp::Open_Port && call.has_opened_port) {
        Put_Int_Field(out, TRACE_KEY_PORT, call.opened_port);
    }
    if (call.op == DriverOp::Fetch && call.data != nullptr) {
        Put_Buffer(out, call);
    }
    if (call.op == DriverOp::Poll && (call.repeat > 1 || call.so_far)) {
        Put(out, " x");
        Put_Uint(out, Capped(call.repeat > 0 ? call.repeat : 1));
        Put_Char(out, ' ');
        Put(out, TRACE_RUN_OVER);
        Put_Char(out, ' ');
        Put_Ms(out, call.span_us, false, 0);
        Put_Char(out, ' ');
        Put(out, TRACE_MS);
        if (call.so_far) {
            Put_Char(out, ' ');
            Put(out, TRACE_SO_FAR);
        }
    }
    for (size_t i = 0; i < call.note_count; ++i) {
        const NoteLine& note = call.notes[i];
        Put(out, " (");
        if (i + 1 == call.note_count && !call.has_duration && Reads_As_Duration(note.text, note.length)) {
            // Not to be taken for the duration: its space escaped.
            Put(out, note.text, note.length - 3);
            Put_Hex_Escape(out, ' ');
            Put(out, TRACE_US);
        } else {
            Put_Text(out, note.text, note.length, TRACE_TEXT_NOTE);
        }
        Put_Char(out, ')');
    }
    if (call.has_duration) {
        Put(out, " (");
        Put_Uint(out, Capped(call.duration_us));
        Put_Char(out, ' ');
        Put(out, TRACE_US);
        Put_Char(out, ')');
    }
}

}  // namespace

size_t Trace_Put_Call(char* out, size_t room, const CallLine& call) {
    Out line{out, room, 0};
    Put_Stamp(line, call.stamp);
    Put(line, Trace_Op_Name(call.op));
    Put_Arguments(line, call);
    Put_Char(line, ' ');
    Put(line, TRACE_ARROW);
    Put_Char(line, ' ');
    Put_Int(line, call.result);
    Put_After_Result(line, call);
    return line.n;
}

size_t Trace_Put_Header(char* out, size_t room, const HeaderLine& header) {
    Out line{out, room, 0};
    Put(line, TRACE_HEADER_START);
    // A word: no space may split it, no '=' make it a key.
    for (const char* v = header.version; *v != '\0'; ++v) {
        unsigned char c = static_cast<unsigned char>(*v);
        if (c == ' ' || c == '=') {
            Put_Hex_Escape(line, c);
        } else {
            Put_Text(line, v, 1, TRACE_TEXT_QUOTED);
        }
    }
    const char* const quoted[][2] = {{TRACE_KEY_DRIVER, header.driver},
                                     {TRACE_KEY_DRIVER_VERSION, header.driver_version},
                                     {TRACE_KEY_PROCESS, header.process}};
    for (const auto& field : quoted) {
        Put_Key(line, field[0]);
        Put_Quoted(line, field[1], Length(field[1]));
    }
    Put_Int_Field(line, TRACE_KEY_PID, header.pid);
    Put_Key(line, TRACE_KEY_STARTED);
    Put_Char(line, '"');
    Put_Wall(line, header.started);
    Put_Char(line, '"');
    return line.n;
}

size_t Trace_Put_Tap_Note(char* out, size_t room, const char* text, size_t n) {
    Out line{out, room, 0};
    Put(line, TRACE_TAP_NOTE_START);
    Put_Text(line, text, n, TRACE_TEXT_LINE);
    return line.n;
}

size_t Trace_Put_Sim_Note(char* out, size_t room, uint64_t elapsed_us, const char* text, size_t n) {
    Out line{out, room, 0};
    LineStamp stamp;
    stamp.elapsed_us = elapsed_us;
    Put_Stamp(line, stamp);
    Put(line, TRACE_SIM_NOTE_START);
    Put_Text(line, text, n, TRACE_TEXT_LINE);
    return line.n;
}

// The result can be longer than `n`: the quotes add two bytes and a hex-escaped byte takes four,
// so 4 * n + 2 bytes of room always suffice.
size_t Trace_Put_Quoted(char* out, size_t room, const char* text, size_t n) {
    Out line{out, room, 0};
    Put_Quoted(line, text, n);
    return line.n;
}

size_t Trace_Put_Uint(char* out, size_t room, uint64_t value) {
    Out line{out, room, 0};
    Put_Uint(line, value);
    return line.n;
}

size_t Trace_Put_Wall(char* out, size_t room, const WallClock& wall) {
    Out line{out, room, 0};
    Put_Wall(line, wall);
    return line.n;
}

}  // namespace trace
