#include "trace/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace trace {
namespace {

bool Digits(const std::string& text, size_t at, size_t n, int64_t& out) {
    if (at + n > text.size()) {
        return false;
    }
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

// Counts the year from March, so a leap day falls at its end and needs no special case. 1970-01-01
// becomes year 1969, era 4, yoe 369, doy 306, doe 135080; 4 * 146097 + 135080 - 719468 = 0.
int64_t Days_From_Civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// "hh:mm:ss" with an optional ".f" (up to 6 digits) from `at` to the end.
bool Time_Of_Day(const std::string& text, size_t at, double& ms) {
    int64_t h = 0, m = 0, s = 0;
    if (!Digits(text, at, 2, h) || text.size() < at + 8 || text[at + 2] != ':' || !Digits(text, at + 3, 2, m) ||
        text[at + 5] != ':' || !Digits(text, at + 6, 2, s) || h > 23 || m > 59 || s > 60) {
        return false;
    }
    double fraction = 0;
    size_t end = at + 8;
    if (end < text.size()) {
        if (text[end] != '.' || end + 1 == text.size() || text.size() - end - 1 > 6) {
            return false;
        }
        int64_t f = 0;
        if (!Digits(text, end + 1, text.size() - end - 1, f)) {
            return false;
        }
        fraction = static_cast<double>(f) / std::pow(10.0, static_cast<double>(text.size() - end - 1));
    }
    ms = ((static_cast<double>(h) * 60 + static_cast<double>(m)) * 60 + static_cast<double>(s) + fraction) * 1000;
    return true;
}

// "yyyy-mm-dd" at the start: the day's first ms since 1970.
bool Date(const std::string& text, double& ms) {
    int64_t y = 0, m = 0, d = 0;
    if (!Digits(text, 0, 4, y) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, m) || text[7] != '-' ||
        !Digits(text, 8, 2, d) || m < 1 || m > 12 || d < 1 || d > 31) {
        return false;
    }
    ms = static_cast<double>(Days_From_Civil(y, m, d)) * 86400000.0;
    return true;
}

}  // namespace

double Wall_Ms(const std::string& wall) {
    double day = 0, time = 0;
    if (wall.size() != 23 || !Date(wall, day) || wall[10] != ' ' || !Time_Of_Day(wall, 11, time)) {
        return -1;
    }
    return day + time;
}

bool Wall_Us(const char* text, size_t n, int64_t& us) {
    std::string wall(text, n);
    return Wall_Us(wall, us);
}

bool Wall_Us(const std::string& wall, int64_t& us) {
    double day = 0, time = 0;
    if (wall.size() != 23 || !Date(wall, day) || wall[10] != ' ' || !Time_Of_Day(wall, 11, time)) {
        return false;
    }
    us = static_cast<int64_t>(day) * 1000 + static_cast<int64_t>(std::llround(time * 1000.0));
    return true;
}

std::string Wall_Text(double at) {
    long long ms = static_cast<long long>(std::floor(at));
    long long day = ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000, in_day = ms - day * 86400000;
    // The date back from days since 1970 (proleptic Gregorian).
    long long z = day + 719468, era = (z >= 0 ? z : z - 146096) / 146097, doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365, y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1, m = mp + (mp < 10 ? 3 : -9);
    char text[96];
    snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld", y + (m <= 2), m, d,
             in_day / 3600000, in_day / 60000 % 60, in_day / 1000 % 60, in_day % 1000);
    return text;
}

void TraceClock::Add_Call(const Call& c) {
    if (c.run != current_) {
        if (any_) {
            runs_[current_] = current_run_;  // the run that ends, back in the map
        }
        Run next;
        if (!c.wall.empty() && Wall_Ms(c.wall) >= 0) {
            // The wall clock has ms; the run's own clock us. A run's time 0
            // is where its first call's wall time says.
            next.offset = Wall_Ms(c.wall) - std::floor(c.time_ms);
            wall_ = wall_ || runs_.empty();
        } else {
            // One after the other, a ms apart.
            auto last = runs_.find(current_);
            next.offset = last == runs_.end() ? 0 : last->second.offset + last->second.last + 1;
        }
        runs_[c.run] = next;
        current_ = c.run;
        current_run_ = next;
    }
    Run& run = current_run_;
    double end = c.time_ms + std::max(0.0, c.span_ms);
    run.last = std::max(run.last, end);
    double from = run.offset + c.time_ms, to = run.offset + end;
    if (!any_) {
        first_ = from;
        last_ = to;
        any_ = true;
    }
    first_ = std::min(first_, from);
    last_ = std::max(last_, to);
}

double TraceClock::At(int run, double run_ms) const {
    if (run == current_) {
        return current_run_.offset + run_ms;
    }
    auto it = runs_.find(run);
    return (it == runs_.end() ? 0 : it->second.offset) + run_ms;
}

bool Parse_Moment(const std::string& text, const TraceClock& clock, const std::string& first_wall, double& at,
                  std::string& error) {
    // A number: ms since the start.
    if (!text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
        std::count(text.begin(), text.end(), '.') <= 1 && text[0] != '.' && text.back() != '.') {
        at = clock.First() + std::stod(text);
        return true;
    }
    double day = 0, time = 0;
    bool with_date = text.size() > 11 && text[10] == ' ' && Date(text, day) && Time_Of_Day(text, 11, time);
    bool without = !with_date && Time_Of_Day(text, 0, time);
    if (!with_date && !without) {
        error = "\"" + text +
                "\" is neither ms since the start (1500.5) nor a wall-clock time (21:00:05.250, "
                "2026-12-23 21:00:05)";
        return false;
    }
    if (!clock.Wall()) {
        error = "\"" + text + "\" is a wall-clock time, and the trace has none (give ms since the start)";
        return false;
    }
    if (without && !Date(first_wall, day)) {
        error = "the trace's first call has no date for \"" + text + "\"";
        return false;
    }
    at = day + time;
    return true;
}

}  // namespace trace
