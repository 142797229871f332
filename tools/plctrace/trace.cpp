/*
 * Reads a trace of driver calls, joins the calls into exchanges of request and answer, and works
 * out figures from them. Reader::Text hands each line that is not blank to Line, which takes the
 * time stamp off a call line and has Call_Text parse the rest through a Scanner. A call that
 * parses goes to Apply, which opens, extends or ends the exchange held for its port; a damaged
 * line leaves the exchanges alone. Summarize works afterwards on the finished Session, with call
 * counts from its calls and round trips from its exchanges, so without kept calls those counts
 * stay at zero.
 */
#include "trace.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <sstream>

#include "common/decimal.h"
#include "common/hex.h"

namespace plctrace {

const char* Op_Name(SendKind kind) {
    switch (kind) {
    case SendKind::Short: return "Drv_Send";
    case SendKind::Timed: return "Drv_Send_Timed";
    case SendKind::Long: return "Drv_Send_Long";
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

std::string Hex(const std::vector<uint8_t>& bytes) { return plclink_tools::Hex_Text(bytes.data(), bytes.size()); }

namespace {

// The most bytes a trace line shows of a short request or an answer, with the limit for long
// requests below. Buffer accepts a larger count only with exactly this many bytes.
const size_t kShortData = 128;
const size_t kLongData = 1024;

// Call_Text rejects a line whose operation is missing here. A new one also needs its place in
// Call_Text's checks and in Apply, where a name without a branch and with result 0 falls through
// without effect.
const char* const kOps[] = {"Drv_Open",  "Drv_Close", "Drv_Open_Port", "Drv_Release_Port", "Drv_Send",
                            "Drv_Send_Timed", "Drv_Send_Long", "Drv_Poll", "Drv_Check", "Drv_Fetch"};

bool Is_Digit(char c) { return c >= '0' && c <= '9'; }

// Optional '-', then digits, below 10^18; nothing else.
bool Parse_Int(const std::string& text, long long& out) {
    bool negative = !text.empty() && text[0] == '-';
    uint64_t value = 0;
    // The limit of 18 nines fits a long long, so the negation cannot overflow.
    if (!plclink_tools::Parse_Decimal(negative ? text.substr(1) : text, 0, 999999999999999999ull, value)) {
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

// Digits, optionally '.' and more digits: "1", "234.000".
bool Parse_Ms(const std::string& text, double& out) {
    size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string part = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    long long w = 0, p = 0;
    if (!Parse_Int(whole, w) || w < 0 || (dot != std::string::npos && (part.size() > 9 || !Parse_Int(part, p) || p < 0))) {
        return false;
    }
    // Scaling by the digit count keeps leading zeros: "2.010" is 2 + 10 / 1000 = 2.01.
    out = static_cast<double>(w) + static_cast<double>(p) / std::pow(10.0, static_cast<double>(part.size()));
    return true;
}

bool Is_Hex_Pair(const std::string& word) {
    return word.size() == 2 && plclink_tools::Hex_Digit(word[0]) >= 0 && plclink_tools::Hex_Digit(word[1]) >= 0;
}

// Reads the words of one call's text: key=value arguments, quoted strings,
// hex runs, the result and the groups after it.
struct Scanner {
    // A reference: the scanned string must outlive the Scanner and must not change while it is in
    // use.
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
    bool At_Arrow() {
        Skip_Spaces();
        // At the end of the text i equals the size, for which compare still works and finds no
        // match. The arrow must stand alone, so "->0" is not taken for one.
        return s.compare(i, 2, "->") == 0 && (i + 2 == s.size() || s[i + 2] == ' ');
    }
    // "key=" at the current place: the key, with i past the '='.
    bool Key(std::string& key) {
        Skip_Spaces();
        // Scans ahead with j so that a word that is no key leaves i at its start, where Peek_Word
        // can quote it for the message.
        size_t j = i;
        while (j < s.size() && ((s[j] >= 'a' && s[j] <= 'z') || s[j] == '_')) ++j;
        if (j == i || j >= s.size() || s[j] != '=') {
            return false;
        }
        key = s.substr(i, j - i);
        i = j + 1;
        return true;
    }
    // The value after "key=": a quoted string (\\ and \" escaped), a hex run
    // for the buffer keys, else one word.
    bool Value(const std::string& key, std::string& value) {
        if (i < s.size() && s[i] == '"') {
            ++i;
            value.clear();
            while (i < s.size() && s[i] != '"') {
                // Drops the backslash before another backslash or a quote; any other backslash
                // stays as a character.
                if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
                    ++i;
                }
                value += s[i++];
            }
            if (i >= s.size()) {
                return false;  // no closing quote
            }
            ++i;
            return i >= s.size() || s[i] == ' ';
        }
        size_t b = i;
        while (i < s.size() && s[i] != ' ') ++i;
        value = s.substr(b, i - b);
        if (key == "data" || key == "address") {
            // A hex run has blanks inside it, so pairs are taken until a word is no pair. For
            // "data=36 06 -> 0" the value is "36 06", and i goes back to before "->". At the end
            // of the text Word gives an empty string, which also ends the loop.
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
    // "(...)" with nesting; false when it does not close.
    bool Group(std::string& text) {
        // The caller must stand on the '('. "(a (b) c)" gives "a (b) c"; when the text runs out
        // first, i is left at its end.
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

// The builder of one Session: parses lines and turns calls into exchanges.
struct Reader {
    explicit Reader(Session& s) : session(s) {}

    Session& session;
    // What is known of one port between calls. The attempt flags cover the time since the last
    // send of the open exchange and are cleared by End_Attempt. The exchange is held by index
    // because a pointer would not survive the growth of session.exchanges.
    struct Port_State {
        int open = -1;            // index of the unanswered exchange, or -1
        bool attempt_polled = false;
        bool attempt_ready = false;
    };
    std::map<int, Port_State> ports;
    int run = 0;
    // Set by the first call or New_Run; while it is false, New_Run leaves run at 0, so the first
    // run has number 0.
    bool run_started = false;
    std::string why;              // why the current line is damaged
    // When false, calls still build exchanges and are counted, but are not stored.
    bool keep_calls = true;

    bool Fail(const std::string& what) {
        why = what;
        return false;
    }

    // --- exchanges -------------------------------------------------------

    void End_Attempt(Exchange& e, Port_State& p) {
        // Polls without a ready one make one wait per send, whatever their number; a send that was
        // not polled makes none.
        if (p.attempt_polled && !p.attempt_ready) {
            ++e.waits_unanswered;
        }
        p.attempt_polled = false;
        p.attempt_ready = false;
    }

    void End(Port_State& p, Outcome outcome, const Call* by) {
        if (p.open < 0) return;
        Exchange& e = session.exchanges[static_cast<size_t>(p.open)];
        End_Attempt(e, p);
        e.outcome = outcome;
        e.end_ms = by != nullptr ? by->time_ms : -1;
        e.end_line = by != nullptr ? by->line : 0;
        p.open = -1;
    }

    void End_All(Outcome outcome, const Call* by) {
        for (auto& entry : ports) End(entry.second, outcome, by);
    }

    void New_Run() {
        // The exchanges are closed first: after the clear nothing would point to them.
        End_All(Outcome::Cut, nullptr);
        ports.clear();
        if (run_started) ++run;
        run_started = true;
    }

    void Send(Call& c, SendKind kind) {
        // A refused send opens nothing and leaves the port's open exchange waiting.
        if (c.result != 0) {
            c.refused = true;
            return;
        }
        Port_State& p = ports[c.port];
        if (p.open >= 0) {
            Exchange& e = session.exchanges[static_cast<size_t>(p.open)];
            // The same bytes on a port still waiting are a resend, whichever send call was used;
            // the first call's kind and send_ms stay. Different bytes end the old exchange as
            // superseded and open a new one.
            if (e.request == c.data) {
                End_Attempt(e, p);
                e.resend_ms.push_back(c.time_ms);
                e.resend_lines.push_back(c.line);
                e.last_send_ms = c.time_ms;
                // A ready poll of the earlier attempt does not speak for this one.
                e.ready_ms = -1;
                return;
            }
            End(p, Outcome::Superseded, &c);
        }
        Exchange e;
        e.port = c.port;
        e.thread = c.thread;
        e.run = c.run;
        e.kind = kind;
        e.timeout = c.timeout;
        e.request = c.data;
        e.request_count = c.count;
        e.send_ms = e.last_send_ms = c.time_ms;
        e.send_line = c.line;
        p.open = static_cast<int>(session.exchanges.size());
        session.exchanges.push_back(e);
    }

    // Takes the call by reference because it sets refused. Polls and fetches are handled before
    // the general test of the result, since for them a result other than 0 can just mean that no
    // answer is ready yet.
    void Apply(Call& c) {
        const std::string& op = c.op;
        if (op == "Drv_Send") return Send(c, SendKind::Short);
        if (op == "Drv_Send_Timed") return Send(c, SendKind::Timed);
        if (op == "Drv_Send_Long") return Send(c, SendKind::Long);
        if (op == "Drv_Poll") {
            Port_State& p = ports[c.port];
            if (p.open < 0) return;
            p.attempt_polled = true;
            if (c.result == 0) {
                p.attempt_ready = true;
                Exchange& e = session.exchanges[static_cast<size_t>(p.open)];
                if (e.ready_ms < 0) e.ready_ms = c.time_ms;
            }
            return;
        }
        if (op == "Drv_Fetch") {
            Port_State& p = ports[c.port];
            if (c.result == 0 && c.null_buffer) {
                return;  // fetched into nothing: no answer reached anyone
            }
            if (c.result == 0) {
                // An answer with no open request is counted and belongs to no exchange, as with a
                // second fetch after the first one succeeded.
                if (p.open < 0) {
                    ++session.stray_answers;
                    return;
                }
                Exchange& e = session.exchanges[static_cast<size_t>(p.open)];
                e.answer = c.data;
                e.answer_count = c.count;
                e.answer_ff = !c.data.empty() && c.data[0] == 0xFF;
                // Fetching the answer proves it was ready. Without this, polls that returned 1
                // followed directly by a good fetch would count as an unanswered wait when End
                // runs.
                p.attempt_ready = true;
                End(p, Outcome::Answered, &c);
            } else if (p.open >= 0 && p.attempt_ready) {
                // After a ready poll a failing fetch is a refusal; earlier it is the normal reply
                // while waiting. The exchange stays open either way.
                c.refused = true;
            }
            return;
        }
        if (c.result != 0) {
            c.refused = true;
            return;
        }
        if (op == "Drv_Release_Port") {
            End(ports[c.port], Outcome::Released, &c);
        } else if (op == "Drv_Open" || op == "Drv_Close") {
            // Both act on the whole driver, so requests open on any port end here.
            End_All(Outcome::Released, &c);
        } else if (op == "Drv_Open_Port") {
            End(ports[c.opened_port], Outcome::Released, &c);
        }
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
        if (!Int_Field(fields, "count", count)) return false;
        const std::string* data = Find(fields, "data");
        if (data == nullptr) return Fail("no data");
        // Checked before the cast to size_t, which would turn -1 into a huge count.
        if (count < 0) return Fail("negative count");
        std::vector<uint8_t> bytes;
        if (!plclink_tools::Parse_Hex(*data, bytes)) return Fail("bad hex in data");
        size_t expected = std::min(static_cast<size_t>(count), room);
        // With room for 128, count=200 asks for 128 bytes. Two bytes for count=4 mean that the
        // line lost its end.
        if (bytes.size() != expected) {
            return Fail("data of " + std::to_string(bytes.size()) + " bytes for count " + std::to_string(count));
        }
        c.has_data = true;
        c.count = static_cast<unsigned>(count);
        c.data = bytes;
        return true;
    }

    bool Address(Call& c, const Fields& args) {
        const std::string* a = Find(args, "address");
        if (a == nullptr) return Fail("no address");
        if (*a == "null") {
            c.null_buffer = true;
            return true;
        }
        std::vector<uint8_t> bytes;
        if (!plclink_tools::Parse_Hex(*a, bytes) || bytes.size() != 6) return Fail("bad address");
        return true;
    }

    // The operation text: "Drv_Send port=1 count=2 data=36 06 -> 0 (note)".
    bool Call_Text(const std::string& text, Call& c, bool tap) {
        Scanner in{text};
        c.op = in.Word();
        bool known = false;
        for (const char* op : kOps) known = known || c.op == op;
        if (!known) return Fail("unknown operation \"" + c.op.substr(0, 40) + "\"");

        Fields args, results;
        // Each pass takes one argument or fails, so the loop ends. Fields before the arrow go to
        // args and those after it to results, which is why the port that Drv_Open_Port returns is
        // looked up among the results.
        while (!in.At_Arrow()) {
            if (in.At_End()) return Fail("no result (the line is cut short)");
            std::string key, value;
            if (!in.Key(key)) return Fail("not an argument: \"" + in.Peek_Word().substr(0, 40) + "\"");
            if (!in.Value(key, value)) return Fail("unterminated " + key);
            args.emplace_back(key, value);
        }
        in.Word();  // "->"
        std::string result = in.Word();
        if (!Parse_Int32(result, c.result)) return Fail("bad result \"" + result.substr(0, 40) + "\"");
        while (!in.At_End()) {
            if (in.s[in.i] == '(') {
                std::string group;
                if (!in.Group(group)) return Fail("unclosed \"(\" (the line is cut short)");
                c.notes.push_back(group);
                continue;
            }
            std::string word = in.Peek_Word();
            long long n = 0;
            if (word.size() > 1 && word[0] == 'x' && Parse_Int(word.substr(1), n) && n >= 1) {
                in.Word();
                double span = 0;
                if (in.Word() != "over" || !Parse_Ms(in.Word(), span) || in.Word() != "ms") {
                    return Fail("bad poll run");
                }
                c.repeat = n;
                c.span_ms = span;
                continue;
            }
            std::string key, value;
            if (!in.Key(key)) return Fail("unexpected \"" + word.substr(0, 40) + "\" after the result");
            if (!in.Value(key, value)) return Fail("unterminated " + key);
            results.emplace_back(key, value);
        }
        if (tap && !c.notes.empty()) {
            // The tap's last group is the real driver's time: "(12 us)".
            const std::string& last = c.notes.back();
            long long us = 0;
            // For "12 us" the digits before " us" give 12. A group of another form stays a note,
            // and the check below then finds no duration.
            if (last.size() > 3 && last.compare(last.size() - 3, 3, " us") == 0 &&
                Parse_Int(last.substr(0, last.size() - 3), us) && us >= 0) {
                c.duration_us = us;
                c.notes.pop_back();
            }
        }
        // A tap line ends in its duration, so a missing one shows that the end was lost. A poll
        // run has a span instead, as in "x46 over 231 ms".
        if (tap && c.duration_us < 0 && !(c.op == "Drv_Poll" && c.repeat > 1)) {
            return Fail("no call duration (the line is cut short)");
        }
        if (c.repeat > 1 && c.op != "Drv_Poll") return Fail("a run of " + c.op);
        c.args = args;

        const std::string& op = c.op;
        if (op != "Drv_Open" && op != "Drv_Close" && op != "Drv_Open_Port") {
            if (!Int_Field(args, "port", c.port)) return false;
        }
        if (op == "Drv_Open") {
            const std::string* name = Find(args, "name");
            int mode = 0, count = 0;
            if (name == nullptr) return Fail("no name");
            c.name = *name;
            if (!Int_Field(args, "mode", mode) || !Int_Field(args, "ports", count)) return false;
        } else if (op == "Drv_Open_Port") {
            if (!Address(c, args)) return false;
            // The tap writes no port when the driver was given no place for
            // it; its lines end in the duration, so this one is whole.
            if (c.result == 0 && (!tap || Find(results, "port") != nullptr)) {
                if (!Int_Field(results, "port", c.opened_port)) return false;
            }
        } else if (op == "Drv_Fetch") {
            if (!Address(c, args)) return false;
            const std::string* answer = Find(args, "answer");
            if (answer != nullptr && *answer == "null") {
                c.null_buffer = true;  // nothing fetched into
            } else if (c.result == 0 && !Buffer(c, results, kShortData)) {
                return false;
            }
        } else if (op == "Drv_Send" || op == "Drv_Send_Timed" || op == "Drv_Send_Long") {
            if (op == "Drv_Send_Timed" && !Int_Field(args, "timeout", c.timeout)) return false;
            // A null request has no bytes to check; otherwise a long send may trace up to 1024 and
            // the others up to 128.
            const std::string* request = Find(args, "request");
            if (request != nullptr && *request == "null") {
                c.null_buffer = true;
            } else if (!Buffer(c, args, op == "Drv_Send_Long" ? kLongData : kShortData)) {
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
        // A word with '=' is already the first field, so the version is missing and the word stays
        // unread.
        if (version.find('=') == std::string::npos) in.Word();
        Fields fields;
        while (!in.At_End()) {
            std::string key, value;
            // The first unreadable field ends the header; the fields before it are kept and the
            // line is not reported as damaged.
            if (!in.Key(key) || !in.Value(key, value)) break;
            fields.emplace_back(key, value);
        }
        long long pid = -1;
        const std::string* p = Find(fields, "pid");
        if (p != nullptr) Parse_Int(*p, pid);
        // The first header describes the session. A later one with the same pid goes on with the
        // run; another pid cuts what is open.
        if (session.headers == 0) {
            session.tap_version = version.find('=') == std::string::npos ? version : std::string();
            for (const auto& f : fields) {
                if (f.first == "driver") session.driver = f.second;
                if (f.first == "driver_version") session.driver_version = f.second;
                if (f.first == "process") session.process = f.second;
                if (f.first == "started") session.started = f.second;
            }
            session.pid = pid;
        } else if (pid != last_pid) {
            New_Run();  // another process's file
        }
        last_pid = pid;
        ++session.headers;
        if (session.source == Source::Unknown) session.source = Source::Tap;
    }
    long long last_pid = -1;

    // "[   234.000 ms]" at the start of `text`: the ms, and the rest after "] ".
    bool Stamp(const std::string& text, double& ms, std::string& rest) {
        size_t close = text.find(']');
        if (close == std::string::npos) return Fail("time stamp cut short");
        std::string inner = text.substr(1, close - 1);
        size_t b = inner.find_first_not_of(' ');
        if (b == std::string::npos || inner.size() < 3 || inner.compare(inner.size() - 3, 3, " ms") != 0 ||
            !Parse_Ms(inner.substr(b, inner.size() - 3 - b), ms)) {
            return Fail("bad time stamp");
        }
        rest = close + 1 < text.size() && text[close + 1] == ' ' ? text.substr(close + 2) : std::string();
        if (rest.empty()) return Fail("nothing after the time stamp");
        return true;
    }

    static bool Is_Wall_Clock(const std::string& text) {
        // "2026-12-23 21:00:00.125 ["
        const char* shape = "dddd-dd-dd dd:dd:dd.ddd [";
        // 'd' stands for a digit, and other characters must match as they are. The shape has 25
        // characters with '[' at index 24, which is where Line splits the text.
        for (size_t k = 0; shape[k] != '\0'; ++k) {
            if (k >= text.size()) return false;
            if (shape[k] == 'd' ? !Is_Digit(text[k]) : text[k] != shape[k]) return false;
        }
        return true;
    }

    // Parses one line; false (with `why`) when it is damaged or foreign.
    bool Line(const std::string& text, int number) {
        // The blank after the name matters: "# plctap: a note" is no header and goes to info
        // below.
        if (text.compare(0, 9, "# plctap ") == 0) {
            New_Header(text);
            return true;
        }
        if (text[0] == '#') {
            session.info.push_back(text);
            return true;
        }
        Call c;
        c.line = number;
        std::string rest;
        bool tap = false;
        if (text[0] == '[') {
            if (!Stamp(text, c.time_ms, rest)) return false;
            if (rest.compare(0, 7, "plcsim:") == 0) {
                session.info.push_back(rest);
                // A load message means the simulator began anew, so requests still open are cut.
                if (rest.compare(0, 15, "plcsim: loaded;") == 0) New_Run();
                if (session.source == Source::Unknown) session.source = Source::Simulator;
                return true;
            }
        } else if (Is_Wall_Clock(text)) {
            tap = true;
            c.wall = text.substr(0, 23);
            if (!Stamp(text.substr(24), c.time_ms, rest)) return false;
            Scanner in{rest};
            std::string key, value;
            if (!in.Key(key) || key != "thread" || !in.Value(key, value) || !Parse_Int32(value, c.thread)) {
                return Fail("no thread");
            }
            // The Scanner reads rest by reference, so it must not be used after this.
            rest = rest.substr(in.i);
        } else {
            return Fail("not a trace line");
        }
        // Nothing in the session has changed up to here, so a damaged call line has no effect on
        // runs or exchanges.
        if (!Call_Text(rest, c, tap)) return false;
        if (session.source == Source::Unknown) session.source = tap ? Source::Tap : Source::Simulator;
        run_started = true;
        c.run = run;
        // Comes before the move below, since Apply reads the call and sets refused in it.
        Apply(c);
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
            // Skipped after counting, so line numbers match the file. Line relies on getting text
            // that is not empty, as it looks at text[0].
            if (raw.find_first_not_of(" \t") == std::string::npos) continue;
            why.clear();
            if (!Line(raw, number)) session.damaged.push_back({number, why});
        }
        session.lines = number;
        End_All(Outcome::Cut, nullptr);
        // run counts from 0; with no call and no new run the result is 0, not 1.
        session.runs = run_started ? run + 1 : 0;
    }
};

// Nearest rank: the smallest value with at least q of the values at or below it.
double Rank(const std::vector<double>& sorted, double q) {
    // The list must not be empty, as the first element is read even for k = 0; Spread_Of sees to
    // that. For n = 100 and q = 0.99, k is 99 and sorted[98] is returned.
    size_t n = sorted.size();
    size_t k = static_cast<size_t>(std::ceil(q * static_cast<double>(n)));
    return sorted[k == 0 ? 0 : std::min(k, n) - 1];
}

Spread Spread_Of(std::vector<double> values) {
    Spread s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    s.count = static_cast<int>(n);
    s.min = values.front();
    s.max = values.back();
    s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.p99 = Rank(values, 0.99);
    return s;
}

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
    // Read into a local first, so the caller's session is unchanged on an error.
    Session read;
    Reader reader(read);
    reader.keep_calls = options.keep_calls;
    reader.Text(in);
    // Reaching the end sets eofbit and failbit, while badbit means that reading itself failed.
    if (in.bad()) {
        error = path + ": read error";
        return false;
    }
    session = std::move(read);
    return true;
}

Summary Summarize(const Session& session, const Summary_Options& options) {
    Summary summary;
    summary.damaged = static_cast<int>(session.damaged.size());
    summary.stray_answers = session.stray_answers;
    // Any port number the trace holds is a port of its own, -1 included.
    auto each = [&](bool on_port, int port, auto&& add) {
        add(summary.overall);
        if (on_port) add(summary.ports[port]);
    };
    for (const Call& c : session.calls) {
        bool open_port = c.op == "Drv_Open_Port";
        // An open counts for the port it returned, if it returned one; Drv_Open and Drv_Close
        // count overall only.
        bool on_port = open_port ? c.result == 0 && c.opened_port != -1 : c.op != "Drv_Open" && c.op != "Drv_Close";
        int port = open_port ? c.opened_port : c.port;
        each(on_port, port, [&](Figures& f) {
            ++f.calls;
            // Saturates: the counts of a run are the file's to say.
            f.calls_made = c.repeat > LLONG_MAX - f.calls_made ? LLONG_MAX : f.calls_made + c.repeat;
            if (c.refused) ++f.refusals[{c.op, c.result}];
            // Matches the three send operations by their common first eight characters. Resends
            // count too, so sends can outnumber exchanges.
            if (c.result == 0 && c.op.compare(0, 8, "Drv_Send") == 0) {
                ++f.sends[c.op == "Drv_Send" ? SendKind::Short : c.op == "Drv_Send_Timed" ? SendKind::Timed
                                                                                           : SendKind::Long];
            }
        });
    }
    std::vector<double> all;
    std::map<int, std::vector<double>> per_port;
    for (const Exchange& e : session.exchanges) {
        each(true, e.port, [&](Figures& f) {
            ++f.exchanges;
            f.resends += static_cast<int>(e.resend_ms.size());
            f.waits_unanswered += e.waits_unanswered;
            f.largest_request = std::max(f.largest_request, static_cast<int>(e.request_count));
            // A request shorter than the prefix is its own key, and the end iterator stays inside
            // the request.
            size_t n = std::min(options.prefix_bytes, e.request.size());
            ++f.requests[std::vector<uint8_t>(e.request.begin(), e.request.begin() + static_cast<long>(n))];
            if (e.Answered()) {
                ++f.answered;
                if (e.answer_ff) ++f.answers_ff;
                f.largest_answer = std::max(f.largest_answer, static_cast<int>(e.answer_count));
            } else {
                ++f.unanswered;
                ++f.unanswered_by[e.outcome];
            }
        });
        // Kept as lists, since median and p99 need all values sorted; the ports' medians could not
        // be merged into the overall one.
        if (e.Answered()) {
            all.push_back(e.Round_Trip_Ms());
            per_port[e.port].push_back(e.Round_Trip_Ms());
        }
    }
    summary.overall.round_trip = Spread_Of(all);
    for (auto& entry : per_port) summary.ports[entry.first].round_trip = Spread_Of(entry.second);
    return summary;
}

}  // namespace plctrace
