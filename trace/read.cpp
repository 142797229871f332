#include "trace/read.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "common/decimal.h"
#include "common/hex.h"
#include "trace/exchanges.h"
#include "trace/grammar.h"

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

// Optional '-', then digits, at most TRACE_NUMBER_MAX; nothing else.
bool Parse_Int(const std::string& text, long long& out) {
    bool negative = !text.empty() && text[0] == '-';
    uint64_t value = 0;
    if (!plclink_tools::Parse_Decimal(negative ? text.substr(1) : text, 0, TRACE_NUMBER_MAX, value)) {
        return false;
    }
    out = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
    return true;
}

bool Parse_Int32(const std::string& text, int& out) {
    long long value = 0;
    if (!Parse_Int(text, value) || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

// Milliseconds, "1" or "234.000" (up to 9 decimals), to whole microseconds,
// rounded; false past 64 bits of them.
bool Parse_Us(const std::string& text, uint64_t& us) {
    size_t dot = text.find('.');
    uint64_t whole = 0;
    if (!plclink_tools::Parse_Decimal(text.substr(0, dot), 0, UINT64_MAX / 1000, whole)) return false;
    uint64_t part = 0;
    if (dot != std::string::npos) {
        std::string digits = text.substr(dot + 1);
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        digits.resize(9, '0');
        part = static_cast<uint64_t>((digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0')) +
               (digits[3] >= '5' ? 1u : 0u);
    }
    if (part > UINT64_MAX - whole * 1000) return false;
    us = whole * 1000 + part;
    return true;
}

bool Is_Hex_Pair(const std::string& word) {
    return word.size() == 2 && Trace_Hex_Digit(word[0]) >= 0 && Trace_Hex_Digit(word[1]) >= 0;
}

// The text of a quoted value or a note with its escapes taken back.
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char byte = 0;
        size_t n = text[i] == '\\' ? Trace_Unescape_At(text.data(), text.size(), i, &byte) : 0;
        if (n == 0) {
            out += text[i];
        } else {
            out += byte;
            i += n - 1;
        }
    }
    return out;
}

// Reads the words of one call's text: key=value arguments, quoted strings,
// hex runs, the result and the groups after it.
struct Scanner {
    const std::string& s;
    size_t i = 0;

    void Skip_Spaces() {
        while (i < s.size() && s[i] == ' ') ++i;
    }
    bool At_End() {
        Skip_Spaces();
        return i >= s.size();
    }
    std::string Word() {
        Skip_Spaces();
        size_t b = i;
        while (i < s.size() && s[i] != ' ') ++i;
        return s.substr(b, i - b);
    }
    std::string Peek_Word() {
        size_t keep = i;
        std::string w = Word();
        i = keep;
        return w;
    }
    // `words` at the current place, ending there or at a space.
    bool Is_At(const char* words) {
        Skip_Spaces();
        size_t n = strlen(words);
        return s.compare(i, n, words) == 0 && (i + n == s.size() || s[i + n] == ' ');
    }
    bool At_Arrow() { return Is_At(TRACE_ARROW); }
    // The same, taking them.
    bool At_Words(const char* words) {
        if (!Is_At(words)) return false;
        i += strlen(words);
        return true;
    }
    // "key=" at the current place: the key, with i past the '='.
    bool Key(std::string& key) {
        Skip_Spaces();
        size_t j = i;
        while (j < s.size() && ((s[j] >= 'a' && s[j] <= 'z') || s[j] == '_')) ++j;
        if (j == i || j >= s.size() || s[j] != '=') {
            return false;
        }
        key = s.substr(i, j - i);
        i = j + 1;
        return true;
    }
    bool quoted = false;  // the last value was a quoted string

    bool Closes_Quote(size_t at) const { return at + 1 == s.size() || s[at + 1] == ' '; }
    // The value after "key=": a quoted string (trace/grammar.h), a hex run
    // for the buffer keys, else one word.
    bool Value(const std::string& key, std::string& value) {
        quoted = i < s.size() && s[i] == '"';
        if (quoted) {
            size_t b = ++i;
            while (i < s.size()) {
                char byte = 0;
                size_t n = s[i] == '\\' ? Trace_Unescape_At(s.data(), s.size(), i, &byte) : 0;
                if (n != 0) {
                    i += n;
                } else if (s[i] == '"' && Closes_Quote(i)) {
                    break;
                } else {
                    ++i;
                }
            }
            if (i >= s.size()) {
                return false;  // no closing quote
            }
            value = Unescape(s.substr(b, i - b));
            ++i;
            return true;
        }
        size_t b = i;
        while (i < s.size() && s[i] != ' ') ++i;
        value = s.substr(b, i - b);
        if (key == TRACE_KEY_DATA || key == TRACE_KEY_ADDRESS) {
            while (true) {
                size_t keep = i;
                std::string next = Word();
                if (!Is_Hex_Pair(next)) {
                    i = keep;
                    break;
                }
                value += (value.empty() ? "" : " ") + next;
            }
        }
        return true;
    }
    // "(...)" with nesting, as written; false when it does not close.
    bool Group(std::string& text) {
        int depth = 0;
        size_t b = i;
        for (; i < s.size(); ++i) {
            if (s[i] == '(') ++depth;
            if (s[i] == ')' && --depth == 0) {
                text = s.substr(b + 1, i - b - 1);
                ++i;
                return true;
            }
        }
        return false;
    }
};

using Fields = std::vector<std::pair<std::string, std::string>>;

const std::string* Find(const Fields& fields, const char* key) {
    for (const auto& field : fields) {
        if (field.first == key) return &field.second;
    }
    return nullptr;
}

// The builder of one Session: parses lines and hands the calls on to the
// exchanges.
struct Reader {
    explicit Reader(Session& s) : session(s), exchanges(s) {}

    Session& session;
    Exchange_Builder exchanges;
    int run = 0;
    bool run_started = false;
    long long last_pid = -1;
    std::string why;              // why the current line is damaged
    bool keep_calls = true;
    std::map<int, Call> running;  // the last progress mark of each port's open run

    bool Fail(const std::string& what) {
        why = what;
        return false;
    }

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

    bool Int_Field(const Fields& fields, const char* key, int& out) {
        const std::string* v = Find(fields, key);
        if (v == nullptr) return Fail(std::string("no ") + key);
        if (!Parse_Int32(*v, out)) return Fail(std::string("bad ") + key + " \"" + *v + "\"");
        return true;
    }

    // count=N data=.. : the bytes traced must be the count's, up to the buffer's room.
    bool Buffer(Call& c, const Fields& fields, size_t room) {
        int count = 0;
        if (!Int_Field(fields, TRACE_KEY_COUNT, count)) return false;
        const std::string* data = Find(fields, TRACE_KEY_DATA);
        if (data == nullptr) return Fail("no data");
        if (count < 0) return Fail("negative count");
        std::vector<uint8_t> bytes;
        if (!plclink_tools::Parse_Hex(*data, bytes)) return Fail("bad hex in data");
        size_t expected = std::min(static_cast<size_t>(count), room);
        if (bytes.size() != expected) {
            return Fail("data of " + std::to_string(bytes.size()) + " bytes for count " + std::to_string(count));
        }
        c.has_data = true;
        c.count = static_cast<unsigned>(count);
        c.data = bytes;
        return true;
    }

    bool Address(Call& c, const Fields& args) {
        const std::string* a = Find(args, TRACE_KEY_ADDRESS);
        if (a == nullptr) return Fail("no address");
        if (*a == TRACE_NULL) {
            c.null_buffer = c.address_null = true;
            return true;
        }
        std::vector<uint8_t> bytes;
        if (!plclink_tools::Parse_Hex(*a, bytes) || bytes.size() != sizeof(StationAddress)) return Fail("bad address");
        c.address = bytes;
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

    // The operation text: "Drv_Send port=1 count=2 data=36 06 -> 0 (note)".
    bool Call_Text(const std::string& text, Call& c, bool tap) {
        Scanner in{text};
        c.op = in.Word();
        c.driver_op = Trace_Op_Of(c.op.data(), c.op.size());
        if (c.driver_op == DriverOp::Count) return Fail("unknown operation \"" + c.op.substr(0, 40) + "\"");

        Fields args, results;
        bool name_quoted = false;
        while (!in.At_Arrow()) {
            if (in.At_End()) return Fail("no result (the line is cut short)");
            std::string key, value;
            if (!in.Key(key)) return Fail("not an argument: \"" + in.Peek_Word().substr(0, 40) + "\"");
            if (!in.Value(key, value)) return Fail("unterminated " + key);
            if (key == TRACE_KEY_NAME && Find(args, TRACE_KEY_NAME) == nullptr) name_quoted = in.quoted;
            args.emplace_back(key, value);
        }
        in.Word();  // "->"
        std::string result = in.Word();
        if (!Parse_Int32(result, c.result)) return Fail("bad result \"" + result.substr(0, 40) + "\"");
        bool collapsed = false;
        while (!in.At_End()) {
            if (in.s[in.i] == '(') {
                std::string group;
                if (!in.Group(group)) return Fail("unclosed \"(\" (the line is cut short)");
                c.notes.push_back(group);
                continue;
            }
            std::string word = in.Peek_Word();
            long long n = 0;
            if (!collapsed && word.size() > 1 && word[0] == 'x' && Parse_Int(word.substr(1), n) && n >= 1) {
                if (!Run_Of_Polls(in, c, n)) return false;
                collapsed = true;
                continue;
            }
            std::string key, value;
            if (!in.Key(key)) return Fail("unexpected \"" + word.substr(0, 40) + "\" after the result");
            if (!in.Value(key, value)) return Fail("unterminated " + key);
            results.emplace_back(key, value);
        }
        if (!c.notes.empty()) {
            // The last group may be the real driver's time: "(12 us)".
            const std::string& last = c.notes.back();
            const std::string unit = std::string(" ") + TRACE_US;
            uint64_t us = 0;
            if (last.size() > unit.size() && last.compare(last.size() - unit.size(), unit.size(), unit) == 0 &&
                plclink_tools::Parse_Decimal(last.substr(0, last.size() - unit.size()), 0, TRACE_NUMBER_MAX, us)) {
                c.duration_us = static_cast<long long>(us);
                c.notes.pop_back();
            }
        }
        for (std::string& note : c.notes) note = Unescape(note);
        // The tap times every call it makes; a run is many calls.
        if (tap && c.duration_us < 0 && !collapsed) {
            return Fail("no call duration (the line is cut short)");
        }
        if (collapsed && c.driver_op != DriverOp::Poll) return Fail("a run of " + c.op);
        c.args = args;

        DriverOp op = c.driver_op;
        if (op != DriverOp::Open && op != DriverOp::Close && op != DriverOp::Open_Port) {
            if (!Int_Field(args, TRACE_KEY_PORT, c.port)) return false;
        }
        if (op == DriverOp::Open) {
            const std::string* name = Find(args, TRACE_KEY_NAME);
            if (name == nullptr) return Fail("no name");
            c.name = *name;
            c.name_null = !name_quoted && *name == TRACE_NULL;
            if (!Int_Field(args, TRACE_KEY_MODE, c.mode) || !Int_Field(args, TRACE_KEY_PORTS, c.port_count)) {
                return false;
            }
        } else if (op == DriverOp::Open_Port) {
            if (!Address(c, args)) return false;
            // The tap writes no port when the driver was given no place for
            // it; its lines end in the duration, so this one is whole.
            if (c.result == 0 && (!tap || Find(results, TRACE_KEY_PORT) != nullptr)) {
                if (!Int_Field(results, TRACE_KEY_PORT, c.opened_port)) return false;
            }
        } else if (op == DriverOp::Fetch) {
            if (!Address(c, args)) return false;
            const std::string* answer = Find(args, TRACE_KEY_ANSWER);
            if (answer != nullptr && *answer == TRACE_NULL) {
                c.null_buffer = c.answer_null = true;  // nothing fetched into
            } else if (c.result == 0 && !Buffer(c, results, DRIVER_DATA_SIZE)) {
                return false;
            }
        } else if (Trace_Is_Send(op)) {
            if (op == DriverOp::Send_Timed && !Int_Field(args, TRACE_KEY_TIMEOUT, c.timeout)) return false;
            const std::string* request = Find(args, TRACE_KEY_REQUEST);
            if (request != nullptr && *request == TRACE_NULL) {
                c.null_buffer = c.request_null = true;
            } else if (!Buffer(c, args, Trace_Room(op))) {
                return false;
            }
        }
        return true;
    }

    void New_Header(const std::string& text) {
        Scanner in{text};
        in.Word();  // "#"
        in.Word();  // "plctap"
        std::string version = in.Peek_Word();
        bool has_version = version.find('=') == std::string::npos;
        if (has_version) in.Word();
        Fields fields;
        while (!in.At_End()) {
            std::string key, value;
            if (!in.Key(key) || !in.Value(key, value)) break;
            fields.emplace_back(key, value);
        }
        long long pid = -1;
        const std::string* p = Find(fields, TRACE_KEY_PID);
        if (p != nullptr) Parse_Int(*p, pid);
        if (session.headers == 0) {
            session.tap_version = has_version ? Unescape(version) : std::string();
            for (const auto& f : fields) {
                if (f.first == TRACE_KEY_DRIVER) session.driver = f.second;
                if (f.first == TRACE_KEY_DRIVER_VERSION) session.driver_version = f.second;
                if (f.first == TRACE_KEY_PROCESS) session.process = f.second;
                if (f.first == TRACE_KEY_STARTED) session.started = f.second;
            }
            session.pid = pid;
        } else if (pid != last_pid) {
            New_Run();  // another process's file
        }
        last_pid = pid;
        ++session.headers;
        if (session.source == Source::Unknown) session.source = Source::Tap;
    }

    // "[   234.000 ms]" at the start of `text`: the time, and the rest after "] ".
    bool Stamp(const std::string& text, Call& c, std::string& rest) {
        size_t close = text.find(']');
        if (close == std::string::npos) return Fail("time stamp cut short");
        std::string inner = text.substr(1, close - 1);
        size_t b = inner.find_first_not_of(' ');
        const std::string unit = std::string(" ") + TRACE_MS;
        if (b == std::string::npos || inner.size() < unit.size() ||
            inner.compare(inner.size() - unit.size(), unit.size(), unit) != 0 ||
            !Parse_Us(inner.substr(b, inner.size() - unit.size() - b), c.time_us)) {
            return Fail("bad time stamp");
        }
        c.time_ms = static_cast<double>(c.time_us) / 1000.0;
        rest = close + 1 < text.size() && text[close + 1] == ' ' ? text.substr(close + 2) : std::string();
        if (rest.empty()) return Fail("nothing after the time stamp");
        return true;
    }

    // Parses one line; false (with `why`) when it is damaged or foreign.
    bool Line(const std::string& text, int number) {
        if (text.compare(0, sizeof TRACE_HEADER_START - 1, TRACE_HEADER_START) == 0) {
            New_Header(text);
            return true;
        }
        if (text[0] == '#') {
            return true;  // a note
        }
        Call c;
        c.line = number;
        std::string rest;
        bool tap = false;
        if (text[0] == '[') {
            if (!Stamp(text, c, rest)) return false;
            if (rest.compare(0, sizeof TRACE_SIM_NOTE_START - 1, TRACE_SIM_NOTE_START) == 0) {
                if (rest.compare(0, sizeof TRACE_SIM_LOADED - 1, TRACE_SIM_LOADED) == 0) New_Run();
                if (session.source == Source::Unknown) session.source = Source::Simulator;
                return true;
            }
        } else if (Trace_Is_Wall(text.data(), text.size()) && text.compare(TRACE_WALL_LENGTH, 2, " [") == 0) {
            tap = true;
            c.wall = text.substr(0, TRACE_WALL_LENGTH);
            if (!Stamp(text.substr(TRACE_WALL_LENGTH + 1), c, rest)) return false;
            Scanner in{rest};
            std::string key, value;
            uint64_t thread = 0;
            if (!in.Key(key) || key != TRACE_KEY_THREAD || !in.Value(key, value) ||
                !plclink_tools::Parse_Decimal(value, 0, UINT32_MAX, thread)) {
                return Fail("no thread");
            }
            c.thread = static_cast<long long>(thread);
            rest = rest.substr(in.i);
        } else {
            return Fail("not a trace line");
        }
        if (!Call_Text(rest, c, tap)) return false;
        if (session.source == Source::Unknown) session.source = tap ? Source::Tap : Source::Simulator;
        run_started = true;
        c.run = run;
        exchanges.Apply(c);
        if (c.progress) {
            ++session.progress_marks;
            running[c.port] = c;
            return true;
        }
        Settle_Runs(c);
        ++session.call_count;
        if (keep_calls) session.calls.push_back(std::move(c));
        return true;
    }

    void Text(std::istream& in) {
        std::string raw;
        int number = 0;
        while (std::getline(in, raw)) {
            ++number;
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            if (raw.find_first_not_of(" \t") == std::string::npos) continue;
            why.clear();
            if (!Line(raw, number)) session.damaged.push_back({number, why});
        }
        session.lines = number;
        Keep_Unfinished_Runs();
        exchanges.Cut_All();
        session.runs = run_started ? run + 1 : 0;
    }
};

}  // namespace

Session Parse_Trace(const std::string& text, const Read_Options& options) {
    Session session;
    Reader reader(session);
    reader.keep_calls = options.keep_calls;
    std::istringstream in(text);
    reader.Text(in);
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
    reader.Text(in);
    if (in.bad()) {
        error = path + ": read error";
        return false;
    }
    session = std::move(read);
    return true;
}

}  // namespace trace
