#include "trace/line.h"

#include "trace/line_parser.h"
#include "trace/read.h"

namespace trace {

using namespace line_parse;

LineKind Line_Shape(const char* text, size_t n) {
    size_t k = 0;
    while (k < n && (text[k] == ' ' || text[k] == '\t')) {
        ++k;
    }
    if (k == n) {
        return LineKind::Blank;
    }
    View line(text, n);
    if (Parser::Starts(line, TRACE_HEADER_START)) {
        return LineKind::Header;
    }
    if (text[0] == '#') {
        return LineKind::Note;
    }
    if (text[0] == '[') {
        const char* close = static_cast<const char*>(memchr(text, ']', n));
        if (close != nullptr && static_cast<size_t>(close - text) + 2 <= n && close[1] == ' ') {
            View rest = line.Sub(static_cast<size_t>(close - text) + 2);
            if (Parser::Starts(rest, TRACE_SIM_LOADED)) {
                return LineKind::Sim_Loaded;
            }
            if (Parser::Starts(rest, TRACE_SIM_NOTE_START)) {
                return LineKind::Sim_Note;
            }
        }
        return LineKind::Call;
    }
    return Trace_Is_Wall(text, n) ? LineKind::Call : LineKind::Damaged;
}

LineKind Parse_Line(const char* text, size_t n, int line_number, Call& call, std::string& why) {
    Parser parser;
    LineKind kind = parser.Parse(View(text, n), line_number, call);
    why = kind == LineKind::Damaged ? parser.why : std::string();
    return kind;
}

void Parse_Header(const char* text, size_t n, TapHeader& h) {
    Scanner in{View(text, n)};
    in.Word();  // "#"
    in.Word();  // "plctap"
    View version = in.Peek_Word();
    bool has_version = true;
    for (size_t k = 0; k < version.n; ++k) {
        has_version = has_version && version[k] != '=';
    }
    if (has_version) {
        in.Word();
    }
    h = TapHeader();
    h.version = has_version ? Unescape(version) : std::string();
    while (!in.At_End()) {
        View key;
        Value value;
        if (!in.Key(key) || !in.Take_Value(key, value)) {
            break;
        }
        if (key == TRACE_KEY_DRIVER) {
            h.driver = value.Text();
        }
        if (key == TRACE_KEY_DRIVER_VERSION) {
            h.driver_version = value.Text();
        }
        if (key == TRACE_KEY_PROCESS) {
            h.process = value.Text();
        }
        if (key == TRACE_KEY_STARTED) {
            h.started = value.Text();
        }
        if (key == TRACE_KEY_PID) {
            Parse_Int(value.Text(), h.pid);
        }
    }
}

}  // namespace trace
