// The one reader of the trace's grammar (trace/grammar.h): a line's pieces
// as views into the text, its key=value fields, and the parse of one line
// into a Call. The reader (trace/read.cpp) and trace/line.h's entries use
// it; nothing else reads the grammar.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/decimal.h"
#include "common/hex.h"
#include "trace/grammar.h"
#include "trace/line.h"
#include "trace/session.h"

// The one-pass reading's small steps, inlined where the compiler would
// call them: each runs a few times a line.
#if defined(__GNUC__)
#define TRACE_PARSE_STEP __attribute__((always_inline)) inline
#else
#define TRACE_PARSE_STEP inline
#endif

namespace trace {
namespace line_parse {

// A piece of a line: the parse copies nothing until a field is kept.
struct View {
    const char* p = nullptr;
    size_t n = 0;

    View() = default;
    View(const char* text, size_t size) : p(text), n(size) {}
    bool operator==(const char* text) const { return strlen(text) == n && memcmp(p, text, n) == 0; }
    bool operator!=(const char* text) const { return !(*this == text); }
    bool Empty() const { return n == 0; }
    char operator[](size_t i) const { return p[i]; }
    View Sub(size_t at, size_t len = static_cast<size_t>(-1)) const {
        if (at > n) {
            at = n;
        }
        return View(p + at, std::min(len, n - at));
    }
    std::string Text() const { return std::string(p, n); }
};

// Digits only, within [lo, hi].
inline bool Parse_Decimal(View text, uint64_t lo, uint64_t hi, uint64_t& out) {
    return plclink_tools::Parse_Decimal(text.p, text.n, lo, hi, out);
}

// Optional '-', then digits, at most TRACE_NUMBER_MAX; nothing else.
inline bool Parse_Int(View text, long long& out) {
    bool negative = !text.Empty() && text[0] == '-';
    uint64_t value = 0;
    if (!Parse_Decimal(negative ? text.Sub(1) : text, 0, TRACE_NUMBER_MAX, value)) {
        return false;
    }
    out = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
    return true;
}

inline bool Parse_Int(const std::string& text, long long& out) {
    return Parse_Int(View(text.data(), text.size()), out);
}

inline bool Parse_Int32(View text, int& out) {
    long long value = 0;
    if (!Parse_Int(text, value) || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

// Milliseconds, "1" or "234.000" (up to 9 decimals), to whole microseconds,
// rounded; false past 64 bits of them.
inline bool Parse_Us(View text, uint64_t& us) {
    size_t dot = 0;
    while (dot < text.n && text[dot] != '.') {
        ++dot;
    }
    uint64_t whole = 0;
    if (!Parse_Decimal(text.Sub(0, dot), 0, UINT64_MAX / 1000, whole)) {
        return false;
    }
    uint64_t part = 0;
    if (dot < text.n) {
        View digits = text.Sub(dot + 1);
        if (digits.Empty() || digits.n > 9) {
            return false;
        }
        for (size_t i = 0; i < digits.n; ++i) {
            if (digits[i] < '0' || digits[i] > '9') {
                return false;
            }
        }
        auto at = [&](size_t i) { return i < digits.n ? digits[i] - '0' : 0; };
        part = static_cast<uint64_t>(at(0) * 100 + at(1) * 10 + at(2)) + (at(3) >= 5 ? 1u : 0u);
    }
    if (part > UINT64_MAX - whole * 1000) {
        return false;
    }
    us = whole * 1000 + part;
    return true;
}

// The bytes of the wall clock's shape (trace/grammar.h) with '0' for a
// digit, and what of each byte must be as it stands: all of it, or a
// digit's high half.
struct WallShape {
    char expect[TRACE_WALL_LENGTH + 1];
    unsigned char mask[TRACE_WALL_LENGTH + 1];
    constexpr WallShape() : expect(), mask() {
        for (size_t k = 0; k < TRACE_WALL_LENGTH; ++k) {
            bool digit = TRACE_WALL_SHAPE[k] == 'd';
            expect[k] = digit ? '0' : TRACE_WALL_SHAPE[k];
            mask[k] = digit ? 0xF0 : 0xFF;
        }
    }
};
constexpr WallShape kWall_Shape{};

// Trace_Is_Wall at `text`, which holds at least TRACE_WALL_LENGTH bytes,
// eight bytes at a time: each byte xor its expected one is 0, or 0-9 at a
// digit (no high half, and no carry out of the low one when 6 is added).
inline bool Is_Wall(const char* text) {
    static_assert(TRACE_WALL_LENGTH > 16 && TRACE_WALL_LENGTH <= 24, "three words of eight cover the wall clock");
    uint64_t bad = 0;
    for (size_t at : {size_t(0), size_t(8), TRACE_WALL_LENGTH - 8}) {
        uint64_t word = 0, expect = 0, mask = 0;
        memcpy(&word, text + at, 8);
        memcpy(&expect, kWall_Shape.expect + at, 8);
        memcpy(&mask, kWall_Shape.mask + at, 8);
        uint64_t y = word ^ expect;
        bad |= (y & mask) | ((y + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u);
    }
    return bad == 0;
}

// The first space at or after t.p[i], else t.n: eight bytes at a time.
inline size_t Space_From(const char* p, size_t n, size_t i) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; i + 8 <= n; i += 8) {
        uint64_t word = 0;
        memcpy(&word, p + i, 8);
        uint64_t x = word ^ 0x2020202020202020u;  // a space made 0
        uint64_t zero = (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
        if (zero != 0) {
            return i + static_cast<size_t>(__builtin_ctzll(zero)) / 8;
        }
    }
#endif
    while (i < n && p[i] != ' ') {
        ++i;
    }
    return i;
}

// The first of '(', ')' and '\\' at or after p[i], else n: eight bytes at a time.
inline size_t Group_Mark_From(const char* p, size_t n, size_t i) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    for (; i + 8 <= n; i += 8) {
        uint64_t word = 0;
        memcpy(&word, p + i, 8);
        uint64_t open = word ^ (ones * '('), close = word ^ (ones * ')'), slash = word ^ (ones * '\\');
        uint64_t zero = ((open - ones) & ~open) | ((close - ones) & ~close) | ((slash - ones) & ~slash);
        if ((zero & highs) != 0) {
            return i + static_cast<size_t>(__builtin_ctzll(zero & highs)) / 8;
        }
    }
#endif
    while (i < n && p[i] != '(' && p[i] != ')' && p[i] != '\\') {
        ++i;
    }
    return i;
}

// The decimal digits at p (which holds eight bytes or more), up to eight
// of them, in one go: how many there are, and their value.
inline size_t Digits8(const char* p, uint64_t& value) {
    uint64_t word = 0;
    memcpy(&word, p, 8);
    const uint64_t highs = 0xF0F0F0F0F0F0F0F0u;
    uint64_t y = word ^ 0x3030303030303030u;  // a digit's byte made its value
    uint64_t bad = (y & highs) | ((y + 0x0606060606060606u) & highs);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    size_t n = bad == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(bad)) / 8;
    if (n == 0) {
        return 0;
    }
    // The digits to the top bytes, zeros before them; then pairs, fours and
    // the eight combined by multiplication, the first digit the highest.
    uint64_t d = n == 8 ? y : y << (8 * (8 - n));
    d = d * 10 + (d >> 8);
    d = (((d & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
         (((d >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
        32;
    value = d;
    return n;
#else
    size_t n = 0;
    value = 0;
    while (n < 8 && static_cast<unsigned>(p[n] - '0') <= 9u) {
        value = value * 10 + static_cast<unsigned>(p[n] - '0');
        ++n;
    }
    (void)bad;
    return n;
#endif
}

// Text to a string whose buffer is kept: a copy in place when the length
// is the same (a stamp's wall clock, an operation's name).
inline void Assign(std::string& to, const char* p, size_t n) {
    if (to.size() == n) {
        if (n != 0) {
            memcpy(&to[0], p, n);
        }
    } else {
        to.clear();
        to.append(p, n);
    }
}

inline bool Is_Hex_Pair(View word) {
    return word.n == 2 && Trace_Hex_Digit(word[0]) >= 0 && Trace_Hex_Digit(word[1]) >= 0;
}

// The operation named by a word, by one look-up and one comparison rather
// than a comparison with each name: a table by a hash of the word's
// length, its fifth and its last byte, with a multiplier (chosen when
// compiled) that puts no two names in one slot.
struct OpTable {
    static constexpr size_t kSlots = 64;
    static constexpr size_t Hash(const char* word, size_t n, unsigned multiplier) {
        return (static_cast<unsigned char>(word[4]) * multiplier + static_cast<unsigned char>(word[n - 1]) + n) %
               kSlots;
    }
    uint8_t slot[kSlots];
    unsigned multiplier;
    constexpr OpTable() : slot(), multiplier(0) {
        for (unsigned m = 1; m < kSlots && multiplier == 0; ++m) {
            bool apart = true;
            for (uint8_t& s : slot) {
                s = UINT8_MAX;
            }
            for (int i = 0; i < kDriverOpCount; ++i) {
                const char* name = Driver_Op_Name(static_cast<DriverOp>(i));
                size_t h = Hash(name, kTrace_Op_Lengths.n[i], m);
                apart = apart && slot[h] == UINT8_MAX;
                slot[h] = static_cast<uint8_t>(i);
            }
            multiplier = apart ? m : 0;
        }
    }
};
constexpr OpTable kOp_Table{};
static_assert(kOp_Table.multiplier != 0, "the operations' names hash apart");

// Trace_Op_Of, by the table.
inline DriverOp Op_Of(const char* word, size_t n) {
    if (n < 5) {
        return DriverOp::Count;  // shorter than any name ("Drv_" and more)
    }
    unsigned i = kOp_Table.slot[OpTable::Hash(word, n, kOp_Table.multiplier)];
    if (i == UINT8_MAX || kTrace_Op_Lengths.n[i] != n) {
        return DriverOp::Count;
    }
    const char* name = Driver_Op_Name(static_cast<DriverOp>(i));
    if (n >= 8 && n <= 16) {
        // Its first eight bytes and its last eight, which overlap.
        uint64_t a = 0, b = 0, x = 0, y = 0;
        memcpy(&a, word, 8);
        memcpy(&b, name, 8);
        memcpy(&x, word + n - 8, 8);
        memcpy(&y, name + n - 8, 8);
        return a == b && x == y ? static_cast<DriverOp>(i) : DriverOp::Count;
    }
    return memcmp(word, name, n) == 0 ? static_cast<DriverOp>(i) : DriverOp::Count;
}

// The keys a call line may hold, known by a switch on the length and the
// first letter rather than by comparing names in turn.
enum class KeyId : uint8_t {
    Other,
    Name,
    Mode,
    Ports,
    Port,
    Address,
    Answer,
    Timeout,
    Request,
    Count,
    Data,
    Thread,
};

constexpr const char* Key_Name(KeyId key) {
    switch (key) {
        case KeyId::Name:
            return TRACE_KEY_NAME;
        case KeyId::Mode:
            return TRACE_KEY_MODE;
        case KeyId::Ports:
            return TRACE_KEY_PORTS;
        case KeyId::Port:
            return TRACE_KEY_PORT;
        case KeyId::Address:
            return TRACE_KEY_ADDRESS;
        case KeyId::Answer:
            return TRACE_KEY_ANSWER;
        case KeyId::Timeout:
            return TRACE_KEY_TIMEOUT;
        case KeyId::Request:
            return TRACE_KEY_REQUEST;
        case KeyId::Count:
            return TRACE_KEY_COUNT;
        case KeyId::Data:
            return TRACE_KEY_DATA;
        case KeyId::Thread:
            return TRACE_KEY_THREAD;
        case KeyId::Other:
            break;
    }
    return "";
}

// The one key a word of `n` letters beginning with `first` can be.
inline KeyId Key_Guess(char first, size_t n) {
    switch (n) {
        case 4:
            return first == 'p' ? KeyId::Port : first == 'd' ? KeyId::Data : first == 'n' ? KeyId::Name : KeyId::Mode;
        case 5:
            return first == 'c' ? KeyId::Count : KeyId::Ports;
        case 6:
            return first == 'a' ? KeyId::Answer : KeyId::Thread;
        case 7:
            return first == 'a' ? KeyId::Address : first == 't' ? KeyId::Timeout : KeyId::Request;
        default:
            return KeyId::Other;
    }
}

// Each key's name as the bytes of a word read from memory, low byte first
// (KeyId::Other none); for a comparison of a key with one instruction.
struct KeyWords {
    uint64_t word[static_cast<size_t>(KeyId::Thread) + 1];
    constexpr KeyWords() : word() {
        for (size_t id = 1; id <= static_cast<size_t>(KeyId::Thread); ++id) {
            const char* name = Key_Name(static_cast<KeyId>(id));
            for (size_t k = 0; name[k] != '\0'; ++k) {
                word[id] |= static_cast<uint64_t>(static_cast<unsigned char>(name[k])) << (8 * k);
            }
        }
        word[0] = ~uint64_t(0);  // matches no masked word
    }
};
constexpr KeyWords kKey_Words{};

inline KeyId Key_Of(View word) {
    KeyId guess = Key_Guess(word.n > 0 ? word[0] : '\0', word.n);
    if (guess == KeyId::Other) {
        return KeyId::Other;
    }
    const char* name = Key_Name(guess);
    for (size_t k = 1; k < word.n; ++k) {
        if (word[k] != name[k]) {
            return KeyId::Other;
        }
    }
    return word[0] == name[0] ? guess : KeyId::Other;
}

// Hex bytes as plcmsg and the simulator's configuration write them, appended
// to `out`: pairs of digits, words apart, each word with or without 0x.
inline bool Parse_Hex(View text, std::vector<uint8_t>& out) { return plclink_tools::Parse_Hex(text.p, text.n, out); }

// The same, for `out` empty; "36 06 00", as the writers put it, decoded
// in one pass by its known length.
inline bool Parse_Hex_Run(View text, std::vector<uint8_t>& out) {
    if (text.n % 3 == 2) {
        size_t bytes = (text.n + 1) / 3;
        out.resize(bytes);
        bool ok = true;
        for (size_t k = 0; k < bytes; ++k) {
            int hi = plclink_tools::Hex_Digit(text.p[3 * k]), lo = plclink_tools::Hex_Digit(text.p[3 * k + 1]);
            ok = ok && hi >= 0 && lo >= 0 && (k + 1 == bytes || text.p[3 * k + 2] == ' ');
            out[k] = static_cast<uint8_t>(hi * 16 + lo);
        }
        if (ok) {
            return true;
        }
        out.clear();
    }
    return Parse_Hex(text, out);
}

// The text of a quoted value or a note with its escapes taken back, into
// `out` (its buffer kept).
inline void Unescape_Into(View text, std::string& out) {
    const char* slash = text.n == 0 ? nullptr : static_cast<const char*>(memchr(text.p, '\\', text.n));
    if (slash == nullptr) {
        out.clear();
        out.append(text.p, text.n);  // most text holds no escape
        return;
    }
    size_t plain = static_cast<size_t>(slash - text.p);
    out.clear();
    out.append(text.p, plain);
    for (size_t i = plain; i < text.n; ++i) {
        char byte = 0;
        size_t n = text[i] == '\\' ? Trace_Unescape_At(text.p, text.n, i, &byte) : 0;
        if (n == 0) {
            out += text[i];
        } else {
            out += byte;
            i += n - 1;
        }
    }
}

inline std::string Unescape(View text) {
    std::string out;
    Unescape_Into(text, out);
    return out;
}

// A value after "key=": as written, and whether it was quoted and holds escapes.
struct Value {
    View raw;
    bool quoted = false;
    bool escaped = false;

    std::string Text() const { return escaped ? Unescape(raw) : raw.Text(); }
    bool Is(const char* text) const { return escaped ? Text() == text : raw == text; }
};

// Reads the words of one call's text: key=value arguments, quoted strings,
// hex runs, the result and the groups after it.
struct Scanner {
    View s;
    size_t i = 0;

    void Skip_Spaces() {
        while (i < s.n && s[i] == ' ') {
            ++i;
        }
    }
    bool At_End() {
        Skip_Spaces();
        return i >= s.n;
    }
    View Word() {
        Skip_Spaces();
        size_t b = i;
        while (i < s.n && s[i] != ' ') {
            ++i;
        }
        return s.Sub(b, i - b);
    }
    View Peek_Word() {
        size_t keep = i;
        View w = Word();
        i = keep;
        return w;
    }
    // `words` at the current place, ending there or at a space.
    bool Is_At(const char* words) {
        Skip_Spaces();
        size_t n = 0;
        while (words[n] != '\0' && i + n < s.n && s[i + n] == words[n]) {
            ++n;
        }
        return words[n] == '\0' && (i + n == s.n || s[i + n] == ' ');
    }
    bool At_Arrow() { return Is_At(TRACE_ARROW); }
    // The same, taking them.
    bool At_Words(const char* words) {
        if (!Is_At(words)) {
            return false;
        }
        i += strlen(words);
        return true;
    }
    // "key=" at the current place: the key, with i past the '='.
    bool Key(View& key) {
        KeyId id;
        return Key(key, id);
    }
    bool Key(View& key, KeyId& id) {
        Skip_Spaces();
        size_t j = i;
        while (j < s.n && ((s[j] >= 'a' && s[j] <= 'z') || s[j] == '_')) {
            ++j;
        }
        if (j == i || j >= s.n || s[j] != '=') {
            return false;
        }
        key = s.Sub(i, j - i);
        id = Key_Of(key);
        i = j + 1;
        return true;
    }

    bool Closes_Quote(size_t at) const { return at + 1 == s.n || s[at + 1] == ' '; }
    // The value after "key=": a quoted string (trace/grammar.h), a hex run
    // for the buffer keys, else one word.
    bool Take_Value(View key, Value& value) { return Take_Value(Key_Of(key), value); }
    bool Take_Value(KeyId key, Value& value) {
        value = Value();
        value.quoted = i < s.n && s[i] == '"';
        if (value.quoted) {
            size_t b = ++i;
            while (i < s.n) {
                char byte = 0;
                size_t n = s[i] == '\\' ? Trace_Unescape_At(s.p, s.n, i, &byte) : 0;
                if (n != 0) {
                    value.escaped = true;
                    i += n;
                } else if (s[i] == '"' && Closes_Quote(i)) {
                    break;
                } else {
                    ++i;
                }
            }
            if (i >= s.n) {
                return false;  // no closing quote
            }
            value.raw = s.Sub(b, i - b);
            ++i;
            return true;
        }
        size_t b = i;
        while (i < s.n && s[i] != ' ') {
            ++i;
        }
        size_t end = i;
        if (key == KeyId::Data || key == KeyId::Address) {
            // The words after it that are hex pairs belong to it.
            while (true) {
                size_t j = i;
                while (j < s.n && s[j] == ' ') {
                    ++j;
                }
                if (j + 2 > s.n || plclink_tools::Hex_Digit(s[j]) < 0 || plclink_tools::Hex_Digit(s[j + 1]) < 0 ||
                    (j + 2 < s.n && s[j + 2] != ' ')) {
                    break;
                }
                i = end = j + 2;
            }
        }
        value.raw = s.Sub(b, end - b);
        return true;
    }
    // "(...)" with nesting, as written; false when it does not close.
    bool Group(View& text) {
        int depth = 0;
        size_t b = i;
        for (; i < s.n; ++i) {
            if (s[i] == '(') {
                ++depth;
            }
            if (s[i] == ')' && --depth == 0) {
                text = s.Sub(b + 1, i - b - 1);
                ++i;
                return true;
            }
        }
        return false;
    }
};

// The key=value pairs of a line, in order; a reader keeps one list and
// fills it again for every line.
struct Field {
    View key;
    KeyId id = KeyId::Other;
    Value value;
};
using Fields = std::vector<Field>;

// The first field of the key, as a reader of the line takes it.
inline const Value* Find(const Fields& fields, KeyId key) {
    for (const Field& field : fields) {
        if (field.id == key) {
            return &field.value;
        }
    }
    return nullptr;
}

// The parse of one line alone, into a Call: nothing of the lines before it
// is needed, so lines may be parsed apart from their reading (in threads).
struct Parser {
    std::string why;        // why the last line is damaged
    bool keep_args = true;  // fill Call::args (a stream leaves them empty)
    bool quick = true;      // the one-pass reading first (off: every line read in full)

    bool Fail(const std::string& what) {
        why = what;
        return false;
    }

    bool Int_Field(const Fields& fields, KeyId id, int& out) {
        const char* key = Key_Name(id);
        const Value* v = Find(fields, id);
        if (v == nullptr) {
            return Fail(std::string("no ") + key);
        }
        bool ok = false;
        if (v->escaped) {
            std::string text = v->Text();
            ok = Parse_Int32(View(text.data(), text.size()), out);
        } else {
            ok = Parse_Int32(v->raw, out);
        }
        if (!ok) {
            return Fail(std::string("bad ") + key + " \"" + v->Text() + "\"");
        }
        return true;
    }

    // count=N data=.. : the bytes traced must be the count's, up to the buffer's room.
    bool Buffer(Call& c, const Fields& fields, size_t room) {
        int count = 0;
        if (!Int_Field(fields, KeyId::Count, count)) {
            return false;
        }
        const Value* data = Find(fields, KeyId::Data);
        if (data == nullptr) {
            return Fail("no data");
        }
        if (count < 0) {
            return Fail("negative count");
        }
        c.data.clear();
        std::string text;
        if (data->escaped) {
            text = data->Text();
        }
        if (!Parse_Hex_Run(data->escaped ? View(text.data(), text.size()) : data->raw, c.data)) {
            return Fail("bad hex in data");
        }
        size_t expected = std::min(static_cast<size_t>(count), room);
        if (c.data.size() != expected) {
            return Fail("data of " + std::to_string(c.data.size()) + " bytes for count " + std::to_string(count));
        }
        c.has_data = true;
        c.count = static_cast<unsigned>(count);
        return true;
    }

    bool Address(Call& c, const Fields& arguments) {
        const Value* a = Find(arguments, KeyId::Address);
        if (a == nullptr) {
            return Fail("no address");
        }
        if (a->Is(TRACE_NULL)) {
            c.null_buffer = c.address_null = true;
            return true;
        }
        c.address.clear();
        std::string text;
        if (a->escaped) {
            text = a->Text();
        }
        if (!Parse_Hex_Run(a->escaped ? View(text.data(), text.size()) : a->raw, c.address) ||
            c.address.size() != sizeof(StationAddress)) {
            c.address.clear();
            return Fail("bad address");
        }
        return true;
    }

    // " x46 over 231 ms", and " so far" for a progress mark.
    bool Run_Of_Polls(Scanner& in, Call& c, long long n) {
        in.Word();
        if (in.Word() != TRACE_RUN_OVER || !Parse_Us(in.Word(), c.span_us) || in.Word() != TRACE_MS) {
            return Fail("bad poll run");
        }
        c.progress = in.At_Words(TRACE_SO_FAR);
        // A run of one poll is written as a plain call, with its duration.
        if (n < 2 && !c.progress) {
            return Fail("a run of one poll");
        }
        c.repeat = n;
        c.span_ms = static_cast<double>(c.span_us) / 1000.0;
        return true;
    }

    Fields args, results;  // of the line being read
    std::vector<View> groups;

    // --- the one-pass reading ---------------------------------------------
    //
    // The lines as the writers put them (one space between words, no quoted
    // value, groups without nesting, hex runs of pairs) are read in one pass
    // and decoded as they are met; anything else leaves the call untouched
    // for the full reading, which also words every error.

    // A whole number within 32 bits at t[i], '-' before it or not, up to the
    // next space or the end; i past it.
    TRACE_PARSE_STEP static bool Quick_Int(View t, size_t& i, int& out) {
        bool negative = i < t.n && t[i] == '-';
        size_t b = i + (negative ? 1 : 0), k = b;
        uint64_t value = 0;
        while (k < t.n && t[k] != ' ') {
            unsigned digit = static_cast<unsigned char>(t[k]) - static_cast<unsigned>('0');
            if (digit > 9 || k - b == 10) {
                return false;  // more digits than 32 bits take: the full reading decides
            }
            value = value * 10 + digit;
            ++k;
        }
        if (k == b || value > (negative ? 2147483648u : 2147483647u)) {
            return false;
        }
        out = static_cast<int>(negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value));
        i = k;
        return true;
    }

    // A pair of hex digits at t[k] that is a word of its own.
    static bool Quick_Pair(View t, size_t k, uint8_t& byte) {
        if (k + 2 > t.n || (k + 2 < t.n && t[k + 2] != ' ')) {
            return false;
        }
        int hi = plclink_tools::Hex_Digit(t[k]), lo = plclink_tools::Hex_Digit(t[k + 1]);
        byte = static_cast<uint8_t>(hi * 16 + lo);
        return (hi | lo) >= 0;
    }

    // The hex run at t[i] ("36 06 00": pairs one space apart, up to a word
    // that is no pair), into `to` when it is kept, at most `most` bytes of
    // it; i past it.
    static bool Quick_Hex(View t, size_t& i, uint8_t* to, size_t most, size_t& bytes) {
        uint8_t byte = 0;
        if (!Quick_Pair(t, i, byte)) {
            return false;
        }
        size_t k = i;
        bytes = 0;
        while (true) {
            if (to != nullptr) {
                if (bytes == most) {
                    return false;  // more than the buffer's room: the count cannot match
                }
                to[bytes] = byte;
            }
            ++bytes;
            if (k + 2 == t.n || !Quick_Pair(t, k + 3, byte)) {
                break;
            }
            k += 3;
        }
        i = k + 2;
        // A pair after two spaces still belongs to the run: the full reading decides.
        return i + 1 >= t.n || t[i + 1] != ' ';
    }

    // "null" at t[i] as a word of its own; i past it.
    static bool Quick_Null(View t, size_t& i) {
        const size_t n = sizeof TRACE_NULL - 1;
        if (i + n > t.n || memcmp(t.p + i, TRACE_NULL, n) != 0 || (i + n < t.n && t[i + n] != ' ')) {
            return false;
        }
        i += n;
        return true;
    }

    // "key=" at t[i]: its id, with i past the '='; a value follows that is no quote.
    TRACE_PARSE_STEP static bool Quick_Key(View t, size_t& i, View& key, KeyId& id) {
        size_t k = i;
        id = KeyId::Other;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // A known key is eight bytes or fewer with its '=': found in one word.
        if (i + 8 <= t.n) {
            uint64_t word = 0;
            memcpy(&word, t.p + i, 8);
            uint64_t x = word ^ 0x3D3D3D3D3D3D3D3Du;  // a '=' made 0
            uint64_t zero = (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
            size_t n = zero != 0 ? static_cast<size_t>(__builtin_ctzll(zero)) / 8 : 0;
            if (n != 0) {
                KeyId guess = Key_Guess(t[i], n);
                if ((word & ((uint64_t(1) << (8 * n)) - 1)) == kKey_Words.word[static_cast<size_t>(guess)]) {
                    id = guess;
                    k = i + n;
                }
            }
        }
#endif
        if (id == KeyId::Other) {
            while (k < t.n && ((t[k] >= 'a' && t[k] <= 'z') || t[k] == '_')) {
                ++k;
            }
        }
        if (k == i || k + 1 >= t.n || t[k] != '=' || t[k + 1] == ' ' || t[k + 1] == '"') {
            return false;
        }
        key = t.Sub(i, k - i);
        id = id == KeyId::Other ? Key_Of(key) : id;
        i = k + 1;
        return true;
    }

    // "(12 us)" from t[i] to the end, as Take_Duration reads it.
    static bool Quick_Duration(View t, size_t i, long long& duration) {
        const char kUnit[] = " us)";
        const size_t unit = sizeof kUnit - 1;
        uint64_t us = 0;
        if (t.n < i + 1 + unit || memcmp(t.p + t.n - unit, kUnit, unit) != 0 ||
            !Parse_Decimal(t.Sub(i + 1, t.n - unit - i - 1), 0, TRACE_NUMBER_MAX, us)) {
            return false;
        }
        duration = static_cast<long long>(us);
        return true;
    }

    // " x46 over 231 ms" at t[i] (its 'x'), and " so far" for a progress mark; i past it.
    static bool Quick_Run(View t, size_t& i, long long& repeat, uint64_t& span_us, bool& progress) {
        size_t b = ++i;
        while (i < t.n && t[i] >= '0' && t[i] <= '9') {
            ++i;
        }
        uint64_t n = 0;
        if (!Parse_Decimal(t.Sub(b, i - b), 1, TRACE_NUMBER_MAX, n)) {
            return false;
        }
        if (i + 6 > t.n || memcmp(t.p + i, " over ", 6) != 0) {
            return false;
        }
        b = i += 6;
        while (i < t.n && t[i] != ' ') {
            ++i;
        }
        if (!Parse_Us(t.Sub(b, i - b), span_us)) {
            return false;
        }
        if (i + 3 > t.n || memcmp(t.p + i, " ms", 3) != 0 || (i + 3 < t.n && t[i + 3] != ' ')) {
            return false;
        }
        i += 3;
        const size_t so_far = 1 + strlen(TRACE_SO_FAR);
        progress = i + so_far <= t.n && t[i] == ' ' && memcmp(t.p + i + 1, TRACE_SO_FAR, so_far - 1) == 0 &&
                   (i + so_far == t.n || t[i + so_far] == ' ');
        if (progress) {
            i += so_far;
        }
        repeat = static_cast<long long>(n);
        return n >= 2 || progress;
    }

    // What the one-pass reading took of a line before the call is filled.
    // The result is read once taken, and the run's fields only when
    // collapsed: those are not set at the start of a line, which a zeroing
    // of the whole would cost.
    struct Quick {
        DriverOp op;
        unsigned args, results;  // the keys met, a bit for each KeyId
        int port, timeout, count, result, opened_port, result_count;
        size_t data, address;  // the bytes of the run that the operation keeps
        bool request_null, address_null, answer_null;
        bool collapsed, progress;
        long long repeat;
        uint64_t span_us;
        size_t arg_count;
    };
    static unsigned Bit(KeyId id) { return 1u << static_cast<unsigned>(id); }

    static constexpr size_t kQuick_Args = 16;  // more, and the full reading keeps them
    View quick_keys[kQuick_Args], quick_values[kQuick_Args];
    // The last station address decoded, by its text: a trace names few, and
    // most calls name one.
    char address_text[3 * sizeof(StationAddress) - 1];
    uint8_t address_bytes[sizeof(StationAddress)];
    bool address_known = false;

    // The last address's text at t[i] as a run of its own (no pair after
    // it); i past it.
    bool Known_Address(View t, size_t& i) const {
        size_t end = i + sizeof address_text;
        uint8_t byte = 0;
        if (!address_known || end > t.n || memcmp(t.p + i, address_text, sizeof address_text) != 0 ||
            (end < t.n && (t[end] != ' ' || Quick_Pair(t, end + 1, byte) || (end + 1 < t.n && t[end + 1] == ' ')))) {
            return false;
        }
        i = end;
        return true;
    }
    uint8_t quick_data[DRIVER_LONG_DATA_SIZE];
    uint8_t quick_address[sizeof(StationAddress)];

    // One key=value of a call at t[i]; i past it. `keep`: its buffer is
    // the operation's.
    TRACE_PARSE_STEP bool Quick_Value(View t, size_t& i, KeyId id, bool keep, Quick& q, int& number, size_t room) {
        switch (id) {
            case KeyId::Port:
            case KeyId::Count:
            case KeyId::Timeout:
                return Quick_Int(t, i, number);
            case KeyId::Data: {
                size_t bytes = 0;
                if (!Quick_Hex(t, i, keep ? quick_data : nullptr, room, bytes)) {
                    return false;
                }
                q.data = keep ? bytes : q.data;
                return true;
            }
            case KeyId::Address: {
                size_t at = i;
                uint8_t byte = 0;
                if (keep && Known_Address(t, i)) {
                    memcpy(quick_address, address_bytes, sizeof address_bytes);
                    q.address = sizeof address_bytes;
                    return true;
                }
                if (Quick_Null(t, at)) {
                    // "null" and a pair after it would be one value: the full reading decides.
                    q.address_null = q.address_null || keep;
                    i = at;
                    return at == t.n || !Quick_Pair(t, at + 1, byte);
                }
                size_t bytes = 0;
                if (!Quick_Hex(t, i, keep ? quick_address : nullptr, sizeof quick_address, bytes)) {
                    return false;
                }
                q.address = keep ? bytes : q.address;
                if (keep && bytes == sizeof address_bytes && i - at == sizeof address_text) {
                    memcpy(address_text, t.p + at, sizeof address_text);
                    memcpy(address_bytes, quick_address, sizeof address_bytes);
                    address_known = true;
                }
                return true;
            }
            case KeyId::Request:
            case KeyId::Answer:
                if (!Quick_Null(t, i)) {
                    return false;
                }
                (id == KeyId::Request ? q.request_null : q.answer_null) = true;
                return true;
            case KeyId::Name:
                return false;  // Drv_Open's, read in full
            default:
                while (i < t.n && t[i] != ' ') {
                    ++i;
                }
                return true;
        }
    }

    // The call's text, from the operation on, in one pass; false, with `c`
    // untouched, for anything but the writers' own lines.
    bool Quick_Call(View t, Call& c, bool tap) {
        if (t.n > 0 && t[0] == ' ') {
            t = t.Sub(1);  // the tap's thread ends before its space
        }
        size_t i = Space_From(t.p, t.n, 0);
        Quick q;
        q.args = q.results = 0;
        q.request_null = q.address_null = q.answer_null = q.collapsed = false;
        q.data = q.address = q.arg_count = 0;
        q.port = q.timeout = q.count = q.opened_port = q.result_count = 0;
        q.op = i == t.n ? DriverOp::Count : Op_Of(t.p, i);
        if (q.op == DriverOp::Count || q.op == DriverOp::Open) {
            return false;
        }
        const View op = t.Sub(0, i);
        const bool send = Trace_Is_Send(q.op), fetch = q.op == DriverOp::Fetch;
        const bool address = fetch || q.op == DriverOp::Open_Port;
        while (true) {
            // i is at the space before the next word.
            if (i + 1 >= t.n || t[i + 1] == ' ') {
                return false;
            }
            ++i;
            if (t[i] == '-' && i + 1 < t.n && t[i + 1] == '>' && (i + 2 == t.n || t[i + 2] == ' ')) {
                break;
            }
            View key;
            KeyId id = KeyId::Other;
            if (!Quick_Key(t, i, key, id) || (q.args & Bit(id) & ~Bit(KeyId::Other)) != 0) {
                return false;  // a key twice: the first counts, as the full reading tells
            }
            q.args |= Bit(id);
            size_t b = i;
            int number = 0;
            bool keep = id == KeyId::Address ? address : send;
            if (!Quick_Value(t, i, id, keep, q, number, Trace_Room(q.op))) {
                return false;
            }
            if (id == KeyId::Port || id == KeyId::Timeout || id == KeyId::Count) {
                (id == KeyId::Port ? q.port : id == KeyId::Timeout ? q.timeout : q.count) = number;
            }
            if (keep_args) {
                if (q.arg_count == kQuick_Args) {
                    return false;
                }
                quick_keys[q.arg_count] = key;
                quick_values[q.arg_count++] = t.Sub(b, i - b);
            }
        }
        i += 2;
        if (i + 1 >= t.n || t[i + 1] == ' ' || !Quick_Int(t, ++i, q.result)) {
            return false;
        }
        groups.clear();
        uint32_t escapes = 0;  // the groups that hold a backslash, a bit each
        long long duration = -1;
        while (i < t.n) {
            if (i + 1 >= t.n || t[i + 1] == ' ') {
                return false;
            }
            ++i;
            if (t[i] == '(' && Quick_Duration(t, i, duration)) {
                break;  // the tap's "(12 us)", which ends the line
            }
            if (t[i] == '(') {
                size_t close = Group_Mark_From(t.p, t.n, i + 1);
                bool escaped = false;
                while (close < t.n && t[close] == '\\') {
                    escaped = true;
                    close = Group_Mark_From(t.p, t.n, close + 1);
                }
                if (close >= t.n || t[close] != ')' || (close + 1 < t.n && t[close + 1] != ' ')) {
                    return false;
                }
                if (escaped) {
                    escapes |= groups.size() < 32 ? 1u << groups.size() : 0u;
                }
                groups.push_back(t.Sub(i + 1, close - i - 1));
                i = close + 1;
                continue;
            }
            if (t[i] == 'x' && !q.collapsed) {
                if (!Quick_Run(t, i, q.repeat, q.span_us, q.progress)) {
                    return false;
                }
                q.collapsed = true;
                continue;
            }
            View key;
            KeyId id = KeyId::Other;
            if (!Quick_Key(t, i, key, id) || (q.results & Bit(id) & ~Bit(KeyId::Other)) != 0) {
                return false;
            }
            q.results |= Bit(id);
            int number = 0;
            if (id == KeyId::Request || id == KeyId::Answer) {
                id = KeyId::Other;  // only an argument's null counts
            }
            if (!Quick_Value(t, i, id, fetch && id == KeyId::Data, q, number, DRIVER_DATA_SIZE) ||
                id == KeyId::Address) {
                return false;
            }
            if (id == KeyId::Port || id == KeyId::Count) {
                (id == KeyId::Port ? q.opened_port : q.result_count) = number;
            }
        }
        if (duration < 0) {
            duration = Take_Duration(groups);
        }
        if ((tap && duration < 0 && !q.collapsed) || (q.collapsed && q.op != DriverOp::Poll)) {
            return false;
        }
        if (!Quick_Fields_Fit(q, tap)) {
            return false;
        }

        // The line is whole: the call from what was taken.
        Assign(c.op, op.p, op.n);
        c.driver_op = q.op;
        c.result = q.result;
        c.duration_us = duration;
        if (q.collapsed) {
            c.span_us = q.span_us;
            c.progress = q.progress;
            c.repeat = q.repeat;
            c.span_ms = static_cast<double>(c.span_us) / 1000.0;
        }
        Notes(groups.size() <= 32 ? escapes : ~0u, c);
        if (keep_args) {
            c.args.resize(q.arg_count);
            for (size_t k = 0; k < q.arg_count; ++k) {
                c.args[k].first.assign(quick_keys[k].p, quick_keys[k].n);
                c.args[k].second.assign(quick_values[k].p, quick_values[k].n);
            }
        }
        if (q.op != DriverOp::Close && q.op != DriverOp::Open_Port) {
            c.port = q.port;
        }
        if (address) {
            if (q.address_null) {
                c.null_buffer = c.address_null = true;
            } else {
                c.address.assign(quick_address, quick_address + q.address);
            }
        }
        if (q.op == DriverOp::Open_Port && (q.results & Bit(KeyId::Port)) != 0 && q.result == 0) {
            c.opened_port = q.opened_port;
        }
        bool buffer = false;
        if (fetch) {
            if (q.answer_null) {
                c.null_buffer = c.answer_null = true;
            } else {
                buffer = q.result == 0;
            }
        } else if (send) {
            if (q.request_null) {
                c.null_buffer = c.request_null = true;
            } else {
                buffer = true;
            }
            if (q.op == DriverOp::Send_Timed) {
                c.timeout = q.timeout;
            }
        }
        if (buffer) {
            c.data.assign(quick_data, quick_data + q.data);
            c.has_data = true;
            c.count = static_cast<unsigned>(fetch ? q.result_count : q.count);
        }
        return true;
    }

    // Whether the fields the operation needs are there and agree, as the
    // full reading asks; when not, it tells why.
    static bool Quick_Fields_Fit(const Quick& q, bool tap) {
        const bool fetch = q.op == DriverOp::Fetch, send = Trace_Is_Send(q.op);
        if (q.op != DriverOp::Close && q.op != DriverOp::Open_Port && (q.args & Bit(KeyId::Port)) == 0) {
            return false;
        }
        if (fetch || q.op == DriverOp::Open_Port) {
            if ((q.args & Bit(KeyId::Address)) == 0 || (!q.address_null && q.address != sizeof(StationAddress))) {
                return false;
            }
        }
        if (q.op == DriverOp::Open_Port && q.result == 0 && !tap && (q.results & Bit(KeyId::Port)) == 0) {
            return false;
        }
        if (send && q.op == DriverOp::Send_Timed && (q.args & Bit(KeyId::Timeout)) == 0) {
            return false;
        }
        // A buffer: its count and bytes, as many as the count up to the room.
        unsigned keys = 0;
        int count = 0;
        uint32_t room = Trace_Room(q.op);
        if (fetch && !q.answer_null && q.result == 0) {
            keys = q.results;
            count = q.result_count;
        } else if (send && !q.request_null) {
            keys = q.args;
            count = q.count;
        } else {
            return true;
        }
        const unsigned both = Bit(KeyId::Count) | Bit(KeyId::Data);
        return (keys & both) == both && count >= 0 && q.data == std::min(static_cast<size_t>(count), size_t(room));
    }

    // The words of a call's text, any spacing, quoting and nesting that the
    // grammar allows: the operation, the fields, the groups, a run of polls.
    bool Tokens(View text, Call& c, bool& collapsed, bool& name_quoted) {
        Scanner in{text};
        View op = in.Word();
        c.op.assign(op.p, op.n);
        c.driver_op = Trace_Op_Of(op.p, op.n);
        if (c.driver_op == DriverOp::Count) {
            return Fail("unknown operation \"" + c.op.substr(0, 40) + "\"");
        }

        args.clear();
        results.clear();
        groups.clear();
        while (!in.At_Arrow()) {
            if (in.At_End()) {
                return Fail("no result (the line is cut short)");
            }
            Field field;
            if (!in.Key(field.key, field.id)) {
                return Fail("not an argument: \"" + in.Peek_Word().Text().substr(0, 40) + "\"");
            }
            if (!in.Take_Value(field.id, field.value)) {
                return Fail("unterminated " + field.key.Text());
            }
            if (field.id == KeyId::Name && Find(args, KeyId::Name) == nullptr) {
                name_quoted = field.value.quoted;
            }
            args.push_back(field);
        }
        in.Word();  // "->"
        View result = in.Word();
        if (!Parse_Int32(result, c.result)) {
            return Fail("bad result \"" + result.Text().substr(0, 40) + "\"");
        }
        while (!in.At_End()) {
            if (in.s[in.i] == '(') {
                View group;
                if (!in.Group(group)) {
                    return Fail("unclosed \"(\" (the line is cut short)");
                }
                groups.push_back(group);
                continue;
            }
            View word = in.Peek_Word();
            long long n = 0;
            if (!collapsed && word.n > 1 && word[0] == 'x' && Parse_Int(word.Sub(1), n) && n >= 1) {
                if (!Run_Of_Polls(in, c, n)) {
                    return false;
                }
                collapsed = true;
                continue;
            }
            Field field;
            if (!in.Key(field.key, field.id)) {
                return Fail("unexpected \"" + word.Text().substr(0, 40) + "\" after the result");
            }
            if (!in.Take_Value(field.id, field.value)) {
                return Fail("unterminated " + field.key.Text());
            }
            results.push_back(field);
        }
        return true;
    }

    // The last group may be the real driver's time, "(12 us)": taken off
    // the groups, its us; -1 when it is not.
    static long long Take_Duration(std::vector<View>& groups) {
        if (groups.empty()) {
            return -1;
        }
        View last = groups.back();
        const size_t unit = 1 + strlen(TRACE_US);
        uint64_t us = 0;
        if (last.n > unit && last[last.n - unit] == ' ' &&
            memcmp(last.p + last.n - unit + 1, TRACE_US, unit - 1) == 0 &&
            Parse_Decimal(last.Sub(0, last.n - unit), 0, TRACE_NUMBER_MAX, us)) {
            groups.pop_back();
            return static_cast<long long>(us);
        }
        return -1;
    }

    // The groups as the call's notes; `escapes` has a bit for each one
    // that may hold an escape. A call's strings go to `spare_notes` when it
    // has fewer notes than the last, and come back when it has more, so that
    // their buffers serve the next lines.
    std::vector<std::string> spare_notes;
    void Notes(uint32_t escapes, Call& c) {
        while (c.notes.size() > groups.size()) {
            spare_notes.push_back(std::move(c.notes.back()));
            c.notes.pop_back();
        }
        while (c.notes.size() < groups.size()) {
            if (spare_notes.empty()) {
                c.notes.emplace_back();
            } else {
                c.notes.push_back(std::move(spare_notes.back()));
                spare_notes.pop_back();
            }
        }
        for (size_t k = 0; k < groups.size(); ++k) {
            if (k < 32 && (escapes >> k & 1u) == 0) {
                Assign(c.notes[k], groups[k].p, groups[k].n);
            } else {
                Unescape_Into(groups[k], c.notes[k]);
            }
        }
    }

    // The operation text: "Drv_Send port=1 count=2 data=36 06 -> 0 (note)".
    bool Call_Text(View text, Call& c, bool tap) {
        if (quick && Quick_Call(text, c, tap)) {
            return true;
        }
        bool collapsed = false, name_quoted = false;
        if (!Tokens(text, c, collapsed, name_quoted)) {
            return false;
        }
        c.duration_us = Take_Duration(groups);
        Notes(~0u, c);
        // The tap times every call it makes; a run is many calls.
        if (tap && c.duration_us < 0 && !collapsed) {
            return Fail("no call duration (the line is cut short)");
        }
        if (collapsed && c.driver_op != DriverOp::Poll) {
            return Fail("a run of " + c.op);
        }
        if (keep_args) {
            c.args.resize(args.size());
            for (size_t k = 0; k < args.size(); ++k) {
                c.args[k].first.assign(args[k].key.p, args[k].key.n);
                c.args[k].second = args[k].value.Text();
            }
        }

        DriverOp dop = c.driver_op;
        if (dop != DriverOp::Open && dop != DriverOp::Close && dop != DriverOp::Open_Port) {
            if (!Int_Field(args, KeyId::Port, c.port)) {
                return false;
            }
        }
        if (dop == DriverOp::Open) {
            const Value* name = Find(args, KeyId::Name);
            if (name == nullptr) {
                return Fail("no name");
            }
            c.name = name->Text();
            c.name_null = !name_quoted && c.name == TRACE_NULL;
            if (!Int_Field(args, KeyId::Mode, c.mode) || !Int_Field(args, KeyId::Ports, c.port_count)) {
                return false;
            }
        } else if (dop == DriverOp::Open_Port) {
            if (!Address(c, args)) {
                return false;
            }
            // The tap writes no port when the driver was given no place for
            // it; its lines end in the duration, so this one is whole.
            if (c.result == 0 && (!tap || Find(results, KeyId::Port) != nullptr)) {
                if (!Int_Field(results, KeyId::Port, c.opened_port)) {
                    return false;
                }
            }
        } else if (dop == DriverOp::Fetch) {
            if (!Address(c, args)) {
                return false;
            }
            const Value* answer = Find(args, KeyId::Answer);
            if (answer != nullptr && answer->Is(TRACE_NULL)) {
                c.null_buffer = c.answer_null = true;  // nothing fetched into
            } else if (c.result == 0 && !Buffer(c, results, DRIVER_DATA_SIZE)) {
                return false;
            }
        } else if (Trace_Is_Send(dop)) {
            if (dop == DriverOp::Send_Timed && !Int_Field(args, KeyId::Timeout, c.timeout)) {
                return false;
            }
            const Value* request = Find(args, KeyId::Request);
            if (request != nullptr && request->Is(TRACE_NULL)) {
                c.null_buffer = c.request_null = true;
            } else if (!Buffer(c, args, Trace_Room(dop))) {
                return false;
            }
        }
        return true;
    }

    // "[   234.000 ms] " as the writers put it (three decimals or none), at
    // the start of `text`: the time, and the rest after it; false, with `c`
    // untouched, for any other stamp.
    static bool Quick_Stamp(View text, Call& c, View& rest) {
        const char* p = text.p;
        size_t i = 1;
        while (i < text.n && p[i] == ' ') {
            ++i;
        }
        size_t b = i;
        uint64_t ms = 0;
        if (i + 8 <= text.n) {
            i += Digits8(p + i, ms);  // and on past eight digits
        }
        for (; i < text.n && i - b < 15; ++i) {
            unsigned digit = static_cast<unsigned char>(p[i]) - static_cast<unsigned>('0');
            if (digit > 9) {
                break;
            }
            ms = ms * 10 + digit;
        }
        if (i == b) {
            return false;
        }
        uint64_t us = ms * 1000;
        if (i < text.n && p[i] == '.') {
            if (i + 4 > text.n) {
                return false;
            }
            unsigned d1 = static_cast<unsigned char>(p[i + 1]) - static_cast<unsigned>('0');
            unsigned d2 = static_cast<unsigned char>(p[i + 2]) - static_cast<unsigned>('0');
            unsigned d3 = static_cast<unsigned char>(p[i + 3]) - static_cast<unsigned>('0');
            if (d1 > 9 || d2 > 9 || d3 > 9) {
                return false;
            }
            us += d1 * 100 + d2 * 10 + d3;
            i += 4;
        }
        const char kEnd[] = " ms] ";
        if (i + sizeof kEnd > text.n || memcmp(p + i, kEnd, sizeof kEnd - 1) != 0) {
            return false;  // (and nothing after it: the full reading tells)
        }
        c.time_us = us;
        c.time_ms = static_cast<double>(us) / 1000.0;
        rest = View(p + i + sizeof kEnd - 1, text.n - i - (sizeof kEnd - 1));
        return true;
    }

    // "[   234.000 ms]" at the start of `text`: the time, and the rest after "] ".
    bool Stamp(View text, Call& c, View& rest) {
        if (quick && Quick_Stamp(text, c, rest)) {
            return true;
        }
        size_t close = 0;
        while (close < text.n && text[close] != ']') {
            ++close;
        }
        if (close == text.n) {
            return Fail("time stamp cut short");
        }
        View inner = text.Sub(1, close - 1);
        size_t b = 0;
        while (b < inner.n && inner[b] == ' ') {
            ++b;
        }
        const size_t unit = 1 + strlen(TRACE_MS);
        if (b == inner.n || inner.n < unit || inner[inner.n - unit] != ' ' || inner[inner.n - 2] != TRACE_MS[0] ||
            inner[inner.n - 1] != TRACE_MS[1] || !Parse_Us(inner.Sub(b, inner.n - unit - b), c.time_us)) {
            return Fail("bad time stamp");
        }
        c.time_ms = static_cast<double>(c.time_us) / 1000.0;
        rest = close + 1 < text.n && text[close + 1] == ' ' ? text.Sub(close + 2) : View();
        if (rest.Empty()) {
            return Fail("nothing after the time stamp");
        }
        return true;
    }

    // Back to a call of nothing, field by field, its buffers kept for the
    // next line (a field added to Call is reset here too).
    static void Reset_Call(Call& c) {
        // The wall clock and the operation are set by the reading of every
        // call line, in place.
        static const Call none;
        c.line = none.line;
        c.run = none.run;
        c.time_ms = none.time_ms;
        c.time_us = none.time_us;
        c.thread = none.thread;
        c.driver_op = none.driver_op;
        c.port = none.port;
        c.args.clear();
        c.result = none.result;
        c.opened_port = none.opened_port;
        c.has_data = none.has_data;
        c.count = none.count;
        c.data.clear();
        c.null_buffer = none.null_buffer;
        c.request_null = none.request_null;
        c.address_null = none.address_null;
        c.answer_null = none.answer_null;
        c.address.clear();
        c.timeout = none.timeout;
        c.name.clear();
        c.name_null = none.name_null;
        c.mode = none.mode;
        c.port_count = none.port_count;
        c.duration_us = none.duration_us;
        c.repeat = none.repeat;
        c.span_ms = none.span_ms;
        c.span_us = none.span_us;
        c.progress = none.progress;
        // The notes are set by every call line's reading, their strings kept.
    }

    static bool Starts(View text, const char* start) {
        size_t n = strlen(start);
        return text.n >= n && memcmp(text.p, start, n) == 0;
    }

    // What a line is, read alone: the parse needs nothing of the lines
    // before it. A call fills `c` (all but its run); a damaged line `why`.
    LineKind Parse(View text, int line_number, Call& c) {
        size_t k = 0;
        while (k < text.n && (text[k] == ' ' || text[k] == '\t')) {
            ++k;
        }
        if (k == text.n) {
            return LineKind::Blank;
        }
        if (text[0] == '#') {
            return Starts(text, TRACE_HEADER_START) ? LineKind::Header : LineKind::Note;
        }
        Reset_Call(c);
        c.line = line_number;
        View rest;
        bool tap = false;
        if (text[0] == '[') {
            c.wall.clear();
            if (!Stamp(text, c, rest)) {
                return LineKind::Damaged;
            }
            if (rest[0] == TRACE_SIM_NOTE_START[0] && Starts(rest, TRACE_SIM_NOTE_START)) {
                return Starts(rest, TRACE_SIM_LOADED) ? LineKind::Sim_Loaded : LineKind::Sim_Note;
            }
        } else if (text.n >= TRACE_WALL_LENGTH + 2 && Is_Wall(text.p) && text[TRACE_WALL_LENGTH] == ' ' &&
                   text[TRACE_WALL_LENGTH + 1] == '[') {
            tap = true;
            Assign(c.wall, text.p, TRACE_WALL_LENGTH);
            if (!Stamp(text.Sub(TRACE_WALL_LENGTH + 1), c, rest)) {
                return LineKind::Damaged;
            }
            uint64_t thread = 0;
            const size_t key = sizeof TRACE_KEY_THREAD;  // with its '='
            if (rest.n > key && memcmp(rest.p, TRACE_KEY_THREAD, key - 1) == 0 && rest[key - 1] == '=' &&
                rest[key] != '"') {
                // The tap's own form: the digits up to the space.
                size_t end = key;
                if (quick && key + 8 <= rest.n) {
                    end += Digits8(rest.p + key, thread);  // up to 7 digits and a space: all of it
                }
                if (end == key || end == key + 8 || rest[end] != ' ') {
                    end = key;
                    while (end < rest.n && rest[end] != ' ') {
                        ++end;
                    }
                    if (!Parse_Decimal(rest.Sub(key, end - key), 0, UINT32_MAX, thread)) {
                        Fail("no thread");
                        return LineKind::Damaged;
                    }
                }
                rest = rest.Sub(end);
            } else {
                Scanner in{rest};
                View key_text;
                Value value;
                if (!in.Key(key_text) || key_text != TRACE_KEY_THREAD || !in.Take_Value(key_text, value) ||
                    !Parse_Decimal(value.escaped ? View() : value.raw, 0, UINT32_MAX, thread)) {
                    Fail("no thread");
                    return LineKind::Damaged;
                }
                rest = rest.Sub(in.i);
            }
            c.thread = static_cast<long long>(thread);
        } else {
            Fail("not a trace line");
            return LineKind::Damaged;
        }
        if (!Call_Text(rest, c, tap)) {
            return LineKind::Damaged;
        }
        return LineKind::Call;
    }
};

}  // namespace line_parse
}  // namespace trace
