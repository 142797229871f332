#include "trace/read.h"

#include "trace/line.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/decimal.h"
#include "common/hex.h"
#include "trace/chunks.h"
#include "trace/exchanges.h"
#include "trace/grammar.h"
#include "trace/machine.h"

namespace trace {

const char* Op_Name(SendKind kind) {
    switch (kind) {
    case SendKind::Short: return Trace_Op_Name(DriverOp::Send);
    case SendKind::Timed: return Trace_Op_Name(DriverOp::Send_Timed);
    case SendKind::Long: return Trace_Op_Name(DriverOp::Send_Long);
    }
    return "?";
}

const char* Outcome_Name(Outcome outcome) {
    switch (outcome) {
    case Outcome::Answered: return "answered";
    case Outcome::Superseded: return "superseded";
    case Outcome::Released: return "released";
    case Outcome::Cut: return "cut";
    }
    return "?";
}

const char* Source_Name(Source source) {
    switch (source) {
    case Source::Tap: return "tap";
    case Source::Simulator: return "simulator";
    case Source::Unknown: break;
    }
    return "unknown";
}

std::string Hex(const std::vector<uint8_t>& bytes) { return plclink_tools::Hex_Text(bytes.data(), bytes.size()); }

namespace {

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
        if (at > n) at = n;
        return View(p + at, std::min(len, n - at));
    }
    std::string Text() const { return std::string(p, n); }
};

// Digits only, within [lo, hi]; the value grows against `hi`, so it cannot overflow.
bool Parse_Decimal(View text, uint64_t lo, uint64_t hi, uint64_t& out) {
    if (text.Empty()) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < text.n; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (hi - digit) / 10) return false;
        value = value * 10 + digit;
    }
    if (value < lo) return false;
    out = value;
    return true;
}

// Optional '-', then digits, at most TRACE_NUMBER_MAX; nothing else.
bool Parse_Int(View text, long long& out) {
    bool negative = !text.Empty() && text[0] == '-';
    uint64_t value = 0;
    if (!Parse_Decimal(negative ? text.Sub(1) : text, 0, TRACE_NUMBER_MAX, value)) {
        return false;
    }
    out = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
    return true;
}

bool Parse_Int(const std::string& text, long long& out) { return Parse_Int(View(text.data(), text.size()), out); }

