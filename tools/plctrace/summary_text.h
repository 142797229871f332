// The text of `plctrace summary`, which the report shows too: what the host
// got first (timeouts, resends, refusals, late answers), then what crossed
// the driver.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "trace/session.h"
#include "trace/tally.h"

namespace plctrace {

struct Summary_Context {
    std::vector<std::pair<int, std::string>> headers;  // every tap header line, by run
    std::string range;                                 // "21:00:05.000 to 21:00:10.000" when one was chosen
};

std::string Summary_Text(const trace::Session& session, const trace::Tally& tally, const Summary_Context& context);

// The part of one port or of all: the lines under "overall" and "port N".
std::string Figures_Text(const trace::HostFigures& f);

}  // namespace plctrace
