// The report's script and style sheet (report/report.js, report/report.css),
// made into C++ at build time by report/embed.cmake.
#pragma once

namespace plctrace {

// Each NUL-terminated.
extern const unsigned char kReportScript[];
extern const unsigned char kReportStyle[];

}  // namespace plctrace
