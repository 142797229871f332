// The trace's one reader: a driver trace, the simulator's or the tap's (any
// shape of trace/grammar.h, and every older trace of the two), into a
// Session (trace/session.h).
#pragma once

#include <string>

#include "trace/session.h"

namespace trace {

struct Read_Options {
    bool keep_calls = true;       // false: only the exchanges (and the counts) are kept
};

// Reads a file; false (and `error`) only when it cannot be read.
bool Read_Trace(const std::string& path, Session& session, std::string& error,
                const Read_Options& options = Read_Options());

// The same from text in memory.
Session Parse_Trace(const std::string& text, const Read_Options& options = Read_Options());

}  // namespace trace
