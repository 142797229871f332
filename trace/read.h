// The trace's one reader: a driver trace, the simulator's or the tap's (any
// shape of trace/grammar.h, and every older trace of the two), into a
// Session (trace/session.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trace/session.h"

namespace trace {

struct Read_Options {
    bool keep_calls = true;       // false: only the counts are kept
};

// Reads a file; false (and `error`) only when it cannot be read.
bool Read_Trace(const std::string& path, Session& session, std::string& error,
                const Read_Options& options = Read_Options());

// The same from text in memory.
Session Parse_Trace(const std::string& text, const Read_Options& options = Read_Options());

// The tap's header line, once per file: who wrote the lines after it.
struct Tap_Header {
    std::string version, driver, driver_version, process, started;
    long long pid = -1;
};

// A header line read alone (trace/line.h tells one by Line_Shape); the
// fields it lacks stay empty, the pid -1.
void Parse_Header(const char* text, size_t n, Tap_Header& header);

// A trace read as a stream: every line handed on as it is read and nothing
// kept, so memory does not grow with the trace.
class Trace_Visitor {
public:
    virtual ~Trace_Visitor() = default;
    // A tap header line: each process's, and each file's after a rotation.
    virtual void Header(const Tap_Header& header, int run) {
        (void)header;
        (void)run;
    }
    // Every call line, in file order (a progress mark is no call), with its text.
    virtual void Call_Line(const Call& call, const char* text, size_t n) = 0;
    // A line that is not a whole trace line, and why.
    virtual void Damaged_Line(int line, const std::string& why, const char* text, size_t n) {
        (void)line;
        (void)why;
        (void)text;
        (void)n;
    }
};

// Damaged lines a stream keeps in the session by number (the rest are counted).
constexpr size_t kDamaged_Kept = 20;

// Reads the file into `visitor`, its lines parsed by `threads` threads (0:
// as the machine has cores, up to 4) and handed on in order from the
// calling thread. `session` gets what is not per line: the
// source, the first tap header, the counts, the first damaged lines and the
// unfinished runs; no calls. The calls it hands on leave `args` empty.
bool Stream_Trace(const std::string& path, Session& session, Trace_Visitor& visitor, std::string& error,
                  unsigned threads = 0);

// The same over pieces of files, one after the other as one text (a set of
// trace files, trace/trace_set.h); line numbers run on through them.
struct Trace_Piece {
    std::string path;
    uint64_t begin = 0;
    uint64_t end = UINT64_MAX;  // the piece's bytes are [begin, end)
};

bool Stream_Trace_Pieces(const std::vector<Trace_Piece>& pieces, Session& session, Trace_Visitor& visitor,
                         std::string& error, unsigned threads = 0);

}  // namespace trace
