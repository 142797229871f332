// plctrace's commands, apart from main() so that the tests run them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "trace.h"

namespace plctrace {

// `args` without the program name. Exit status: 0 done, 1 the file holds no
// call, 2 bad arguments or a file that cannot be read.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The arguments of a command that reads one trace: [--prefix N] FILE, and
// -o OUTPUT for a command that writes a file (`takes_output`). False on
// anything else, with the complaint and `usage` written to `err`; the command
// then exits 2.
struct Trace_Args {
    std::string path;
    std::string output;  // empty when not given
    size_t prefix_bytes = Summary_Options().prefix_bytes;
};

bool Parse_Trace_Args(const std::vector<std::string>& args, const char* command, bool takes_output,
                      const char* usage, Trace_Args& parsed, std::ostream& err);

// The text of `plctrace summary`.
std::string Summary_Text(const Session& session, const Summary& summary);

}  // namespace plctrace
