// plctrace's commands, summary and report, apart from main() so that the
// tests run them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace plctrace {

// `args` without the program name. Exit status: 0 done, 1 the file holds no
// call (or the report cannot be written), 2 bad arguments or a file that
// cannot be read.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace plctrace
