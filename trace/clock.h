// The trace's one time axis, for the figures and the report: the tap's runs
// (its processes) at their wall-clock time, the simulator's runs, whose
// clocks start again at each load, one after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "trace/session.h"

namespace trace {

// "2026-12-23 21:00:00.125" as ms since 1970-01-01, the clock read as UTC;
// -1 when the text is not that.
double Wall_Ms(const std::string& wall);
// The same as us since 1970-01-01 (UTC, as every view reads the trace's
// clock); false when the text is not that.
bool Wall_Us(const char* text, size_t n, int64_t& us);
bool Wall_Us(const std::string& wall, int64_t& us);
// ms since 1970-01-01 as "2026-12-23 21:00:00.125" (UTC).
std::string Wall_Text(double ms);

class TraceClock {
public:
    // Every call line, in file order: learns where each run lies.
    void Add_Call(const Call& c);

    // A time of a run (ms since the run's start) on the axis.
    double At(int run, double run_ms) const;
    // The axis is the wall clock (ms since 1970, as the trace's local time
    // reads); else ms since the first run's start.
    bool Wall() const { return wall_; }
    // The first and last moment of a call seen, on the axis.
    double First() const { return first_; }
    double Last() const { return last_; }
    bool Any() const { return any_; }

private:
    struct Run {
        double offset = 0;  // the run's time 0 on the axis
        double last = 0;    // its last moment, in run time
    };
    std::map<int, Run> runs_;  // the runs before the current one
    int current_ = -1;
    Run current_run_;  // the current run's, kept out of the map while it lasts
    bool wall_ = false;
    bool any_ = false;
    double first_ = 0, last_ = 0;
};

// A moment given on the command line, on the axis of `clock`: ms since the
// start ("1500", "1500.5"), or the wall clock ("21:00:05", "21:00:05.250",
// "2026-12-23 21:00:05"; the date of the first call when none is given).
// False with `error` when it is neither, or a wall time for a trace without
// one.
bool Parse_Moment(const std::string& text, const TraceClock& clock, const std::string& first_wall, double& at,
                  std::string& error);

}  // namespace trace