bool Parse_Int32(View text, int& out) {
    long long value = 0;
    if (!Parse_Int(text, value) || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

// Milliseconds, "1" or "234.000" (up to 9 decimals), to whole microseconds,
// rounded; false past 64 bits of them.
bool Parse_Us(View text, uint64_t& us) {
    size_t dot = 0;
    while (dot < text.n && text[dot] != '.') ++dot;
    uint64_t whole = 0;
    if (!Parse_Decimal(text.Sub(0, dot), 0, UINT64_MAX / 1000, whole)) return false;
    uint64_t part = 0;
    if (dot < text.n) {
        View digits = text.Sub(dot + 1);
        if (digits.Empty() || digits.n > 9) return false;
        for (size_t i = 0; i < digits.n; ++i) {
            if (digits[i] < '0' || digits[i] > '9') return false;
        }
        auto at = [&](size_t i) { return i < digits.n ? digits[i] - '0' : 0; };
        part = static_cast<uint64_t>(at(0) * 100 + at(1) * 10 + at(2)) + (at(3) >= 5 ? 1u : 0u);
    }
    if (part > UINT64_MAX - whole * 1000) return false;
    us = whole * 1000 + part;
    return true;
}

bool Is_Hex_Pair(View word) { return word.n == 2 && Trace_Hex_Digit(word[0]) >= 0 && Trace_Hex_Digit(word[1]) >= 0; }

// Hex bytes as plcmsg and the simulator's configuration write them, appended
// to `out`: pairs of digits, words apart, each word with or without 0x.
bool Parse_Hex(View text, std::vector<uint8_t>& out) {
    size_t start_size = out.size(), i = 0;
    while (i < text.n) {
        char c = text[i];
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            ++i;
            continue;
        }
        size_t b = i;
        while (i < text.n && !(text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
        View token = text.Sub(b, i - b);
        size_t from = token.n > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X') ? 2 : 0;
        if ((token.n - from) % 2 != 0) {
            out.resize(start_size);
            return false;
        }
        for (size_t k = from; k < token.n; k += 2) {
            int hi = Trace_Hex_Digit(token[k]), lo = Trace_Hex_Digit(token[k + 1]);
            if (hi < 0 || lo < 0) {
                out.resize(start_size);
                return false;
            }
            out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
    }
    return true;
}

// The text of a quoted value or a note with its escapes taken back.
std::string Unescape(View text) {
    std::string out;
    out.reserve(text.n);
    for (size_t i = 0; i < text.n; ++i) {
        char byte = 0;
        size_t n = text[i] == '\\' ? Trace_Unescape_At(text.p, text.n, i, &byte) : 0;
        if (n == 0) {
            out += text[i];
        } else {
            out += byte;
            i += n - 1;
        }
    }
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
        while (i < s.n && s[i] == ' ') ++i;
    }
    bool At_End() {
        Skip_Spaces();
        return i >= s.n;
    }
    View Word() {
        Skip_Spaces();
        size_t b = i;
        while (i < s.n && s[i] != ' ') ++i;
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
        size_t n = strlen(words);
        return s.n - i >= n && memcmp(s.p + i, words, n) == 0 && (i + n == s.n || s[i + n] == ' ');
    }
    bool At_Arrow() { return Is_At(TRACE_ARROW); }
    // The same, taking them.
    bool At_Words(const char* words) {
        if (!Is_At(words)) return false;
        i += strlen(words);
        return true;
    }
    // "key=" at the current place: the key, with i past the '='.
    bool Key(View& key) {
        Skip_Spaces();
        size_t j = i;
        while (j < s.n && ((s[j] >= 'a' && s[j] <= 'z') || s[j] == '_')) ++j;
        if (j == i || j >= s.n || s[j] != '=') {
            return false;
        }
        key = s.Sub(i, j - i);
        i = j + 1;
        return true;
    }

    bool Closes_Quote(size_t at) const { return at + 1 == s.n || s[at + 1] == ' '; }
    // The value after "key=": a quoted string (trace/grammar.h), a hex run
    // for the buffer keys, else one word.
    bool Take_Value(View key, Value& value) {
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
        while (i < s.n && s[i] != ' ') ++i;
        size_t end = i;
        if (key == TRACE_KEY_DATA || key == TRACE_KEY_ADDRESS) {
            // The words after it that are hex pairs belong to it.
            while (true) {
                size_t keep = i;
                View next = Word();
                if (!Is_Hex_Pair(next)) {
                    i = keep;
                    break;
                }
                end = i;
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
            if (s[i] == '(') ++depth;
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
using Fields = std::vector<std::pair<View, Value>>;

const Value* Find(const Fields& fields, const char* key) {
    for (const auto& field : fields) {
        if (field.first == key) return &field.second;
    }
    return nullptr;
}

// Where the reader's bytes come from, in order.
class Byte_Source {
public:
    virtual ~Byte_Source() = default;
    // Up to n bytes; 0 at the end.
    virtual size_t Read(char* out, size_t n) = 0;
    virtual bool Failed() const = 0;
};

class Istream_Source : public Byte_Source {
public:
    explicit Istream_Source(std::istream& in) : in_(in) {}
    size_t Read(char* out, size_t n) override {
        in_.read(out, static_cast<std::streamsize>(n));
        return static_cast<size_t>(in_.gcount());
    }
    bool Failed() const override { return in_.bad(); }

private:
    std::istream& in_;
};

// The parse of one line alone, into a Call: nothing of the lines before it
// is needed, so lines may be parsed apart from their reading (in threads).
struct Parser {
    std::string why;              // why the last line is damaged
    bool keep_args = true;        // fill Call::args (a stream leaves them empty)

    bool Fail(const std::string& what) {
        why = what;
        return false;
    }

    bool Int_Field(const Fields& fields, const char* key, int& out) {
        const Value* v = Find(fields, key);
        if (v == nullptr) return Fail(std::string("no ") + key);
        bool ok = false;
        if (v->escaped) {
            std::string text = v->Text();
            ok = Parse_Int32(View(text.data(), text.size()), out);
        } else {
            ok = Parse_Int32(v->raw, out);
        }
        if (!ok) return Fail(std::string("bad ") + key + " \"" + v->Text() + "\"");
        return true;
    }

    // count=N data=.. : the bytes traced must be the count's, up to the buffer's room.
    bool Buffer(Call& c, const Fields& fields, size_t room) {
        int count = 0;
        if (!Int_Field(fields, TRACE_KEY_COUNT, count)) return false;
        const Value* data = Find(fields, TRACE_KEY_DATA);
        if (data == nullptr) return Fail("no data");
        if (count < 0) return Fail("negative count");
        c.data.clear();
        std::string text;
        if (data->escaped) text = data->Text();
        if (!Parse_Hex(data->escaped ? View(text.data(), text.size()) : data->raw, c.data)) return Fail("bad hex in data");
        size_t expected = std::min(static_cast<size_t>(count), room);
        if (c.data.size() != expected) {
            return Fail("data of " + std::to_string(c.data.size()) + " bytes for count " + std::to_string(count));
        }
        c.has_data = true;
        c.count = static_cast<unsigned>(count);
        return true;
    }

    bool Address(Call& c, const Fields& arguments) {
        const Value* a = Find(arguments, TRACE_KEY_ADDRESS);
        if (a == nullptr) return Fail("no address");
        if (a->Is(TRACE_NULL)) {
            c.null_buffer = c.address_null = true;
            return true;
        }
        c.address.clear();
        std::string text;
        if (a->escaped) text = a->Text();
        if (!Parse_Hex(a->escaped ? View(text.data(), text.size()) : a->raw, c.address) ||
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
        if (n < 2 && !c.progress) return Fail("a run of one poll");
        c.repeat = n;
        c.span_ms = static_cast<double>(c.span_us) / 1000.0;
        return true;
    }

    Fields args, results;  // of the line being read
    std::vector<View> groups;

    // The operation text: "Drv_Send port=1 count=2 data=36 06 -> 0 (note)".
    bool Call_Text(View text, Call& c, bool tap) {
        Scanner in{text};
        View op = in.Word();
        c.op.assign(op.p, op.n);
        c.driver_op = Trace_Op_Of(op.p, op.n);
        if (c.driver_op == DriverOp::Count) return Fail("unknown operation \"" + c.op.substr(0, 40) + "\"");

        args.clear();
        results.clear();
        groups.clear();
        bool name_quoted = false;
        while (!in.At_Arrow()) {
            if (in.At_End()) return Fail("no result (the line is cut short)");
            View key;
            Value value;
            if (!in.Key(key)) return Fail("not an argument: \"" + in.Peek_Word().Text().substr(0, 40) + "\"");
            if (!in.Take_Value(key, value)) return Fail("unterminated " + key.Text());
            if (key == TRACE_KEY_NAME && Find(args, TRACE_KEY_NAME) == nullptr) name_quoted = value.quoted;
            args.emplace_back(key, value);
        }
        in.Word();  // "->"
        View result = in.Word();
        if (!Parse_Int32(result, c.result)) return Fail("bad result \"" + result.Text().substr(0, 40) + "\"");
        bool collapsed = false;
        while (!in.At_End()) {
            if (in.s[in.i] == '(') {
                View group;
                if (!in.Group(group)) return Fail("unclosed \"(\" (the line is cut short)");
                groups.push_back(group);
                continue;
            }
            View word = in.Peek_Word();
            long long n = 0;
            if (!collapsed && word.n > 1 && word[0] == 'x' && Parse_Int(word.Sub(1), n) && n >= 1) {
                if (!Run_Of_Polls(in, c, n)) return false;
                collapsed = true;
                continue;
            }
            View key;
            Value value;
            if (!in.Key(key)) return Fail("unexpected \"" + word.Text().substr(0, 40) + "\" after the result");
            if (!in.Take_Value(key, value)) return Fail("unterminated " + key.Text());
            results.emplace_back(key, value);
        }
        if (!groups.empty()) {
            // The last group may be the real driver's time: "(12 us)".
            View last = groups.back();
            const size_t unit = 1 + strlen(TRACE_US);
            uint64_t us = 0;
            if (last.n > unit && last[last.n - unit] == ' ' && memcmp(last.p + last.n - unit + 1, TRACE_US, unit - 1) == 0 &&
                Parse_Decimal(last.Sub(0, last.n - unit), 0, TRACE_NUMBER_MAX, us)) {
                c.duration_us = static_cast<long long>(us);
                groups.pop_back();
            }
        }
        c.notes.resize(groups.size());
        for (size_t k = 0; k < groups.size(); ++k) c.notes[k] = Unescape(groups[k]);
        // The tap times every call it makes; a run is many calls.
        if (tap && c.duration_us < 0 && !collapsed) {
            return Fail("no call duration (the line is cut short)");
        }
        if (collapsed && c.driver_op != DriverOp::Poll) return Fail("a run of " + c.op);
        if (keep_args) {
            c.args.resize(args.size());
            for (size_t k = 0; k < args.size(); ++k) {
                c.args[k].first.assign(args[k].first.p, args[k].first.n);
                c.args[k].second = args[k].second.Text();
            }
        }

        DriverOp dop = c.driver_op;
        if (dop != DriverOp::Open && dop != DriverOp::Close && dop != DriverOp::Open_Port) {
            if (!Int_Field(args, TRACE_KEY_PORT, c.port)) return false;
        }
        if (dop == DriverOp::Open) {
            const Value* name = Find(args, TRACE_KEY_NAME);
            if (name == nullptr) return Fail("no name");
            c.name = name->Text();
            c.name_null = !name_quoted && c.name == TRACE_NULL;
            if (!Int_Field(args, TRACE_KEY_MODE, c.mode) || !Int_Field(args, TRACE_KEY_PORTS, c.port_count)) {
                return false;
            }
        } else if (dop == DriverOp::Open_Port) {
            if (!Address(c, args)) return false;
            // The tap writes no port when the driver was given no place for
            // it; its lines end in the duration, so this one is whole.
            if (c.result == 0 && (!tap || Find(results, TRACE_KEY_PORT) != nullptr)) {
                if (!Int_Field(results, TRACE_KEY_PORT, c.opened_port)) return false;
            }
        } else if (dop == DriverOp::Fetch) {
            if (!Address(c, args)) return false;
            const Value* answer = Find(args, TRACE_KEY_ANSWER);
            if (answer != nullptr && answer->Is(TRACE_NULL)) {
                c.null_buffer = c.answer_null = true;  // nothing fetched into
            } else if (c.result == 0 && !Buffer(c, results, DRIVER_DATA_SIZE)) {
                return false;
            }
        } else if (Trace_Is_Send(dop)) {
            if (dop == DriverOp::Send_Timed && !Int_Field(args, TRACE_KEY_TIMEOUT, c.timeout)) return false;
            const Value* request = Find(args, TRACE_KEY_REQUEST);
            if (request != nullptr && request->Is(TRACE_NULL)) {
                c.null_buffer = c.request_null = true;
            } else if (!Buffer(c, args, Trace_Room(dop))) {
                return false;
            }
        }
        return true;
    }

    // "[   234.000 ms]" at the start of `text`: the time, and the rest after "] ".
    bool Stamp(View text, Call& c, View& rest) {
        size_t close = 0;
        while (close < text.n && text[close] != ']') ++close;
        if (close == text.n) return Fail("time stamp cut short");
        View inner = text.Sub(1, close - 1);
        size_t b = 0;
        while (b < inner.n && inner[b] == ' ') ++b;
        const size_t unit = 1 + strlen(TRACE_MS);
        if (b == inner.n || inner.n < unit || inner[inner.n - unit] != ' ' ||
            memcmp(inner.p + inner.n - unit + 1, TRACE_MS, unit - 1) != 0 ||
            !Parse_Us(inner.Sub(b, inner.n - unit - b), c.time_us)) {
            return Fail("bad time stamp");
        }
        c.time_ms = static_cast<double>(c.time_us) / 1000.0;
        rest = close + 1 < text.n && text[close + 1] == ' ' ? text.Sub(close + 2) : View();
        if (rest.Empty()) return Fail("nothing after the time stamp");
        return true;
    }

    // Back to a call of nothing, field by field, its buffers kept for the
    // next line (a field added to Call is reset here too).
    static void Reset_Call(Call& c) {
        const Call none;
        c.line = none.line;
        c.run = none.run;
        c.time_ms = none.time_ms;
        c.time_us = none.time_us;
        c.wall.clear();
        c.thread = none.thread;
        c.op.clear();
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
        c.notes.clear();
        c.refused = none.refused;
    }

    static bool Starts(View text, const char* start) {
        size_t n = strlen(start);
        return text.n >= n && memcmp(text.p, start, n) == 0;
    }

    // What a line is, read alone: the parse needs nothing of the lines
    // before it. A call fills `c` (all but its run); a damaged line `why`.
    Line_Kind Parse(View text, int line_number, Call& c) {
        size_t k = 0;
        while (k < text.n && (text[k] == ' ' || text[k] == '\t')) ++k;
        if (k == text.n) return Line_Kind::Blank;
        if (Starts(text, TRACE_HEADER_START)) return Line_Kind::Header;
        if (text[0] == '#') return Line_Kind::Note;
        Reset_Call(c);
        c.line = line_number;
        View rest;
        bool tap = false;
        if (text[0] == '[') {
            if (!Stamp(text, c, rest)) return Line_Kind::Damaged;
            if (Starts(rest, TRACE_SIM_NOTE_START)) {
                return Starts(rest, TRACE_SIM_LOADED) ? Line_Kind::Sim_Loaded : Line_Kind::Sim_Note;
            }
        } else if (Trace_Is_Wall(text.p, text.n) && text.n >= TRACE_WALL_LENGTH + 2 && text[TRACE_WALL_LENGTH] == ' ' &&
                   text[TRACE_WALL_LENGTH + 1] == '[') {
            tap = true;
            c.wall.assign(text.p, TRACE_WALL_LENGTH);
            if (!Stamp(text.Sub(TRACE_WALL_LENGTH + 1), c, rest)) return Line_Kind::Damaged;
            Scanner in{rest};
            View key;
            Value value;
            uint64_t thread = 0;
            if (!in.Key(key) || key != TRACE_KEY_THREAD || !in.Take_Value(key, value) ||
                !Parse_Decimal(value.escaped ? View() : value.raw, 0, UINT32_MAX, thread)) {
                Fail("no thread");
                return Line_Kind::Damaged;
            }
            c.thread = static_cast<long long>(thread);
            rest = rest.Sub(in.i);
        } else {
            Fail("not a trace line");
            return Line_Kind::Damaged;
        }
        if (!Call_Text(rest, c, tap)) return Line_Kind::Damaged;
        return Line_Kind::Call;
    }

};

// The builder of one Session: parses lines and hands the calls on to the
// exchanges, or to a visitor.
struct Reader {
    explicit Reader(Session& s) : session(s), exchanges(s) {}

    Session& session;
    Exchange_Builder exchanges;
    int run = 0;
    bool run_started = false;
    long long last_pid = -1;
    Parser parser;
    std::string& why = parser.why;  // why the current line is damaged
    bool keep_calls = true;
    std::map<int, Call> running;  // the last progress mark of each port's open run
    Trace_Visitor* visitor = nullptr;  // a stream: each line handed on, no calls or exchanges kept

    // Runs whose progress was marked end with the next line of their port
    // (the tap writes a run out before any other call on the port, and every
    // run before Drv_Close); those still open when a run ends never closed.
    void Settle_Runs(const Call& c) {
        if (c.driver_op == DriverOp::Close) {
            running.clear();
        } else {
            running.erase(c.driver_op == DriverOp::Open_Port ? c.opened_port : c.port);
        }
    }

    void Keep_Unfinished_Runs() {
        for (auto& entry : running) session.unfinished_runs.push_back(entry.second);
        running.clear();
    }

    void New_Run() {
        Keep_Unfinished_Runs();
        exchanges.Cut_All();
        if (run_started) ++run;
        run_started = true;
    }


    // --- lines -----------------------------------------------------------

    Tap_Header New_Header(View text) {
        Scanner in{text};
        in.Word();  // "#"
        in.Word();  // "plctap"
        View version = in.Peek_Word();
        bool has_version = true;
        for (size_t k = 0; k < version.n; ++k) has_version = has_version && version[k] != '=';
        if (has_version) in.Word();
        Fields fields;
        while (!in.At_End()) {
            View key;
            Value value;
            if (!in.Key(key) || !in.Take_Value(key, value)) break;
            fields.emplace_back(key, value);
        }
        Tap_Header h;
        h.version = has_version ? Unescape(version) : std::string();
        for (const auto& f : fields) {
            if (f.first == TRACE_KEY_DRIVER) h.driver = f.second.Text();
            if (f.first == TRACE_KEY_DRIVER_VERSION) h.driver_version = f.second.Text();
            if (f.first == TRACE_KEY_PROCESS) h.process = f.second.Text();
            if (f.first == TRACE_KEY_STARTED) h.started = f.second.Text();
            if (f.first == TRACE_KEY_PID) Parse_Int(f.second.Text(), h.pid);
        }
        if (session.headers == 0) {
            session.tap_version = h.version;
            session.driver = h.driver;
            session.driver_version = h.driver_version;
            session.process = h.process;
            session.started = h.started;
            session.pid = h.pid;
        } else if (h.pid != last_pid) {
            New_Run();  // another process's file
        }
        last_pid = h.pid;
        ++session.headers;
        if (session.source == Source::Unknown) session.source = Source::Tap;
        return h;
    }

    // What the line does to the session, in file order.
    void Apply(Line_Kind kind, View text, Call& c) {
        switch (kind) {
        case Line_Kind::Blank:
        case Line_Kind::Note:
        case Line_Kind::Damaged:
            return;
        case Line_Kind::Header: {
            Tap_Header h = New_Header(text);
            if (visitor != nullptr) visitor->Header(h, run);
            return;
        }
        case Line_Kind::Sim_Loaded:
            New_Run();
            // fall through
        case Line_Kind::Sim_Note:
            if (session.source == Source::Unknown) session.source = Source::Simulator;
            return;
        case Line_Kind::Call:
            break;
        }
        if (session.source == Source::Unknown) session.source = c.wall.empty() ? Source::Simulator : Source::Tap;
        run_started = true;
        c.run = run;
        if (visitor == nullptr) exchanges.Apply(c);
        if (c.progress) {
            ++session.progress_marks;
            running[c.port] = c;
            return;
        }
        if (!running.empty()) Settle_Runs(c);
        ++session.call_count;
        if (visitor != nullptr) {
            visitor->Call_Line(c, text.p, text.n);
        } else if (keep_calls) {
            session.calls.push_back(std::move(c));
        }
    }

    void Damage(View text, bool last_cut) {
        if (last_cut) {
            why = "the last line, cut short: the file ends inside it (" + why + ")";
            session.last_line_cut = number;
        }
        ++session.damaged_total;
        if (visitor != nullptr) visitor->Damaged_Line(number, why, text.p, text.n);
        if (visitor == nullptr || session.damaged.size() < kDamaged_Kept) session.damaged.push_back({number, why});
    }

    Call call;  // the line's call, its buffers kept from line to line
    int number = 0;

    // One line without its newline; `last_cut`: the file ends inside it.
    void Line(View raw, bool last_cut) {
        ++number;
        if (raw.n > 0 && raw[raw.n - 1] == '\r') --raw.n;
        why.clear();
        Line_Kind kind = parser.Parse(raw, number, call);
        if (kind == Line_Kind::Damaged) {
            Damage(raw, last_cut);
        } else {
            Apply(kind, raw, call);
        }
    }

    // The lines of `text` up to its last newline; what follows it is left
    // for more text, or (`end`) is the last line, cut short.
    size_t Lines(const char* text, size_t n, bool end) {
        size_t at = 0;
        while (at < n) {
            const char* newline = static_cast<const char*>(memchr(text + at, '\n', n - at));
            if (newline == nullptr) break;
            size_t len = static_cast<size_t>(newline - (text + at));
            Line(View(text + at, len), false);
            at += len + 1;
        }
        if (end && at < n) {
            Line(View(text + at, n - at), true);
            at = n;
        }
        return at;
    }

    void Finish() {
        session.lines = number;
        Keep_Unfinished_Runs();
        exchanges.Cut_All();
        session.runs = run_started ? run + 1 : 0;
    }

    // A chunk's lines, read and parsed apart from the applying; the calls
    // and their buffers are kept from one use of the block to the next.
    struct Parsed_Line {
        Line_Kind kind = Line_Kind::Blank;
        size_t at = 0, length = 0;
        bool cut = false;
        std::string why;
    };
    struct Block {
        Chunk_Text chunk;
        bool parsed = false;
        bool failed = false;         // a read error
        bool out_of_memory = false;  // in its reading or parse
        std::vector<Parsed_Line> lines;
        std::vector<Call> calls;
        size_t count = 0;

        size_t Held() const {
            return chunk.text.capacity() + lines.capacity() * sizeof(Parsed_Line) + calls.capacity() * sizeof(Call);
        }
    };

    static void Parse_Block(Parser& parser, Block& b) {
        b.count = 0;
        const Chunk_Text& t = b.chunk;
        size_t at = t.start;
        while (at < t.size) {
            const char* newline = static_cast<const char*>(memchr(t.text.data() + at, '\n', t.size - at));
            size_t length = newline != nullptr ? static_cast<size_t>(newline - (t.text.data() + at)) : t.size - at;
            if (b.count == b.lines.size()) {
                b.lines.emplace_back();
                b.calls.emplace_back();
            }
            Parsed_Line& line = b.lines[b.count];
            View raw(t.text.data() + at, length);
            if (raw.n > 0 && raw[raw.n - 1] == '\r') --raw.n;
            line.at = at;
            line.length = raw.n;
            line.cut = newline == nullptr && t.cut;
            if (at == t.long_at) {
                line.kind = Line_Kind::Damaged;
                line.why = "a line of " + std::to_string(t.long_bytes) + " bytes, longer than any trace line";
            } else {
                parser.why.clear();
                line.kind = parser.Parse(raw, 0, b.calls[b.count]);
                if (line.kind == Line_Kind::Damaged) line.why = parser.why;
            }
            ++b.count;
            at += length + 1;
        }
    }

    uint64_t bytes_applied = 0;  // of the stream, for the out-of-memory text

    // A parsed block to the session, in file order.
    void Apply_Block(Block& b) {
        for (size_t k = 0; k < b.count; ++k) {
            Parsed_Line& line = b.lines[k];
            View raw(b.chunk.text.data() + line.at, line.length);
            ++number;
            if (line.kind == Line_Kind::Damaged) {
                why = line.why;
                Damage(raw, line.cut);
            } else {
                b.calls[k].line = number;
                Apply(line.kind, raw, b.calls[k]);
            }
        }
        const Chunk_Text& t = b.chunk;
        bytes_applied += t.size - t.start + (t.long_at != SIZE_MAX ? t.long_bytes - kLine_Limit : 0);
    }

    std::vector<Block> blocks;  // of a stream: those in flight
    const char* ran_out_where = "in the pass over the trace";

    Out_Of_Memory Ran_Out(const char* where) const {
        size_t held = 0;
        for (const Block& b : blocks) held += b.Held();
        char text[400];
        snprintf(text, sizeof text,
                 "out of memory %s, at line %d (%.1f MiB into the trace): the process had reached %.1f MiB, and "
                 "held %.1f MiB after the failed request; the reader's own buffers (%zu blocks of lines) held %.1f MiB",
                 where, number, static_cast<double>(bytes_applied) / 1048576.0,
                 static_cast<double>(Memory_Peak()) / 1048576.0,
                 static_cast<double>(Address_Space_In_Use()) / 1048576.0, blocks.size(),
                 static_cast<double>(held) / 1048576.0);
        return Out_Of_Memory(text);
    }

    // The chunks of `plan`, each read and parsed by one of `threads`
    // workers and applied here in order; false on a read error. Memory that
    // runs out here or in the visitor is told as what ran out where.
    bool Chunks(Chunk_Plan& plan, unsigned threads) {
        bool ok = false;
        try {
            ok = threads <= 1 ? Chunks_Alone(plan) : Chunks_In_Threads(plan, threads);
        } catch (const Out_Of_Memory&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw Ran_Out(ran_out_where);
        }
        if (ok) Finish();
        return ok;
    }

    bool Chunks_Alone(Chunk_Plan& plan) {
        blocks.resize(1);
        Chunk_Reader reader;
        Chunk chunk;
        while (plan.Next(chunk)) {
            if (!reader.Read(plan, chunk, blocks[0].chunk)) return false;
            Parse_Block(parser, blocks[0]);
            Apply_Block(blocks[0]);
        }
        return true;
    }

    bool Chunks_In_Threads(Chunk_Plan& plan, unsigned threads) {
        // Two blocks a worker: one being read while the other waits its turn.
        blocks.resize(2 * threads);
        std::mutex mutex;
        std::condition_variable free_block, parsed;
        size_t taken = 0, applied = 0;  // chunks handed to workers, applied here
        bool stop = false, all_taken = false;
        // Each worker's parser copied here, before the applying changes this one's.
        std::vector<Parser> parsers(threads, parser);
        std::vector<std::thread> workers;
        // The workers end and are joined however this ends: a visitor may
        // throw to stop the reading.
        struct Join {
            std::mutex& mutex;
            std::condition_variable& free_block;
            bool& stop;
            std::vector<std::thread>& workers;
            ~Join() {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    stop = true;
                }
                free_block.notify_all();
                for (std::thread& t : workers) t.join();
            }
        } join{mutex, free_block, stop, workers};
        for (unsigned w = 0; w < threads; ++w) {
            workers.emplace_back([&, w] {
                Parser& own = parsers[w];
                Chunk_Reader reader;
                std::unique_lock<std::mutex> lock(mutex);
                while (true) {
                    free_block.wait(lock, [&] { return stop || all_taken || taken - applied < blocks.size(); });
                    if (stop || all_taken) return;
                    Chunk chunk;
                    if (!plan.Next(chunk)) {
                        all_taken = true;
                        parsed.notify_one();
                        free_block.notify_all();
                        return;
                    }
                    Block& b = blocks[taken++ % blocks.size()];
                    lock.unlock();
                    bool ok = false, out_of_memory = false;
                    try {
                        ok = reader.Read(plan, chunk, b.chunk);
                        if (ok) Parse_Block(own, b);
                    } catch (const std::bad_alloc&) {
                        out_of_memory = true;
                    }
                    lock.lock();
                    b.failed = !ok;
                    b.out_of_memory = out_of_memory;
                    b.parsed = true;
                    parsed.notify_one();
                }
            });
        }
        while (true) {
            Block* b = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                parsed.wait(lock, [&] { return blocks[applied % blocks.size()].parsed || (all_taken && applied == taken); });
                if (!blocks[applied % blocks.size()].parsed) break;
                b = &blocks[applied % blocks.size()];
            }
            if (b->out_of_memory) {
                // Told once the workers are joined: they still write their blocks.
                ran_out_where = "reading the trace";
                throw std::bad_alloc();
            }
            if (b->failed) return false;
            Apply_Block(*b);
            {
                std::lock_guard<std::mutex> lock(mutex);
                b->parsed = false;
                ++applied;
            }
            free_block.notify_one();
        }
        return true;
    }

    // The file in blocks; false on a read error.
    bool File(Byte_Source& in) {
        std::vector<char> buffer(1 << 20);
        size_t held = 0;
        while (true) {
            if (held == buffer.size()) buffer.resize(buffer.size() * 2);  // a line longer than the block
            size_t got = in.Read(buffer.data() + held, buffer.size() - held);
            if (in.Failed()) return false;
            bool end = got == 0;
            held += got;
            size_t used = Lines(buffer.data(), held, end);
            memmove(buffer.data(), buffer.data() + used, held - used);
            held -= used;
            if (end) break;
        }
        Finish();
        return true;
    }
};

}  // namespace

Session Parse_Trace(const std::string& text, const Read_Options& options) {
    Session session;
    Reader reader(session);
    reader.keep_calls = options.keep_calls;
    reader.Lines(text.data(), text.size(), true);
    reader.Finish();
    return session;
}

bool Read_Trace(const std::string& path, Session& session, std::string& error, const Read_Options& options) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read the file";
        return false;
    }
    Session read;
    Reader reader(read);
    reader.keep_calls = options.keep_calls;
    Istream_Source source(in);
    if (!reader.File(source)) {
        error = path + ": read error";
        return false;
    }
    session = std::move(read);
    return true;
}

unsigned Stream_Threads() { return std::min(8u, Usable_Cores()); }

bool Stream_Trace_Pieces(const std::vector<Trace_Piece>& pieces, Session& session, Trace_Visitor& visitor,
                         std::string& error, const Stream_Options& options) {
    // A chunk a thread parses in well under a millisecond: enough to keep the
    // locking rare, few enough bytes that 8 threads' blocks stay small.
    const size_t kChunk = 64 * 1024;
    Chunk_Plan plan;
    if (!plan.Open(pieces, options.chunk_bytes != 0 ? options.chunk_bytes : kChunk, error)) return false;
    Session read;
    Reader reader(read);
    reader.visitor = &visitor;
    reader.parser.keep_args = false;
    if (!reader.Chunks(plan, options.threads != 0 ? options.threads : Stream_Threads())) {
        error = (pieces.empty() ? std::string("the trace") : pieces[0].path) + ": read error";
        return false;
    }
    session = std::move(read);
    return true;
}

bool Stream_Trace_Pieces(const std::vector<Trace_Piece>& pieces, Session& session, Trace_Visitor& visitor,
                         std::string& error, unsigned threads) {
    Stream_Options options;
    options.threads = threads;
    return Stream_Trace_Pieces(pieces, session, visitor, error, options);
}

bool Stream_Trace(const std::string& path, Session& session, Trace_Visitor& visitor, std::string& error,
                  unsigned threads) {
    Trace_Piece whole;
    whole.path = path;
    return Stream_Trace_Pieces({whole}, session, visitor, error, threads);
}

Line_Kind Line_Shape(const char* text, size_t n) {
    size_t k = 0;
    while (k < n && (text[k] == ' ' || text[k] == '\t')) ++k;
    if (k == n) return Line_Kind::Blank;
    View line(text, n);
    if (Parser::Starts(line, TRACE_HEADER_START)) return Line_Kind::Header;
    if (text[0] == '#') return Line_Kind::Note;
    if (text[0] == '[') {
        const char* close = static_cast<const char*>(memchr(text, ']', n));
        if (close != nullptr && static_cast<size_t>(close - text) + 2 <= n && close[1] == ' ') {
            View rest = line.Sub(static_cast<size_t>(close - text) + 2);
            if (Parser::Starts(rest, TRACE_SIM_LOADED)) return Line_Kind::Sim_Loaded;
            if (Parser::Starts(rest, TRACE_SIM_NOTE_START)) return Line_Kind::Sim_Note;
        }
        return Line_Kind::Call;
    }
    return Trace_Is_Wall(text, n) ? Line_Kind::Call : Line_Kind::Damaged;
}

Line_Kind Parse_Line(const char* text, size_t n, int line_number, Call& call, std::string& why) {
    Parser parser;
    Line_Kind kind = parser.Parse(View(text, n), line_number, call);
    why = kind == Line_Kind::Damaged ? parser.why : std::string();
    return kind;
}

}  // namespace trace
