#include "trace/line.h"

#include "trace/line_parser.h"

namespace trace {

using namespace line_parse;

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
