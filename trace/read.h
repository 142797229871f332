// The trace's one reader: a driver trace, the simulator's or the tap's (any
// shape of trace/grammar.h, and every older trace of the two), into a
// Session (trace/session.h).
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "trace/session.h"

namespace trace {

struct ReadOptions {
    bool keep_calls = true;  // false: only the counts are kept
};

// Reads a file; false (and `error`) only when it cannot be read.
bool Read_Trace(const std::string& path, Session& session, std::string& error,
                const ReadOptions& options = ReadOptions());

// The same from text in memory.
Session Parse_Trace(const std::string& text, const ReadOptions& options = ReadOptions());

// The tap's header line, once per file: who wrote the lines after it.
struct TapHeader {
    std::string version, driver, driver_version, process, started;
    long long pid = -1;
};

// A header line read alone (trace/line.h tells one by Line_Shape); the
// fields it lacks stay empty, the pid -1.
void Parse_Header(const char* text, size_t n, TapHeader& header);

// A trace read as a stream: every line handed on as it is read and nothing
// kept, so memory does not grow with the trace.
class TraceVisitor {
public:
    virtual ~TraceVisitor() = default;
    // A tap header line: each process's, and each file's after a rotation.
    virtual void Header(const TapHeader& header, int run) {
        (void)header;
        (void)run;
    }
    // Every call line, in file order (a progress mark is no call), with its text.
    virtual void Call_Line(const Call& call, const char* text, size_t n) = 0;
    // Every other line that is not blank, with its text: a tap header (after
    // Header), a note, a simulator's load note that starts a run, a progress
    // mark of a poll run still going. Views that show every line need them.
    enum class Other { Header, Note, Run_Start, Progress };
    virtual void Other_Line(int line, Other kind, const char* text, size_t n) {
        (void)line;
        (void)kind;
        (void)text;
        (void)n;
    }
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

// Reads the file into `visitor`, its lines read and parsed in chunks by
// `threads` threads (0: as many as the process may use cores, up to 8) and
// handed on in order from the calling thread. `session` gets what is not per
// line: the source, the first tap header, the counts, the first damaged
// lines and the unfinished runs; no calls. The calls it hands on leave
// `args` empty. A line of kLine_Limit bytes or more (trace/chunks.h) is
// damaged and only its start is held, so the reader's memory stays bounded
// on any file. Throws OutOfMemory when memory runs out, in the reader or
// in the visitor.
bool Stream_Trace(const std::string& path, Session& session, TraceVisitor& visitor, std::string& error,
                  unsigned threads = 0);

// The same over pieces of files, one after the other as one text (a set of
// trace files, trace/trace_set.h); line numbers run on through them.
struct TracePiece {
    std::string path;
    uint64_t begin = 0;
    uint64_t end = UINT64_MAX;  // the piece's bytes are [begin, end)
};

bool Stream_Trace_Pieces(const std::vector<TracePiece>& pieces, Session& session, TraceVisitor& visitor,
                         std::string& error, unsigned threads = 0);

struct StreamOptions {
    unsigned threads = 0;    // as above
    size_t chunk_bytes = 0;  // what a thread reads at a time; 0: the reader's choice
};

bool Stream_Trace_Pieces(const std::vector<TracePiece>& pieces, Session& session, TraceVisitor& visitor,
                         std::string& error, const StreamOptions& options);

// The threads a stream uses by default: the process's cores, up to 8.
unsigned Stream_Threads();

// Memory ran out during a stream; what() says where in the trace and what
// was held then, the process's memory and the reader's part of it.
class OutOfMemory : public std::bad_alloc {
public:
    explicit OutOfMemory(std::string what) : what_(std::move(what)) {}
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

}  // namespace trace
