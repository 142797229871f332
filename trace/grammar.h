// The trace's line grammar, the one definition that the writer (trace/write.h)
// and the reader (trace/read.h) both follow; docs/trace-format.md describes
// it for people. Plain constants and inline functions: no heap, no
// exceptions, usable inside a DLL.
//
//   line      = header | note | call | poll-run | progress | blank
//   header    = "# plctap " VERSION { " " key "=" value }
//   note      = "# " text                     (the tap's: "# plctap: " text)
//             | elapsed " plcsim: " text      ("plcsim: loaded;" starts a run)
//   call      = stamp OP { " " key "=" value } " -> " RESULT
//               { " " key "=" value } { " (" note-text ")" } [ " (" US " us)" ]
//   poll-run  = stamp "Drv_Poll port=" P " -> " R " x" N " over " MS " ms"
//   progress  = poll-run " so far"
//   stamp     = elapsed " "                              (the simulator's)
//             | wall " " elapsed " thread=" T " "        (the tap's)
//   elapsed   = "[" MS-right-aligned-in-6 [ "." UUU ] " ms]"
//   wall      = YYYY "-" MM "-" DD " " hh ":" mm ":" ss "." mmm
//   value     = quoted | hex-run | word
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "driver/driver_ops.h"

// ---- line starts and words ------------------------------------------------

constexpr char TRACE_HEADER_START[] = "# plctap ";      // the tap's header, once per file
constexpr char TRACE_TAP_NOTE_START[] = "# plctap: ";   // the tap's own notes
constexpr char TRACE_SIM_NOTE_START[] = "plcsim: ";     // after the elapsed stamp
constexpr char TRACE_SIM_LOADED[] = "plcsim: loaded;";  // a new simulator run begins
constexpr char TRACE_ARROW[] = "->";                    // between the arguments and the result
constexpr char TRACE_NULL[] = "null";                   // a null pointer, in place of a value
constexpr char TRACE_RUN_OVER[] = "over";               // " x46 over 231 ms"
constexpr char TRACE_MS[] = "ms";
constexpr char TRACE_US[] = "us";          // the tap's call duration: " (12 us)"
constexpr char TRACE_SO_FAR[] = "so far";  // the end of a progress mark

// ---- keys ---------------------------------------------------------------

// Arguments, before the arrow.
constexpr char TRACE_KEY_NAME[] = "name";        // Drv_Open: quoted, or null
constexpr char TRACE_KEY_MODE[] = "mode";        // Drv_Open
constexpr char TRACE_KEY_PORTS[] = "ports";      // Drv_Open: the port count
constexpr char TRACE_KEY_PORT[] = "port";        // every operation on a port; Drv_Open_Port: after the arrow
constexpr char TRACE_KEY_ADDRESS[] = "address";  // Drv_Open_Port, Drv_Fetch: 6 hex bytes, or null
constexpr char TRACE_KEY_ANSWER[] = "answer";    // Drv_Fetch: only as answer=null
constexpr char TRACE_KEY_TIMEOUT[] = "timeout";  // Drv_Send_Timed
constexpr char TRACE_KEY_REQUEST[] = "request";  // the sends: only as request=null
constexpr char TRACE_KEY_COUNT[] = "count";      // a buffer's count (sends before, Drv_Fetch after the arrow)
constexpr char TRACE_KEY_DATA[] = "data";        // ... and its bytes, a hex run
constexpr char TRACE_KEY_THREAD[] = "thread";    // the tap's stamp
// The tap's header.
constexpr char TRACE_KEY_DRIVER[] = "driver";
constexpr char TRACE_KEY_DRIVER_VERSION[] = "driver_version";
constexpr char TRACE_KEY_PROCESS[] = "process";
constexpr char TRACE_KEY_PID[] = "pid";
constexpr char TRACE_KEY_STARTED[] = "started";

// ---- operations -----------------------------------------------------------

// The operation words are the driver's names ("Drv_Open"), from its one list.
inline const char* Trace_Op_Name(DriverOp op) { return Driver_Op_Name(op); }

// The length of each operation word, so that a word is compared in full
// only with the names as long as it.
struct TraceOpLengths {
    size_t n[kDriverOpCount];
    constexpr TraceOpLengths() : n() {
        for (int i = 0; i < kDriverOpCount; ++i) {
            const char* name = Driver_Op_Name(static_cast<DriverOp>(i));
            while (name[n[i]] != '\0') {
                ++n[i];
            }
        }
    }
};
constexpr TraceOpLengths kTrace_Op_Lengths{};

// The operation named by the n bytes at `word`; DriverOp::Count for none.
inline DriverOp Trace_Op_Of(const char* word, size_t n) {
    for (int i = 0; i < kDriverOpCount; ++i) {
        if (kTrace_Op_Lengths.n[i] != n) {
            continue;
        }
        // From the end: the names share their start ("Drv_").
        const char* name = Driver_Op_Name(static_cast<DriverOp>(i));
        size_t k = n;
        while (k > 0 && name[k - 1] == word[k - 1]) {
            --k;
        }
        if (k == 0) {
            return static_cast<DriverOp>(i);
        }
    }
    return DriverOp::Count;
}

inline bool Trace_Is_Send(DriverOp op) {
    return op == DriverOp::Send || op == DriverOp::Send_Timed || op == DriverOp::Send_Long;
}

