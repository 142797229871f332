// Runs plctrace's command line in the test's process, as main() would.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "plctrace.h"

struct Ran {
    int status;
    std::string out, err;
};

inline Ran Plctrace(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int status = plctrace::Run(args, out, err);
    return {status, out.str(), err.str()};
}
