// The figures of `plctrace summary`, per port and overall, from what the
// reader made of a trace.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "trace/session.h"

namespace trace {

struct Spread {                   // of the answered exchanges' round trips, ms
    int count = 0;
    double min = 0, median = 0, p99 = 0, max = 0;
};

struct Figures {
    int calls = 0;                // call lines (a collapsed poll line is one)
    long long calls_made = 0;     // driver calls (a collapsed poll line is its N)
    int exchanges = 0;
    int answered = 0;
    int unanswered = 0;
    std::map<Outcome, int> unanswered_by;  // why the unanswered ended
    Spread round_trip;
    std::map<SendKind, int> sends;  // accepted sends by kind, resends included
    int resends = 0;
    int waits_unanswered = 0;
    std::map<std::pair<std::string, int>, int> refusals;  // (op, result) -> calls
    int answers_ff = 0;
    int largest_request = -1;     // count in bytes; -1 none
    int largest_answer = -1;
    std::map<std::vector<uint8_t>, int> requests;  // first bytes -> exchanges
};

struct Summary_Options {
    size_t prefix_bytes = 2;      // distinct requests by this many first bytes
};

struct Summary {
    Figures overall;
    std::map<int, Figures> ports;
    int damaged = 0;
    int stray_answers = 0;
};

Summary Summarize(const Session& session, const Summary_Options& options = Summary_Options());

}  // namespace trace