// The bytes of a buffer the trace shows: the count's, up to the buffer's room.
inline uint32_t Trace_Room(DriverOp op) {
    return op == DriverOp::Send_Long ? DRIVER_LONG_DATA_SIZE : DRIVER_DATA_SIZE;
}

// ---- numbers --------------------------------------------------------------

// Decimal, '-' for a negative. Results, ports, modes, port counts and
// time-outs are 32-bit signed; counts and threads 32-bit unsigned; the times
// (elapsed, a run's span) are microseconds in 64 bits, written as ms with
// three decimals (the simulator's whole ms without); a duration, a run's
// number of polls and a pid are at most TRACE_NUMBER_MAX (larger ones are
// written as that).
constexpr uint64_t TRACE_NUMBER_MAX = 999999999999999999ull;
constexpr int TRACE_ELAPSED_WIDTH = 6;  // "[   234.000 ms]": the ms right-aligned in 6

// ---- the wall clock (the tap's stamp and header) --------------------------

// "2026-12-23 21:00:00.125": d is a digit, the rest as it stands.
constexpr char TRACE_WALL_SHAPE[] = "dddd-dd-dd dd:dd:dd.ddd";
constexpr size_t TRACE_WALL_LENGTH = sizeof TRACE_WALL_SHAPE - 1;

// The shape's digit places as bits, so that a stamp is tested without a
// branch for each of its bytes.
constexpr uint32_t Trace_Wall_Digits() {
    uint32_t bits = 0;
    for (size_t k = 0; k < TRACE_WALL_LENGTH; ++k) {
        bits |= TRACE_WALL_SHAPE[k] == 'd' ? 1u << k : 0u;
    }
    return bits;
}

inline bool Trace_Is_Wall(const char* text, size_t n) {
    if (n < TRACE_WALL_LENGTH) {
        return false;
    }
    constexpr uint32_t digits = Trace_Wall_Digits();
    bool ok = true;
    for (size_t k = 0; k < TRACE_WALL_LENGTH; ++k) {
        unsigned char c = static_cast<unsigned char>(text[k]);
        bool digit = static_cast<unsigned>(c - '0') <= 9u;
        ok &= (digits >> k & 1u) != 0 ? digit : c == static_cast<unsigned char>(TRACE_WALL_SHAPE[k]);
    }
    return ok;
}

// ---- text: quoting and escaping -------------------------------------------

// Text goes into a line in one of three places. A quoted value ("...": the
// driver name, the header's paths) and a note of a call ("(...)" after the
// result) are read back byte for byte; a note line's text is for people only.
//
//   byte                      quoted     call note   note line
//   backslash                 \\         \\          as it is
//   double quote              \"         as it is    as it is
//   ( and )                   as it is   \x28 \x29   as it is
//   0x00-0x1F, 0x7F           \xHH       \xHH        \xHH
//   anything else (UTF-8)     as it is   as it is    as it is
//
// The header's version is a word: escaped as a quoted value, and a space or
// '=' as \xHH. So no text can end a line, a value or a note early. HH is two
// upper-case hex digits. A reader takes \\, \" and \xHH (either case) back
// to their byte and keeps any other backslash as it is; in a quoted value it
// also keeps a double quote that is not followed by a space or the line's end
// (older simulator traces wrote driver names unescaped).
enum TraceText { TRACE_TEXT_QUOTED, TRACE_TEXT_NOTE, TRACE_TEXT_LINE };

// How `byte` is written in text of `kind`: 0 as it is, '\\' after a
// backslash, 'x' as \xHH.
inline char Trace_Escape_Of(unsigned char byte, TraceText kind) {
    if (byte < 0x20 || byte == 0x7F) {
        return 'x';
    }
    if (kind == TRACE_TEXT_LINE) {
        return 0;
    }
    if (byte == '\\') {
        return '\\';
    }
    if (kind == TRACE_TEXT_QUOTED && byte == '"') {
        return '\\';
    }
    if (kind == TRACE_TEXT_NOTE && (byte == '(' || byte == ')')) {
        return 'x';
    }
    return 0;
}

inline int Trace_Hex_Digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The escape at text[i] (a backslash): how many bytes it covers, with the
// byte it stands for in `byte`; 0 when it is no escape (the backslash then
// stands for itself).
inline size_t Trace_Unescape_At(const char* text, size_t n, size_t i, char* byte) {
    if (i + 1 < n && (text[i + 1] == '\\' || text[i + 1] == '"')) {
        *byte = text[i + 1];
        return 2;
    }
    if (i + 3 < n && text[i + 1] == 'x' && Trace_Hex_Digit(text[i + 2]) >= 0 && Trace_Hex_Digit(text[i + 3]) >= 0) {
        *byte = static_cast<char>(Trace_Hex_Digit(text[i + 2]) * 16 + Trace_Hex_Digit(text[i + 3]));
        return 4;
    }
    return 0;
}

// ---- lengths --------------------------------------------------------------

// The bytes of a driver name that the writers show (the driver is handed at
// most 49; a name without its NUL ends here).
constexpr size_t TRACE_NAME_MAX = 256;

// Lines end in "\n" or "\r\n" (the tap writes "\r\n"); the writer leaves the
// line end to its caller. The longest call line, notes aside: a long send of
// 1024 bytes shown with every number at its longest (an open with a name of
// TRACE_NAME_MAX bytes, each escaped, is shorter). A note adds at most 3
// bytes and 4 per byte of its text.
constexpr size_t TRACE_CALL_LINE_MAX = 3328;
