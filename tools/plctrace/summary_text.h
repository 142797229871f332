// The text of `plctrace summary`, which the report shows too.
#pragma once

#include <string>

#include "trace/session.h"
#include "trace/summary.h"

namespace plctrace {

std::string Summary_Text(const trace::Session& session, const trace::Summary& summary);

}  // namespace plctrace
