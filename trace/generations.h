// A writer's closed generations as the tap leaves them (trace_set_names.h):
// NAME.1, NAME.2, ... in the order they were closed, each compressed in time
// into NAME.N.gz. A compressed one is read as the rest are: unpacked once
// into a temporary file of its own, removed when the program ends, so every
// reader of the set (which seeks in its files) reads it unchanged.
//
// And the marks of the time the tap did not trace: a note in a writer's
// file when tracing came back ("tracing was off from ... for ..., N calls
// unrecorded (CAUSE)"), and the lines of the set's file of untraced
// processes ("process ... pid=N ran untraced from ... to ..., N calls
// unrecorded: CAUSE").
#pragma once

#include <string>
#include <vector>

namespace trace {

struct Generation {
    std::string path;     // as found: NAME.N or NAME.N.gz
    unsigned number = 0;  // N
    bool compressed = false;
};

// The generations of the writer's file `current` that are there, oldest
// first; where both NAME.N and NAME.N.gz are there (the tap compressing it
// now) the plain one.
std::vector<Generation> Trace_Generations(const std::string& current);

// `gz` unpacked into a temporary file: its path into `plain`. False (and
// `error`) when it cannot be read at all; one cut short gives what it holds
// (and `error` says so).
bool Unpack_Generation(const std::string& gz, std::string& plain, std::string& error);

// The marks of untraced time in the set `name`: the notes of its writers'
// files and the lines of its file of untraced processes, each as written
// after "# plctap: ", in the order found.
std::vector<std::string> Trace_Set_Gaps(const std::string& name);

}  // namespace trace
