// The figures as plctrace writes them for people: one home for each form.
#pragma once

#include <string>

namespace plctrace {

// "111.000 ms": a time of the summary and the report's session, to the µs.
std::string Ms(double ms);

// "12.5 ms", "1.23 s": a time on a plot, as short as it reads.
std::string Short_Ms(double ms);

// "12.5": a number for the page, to `decimals` places without trailing zeros.
std::string Number(double value, int decimals = 3);

// "1 line", "2 lines".
std::string Plural(long long n, const char* one, const char* many);

}  // namespace plctrace
