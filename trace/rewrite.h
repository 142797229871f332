// What the reader made of a line, written again through the writer: the
// line in the grammar's own form. A line read, written again and read back
// gives the same call; the tests and the trace fuzz target hold the reader
// and the writer to that.
#pragma once

#include <string>

#include "trace/session.h"

namespace trace {

std::string Rewrite_Call(const Call& call);

// The first tap header of the session.
std::string Rewrite_Header(const Session& session);

// Empty when the two calls are the same as the trace tells them (where they
// stand in the file, their run and whether they count as a refusal aside);
// else the first field that differs, with both values.
std::string Call_Difference(const Call& a, const Call& b);

}  // namespace trace
