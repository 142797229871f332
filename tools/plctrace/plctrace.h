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

// The text of `plctrace summary`.
std::string Summary_Text(const Session& session, const Summary& summary);

}  // namespace plctrace
