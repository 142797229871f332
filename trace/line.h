// One line of a driver trace (trace/grammar.h) for what it is: a call, the
// tap's header, a note, the simulator's notes, or a damaged line. Every
// reader of the text (the reader, the trace set, the follower, the pcap
// writer, the live capture) asks here rather than testing the text itself.
#pragma once

#include <cstddef>
#include <string>

#include "trace/session.h"

namespace trace {

enum class LineKind { Blank, Note, Header, Sim_Note, Sim_Loaded, Call, Damaged };

// What a line is by its start alone; a line that looks like a call may
// still be damaged once its fields are read (Parse_Line). `text` holds no
// line end.
LineKind Line_Shape(const char* text, size_t n);

// The line read whole: a call fills `call` (all but its run), a damaged line
// gives `why`. The parse needs nothing of the lines before it.
LineKind Parse_Line(const char* text, size_t n, int line_number, Call& call, std::string& why);

}  // namespace trace
