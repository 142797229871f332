// A trace as the tap leaves it at a machine: a set of files, one per process
// that wrote it at the same time, each with its rotated NAME.1
// (trace_set_names.h has the names). Here the set is found, and joined into
// the text of one session whose runs (one per process) stand in wall-clock
// order of their start. plctrace's summary and report read a trace through
// it; a live follower finds the files to follow with Trace_Set_Files.
//
//   std::vector<TraceSetFile> Trace_Set_Files(name)
//       the set's files that are there, each writer's rotated file before
//       its current one, writers in order (1: `name` itself, 2, 3, ...).
//   bool Read_Trace_Set(name, TraceSetText& set, std::string& error)
//       the set as one text, and where each of its lines came from.
//   TraceSetPlace Trace_Set_Place(set, line)
//       the file and line of line `line` (1-based) of that text.
//   bool Read_Trace_Set_Session(name, Session& session, std::string& error)
//       the set read as one session (trace/read.h); its line numbers are
//       the joined text's (the file's own when the set is one file).
//   bool Stream_Trace_Set(name, session, visitor, error)
//       the same lines streamed to a visitor, nothing held.
//
// Given the name of one writer's file (plctap-trace.2.txt) the set is that
// writer's files; given a rotated file (NAME.1), that file alone. A file
// with no tap header (a simulator's trace) is one run, read as it stands.
//
// A follower of a live trace opens each file sharing reading, writing and
// deletion (on Windows FILE_SHARE_READ | FILE_SHARE_WRITE |
// FILE_SHARE_DELETE, else the tap cannot rotate it), reads whole lines up to
// the last "\n", and every second or so compares the name's file with the one
// it holds: when the tap rotated (or the file was deleted or renamed) the
// held file is read to its end and the name opened anew. A writer's file
// that appears later (another process started) is found by calling
// Trace_Set_Files again.
#pragma once

#include <string>
#include <vector>

#include "trace/session.h"

namespace trace {

struct TraceSetFile {
    std::string path;
    unsigned writer = 1;   // 1 for the set's own name, then 2, 3, ...
    bool rotated = false;  // the writer's NAME.1
};

std::vector<TraceSetFile> Trace_Set_Files(const std::string& name);

// Lines [first_line, first_line + lines) of `path` stand in the joined text
// from line `at_line` on.
struct TraceSetPart {
    std::string path;
    int first_line = 1;
    int lines = 0;
    int at_line = 1;
};

struct TraceSetText {
    std::vector<TraceSetFile> files;
    std::string text;                 // whole lines, each ending "\n" (a "\r" before it kept)
    std::vector<TraceSetPart> parts;  // in the text's order
};

// False (and `error`) when the set has no file that can be read.
bool Read_Trace_Set(const std::string& name, TraceSetText& set, std::string& error);

struct TraceSetPlace {
    std::string path;  // empty when `line` is outside the text
    int line = 0;
};

TraceSetPlace Trace_Set_Place(const TraceSetText& set, int line);

bool Read_Trace_Set_Session(const std::string& name, Session& session, std::string& error);

// The set read as a stream (trace/read.h): the same lines in the same order
// as Read_Trace_Set's text, handed to `visitor` and not held.
class TraceVisitor;
struct TracePiece;
bool Stream_Trace_Set(const std::string& name, Session& session, TraceVisitor& visitor, std::string& error,
                      unsigned threads = 0);

// The pieces of the set's files that Stream_Trace_Set reads, in its order.
bool Trace_Set_Pieces(const std::string& name, std::vector<TracePiece>& pieces, std::string& error);

}  // namespace trace
