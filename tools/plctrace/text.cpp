/*
 * Turns times, numbers and counts into display text; Short_Ms picks unit and precision by size and
 * leaves the digits to Number.
 */
#include "text.h"

#include <cstdio>

namespace plctrace {

std::string Ms(double ms) {
    char text[32];
    snprintf(text, sizeof text, "%.3f ms", ms);
    return text;
}

std::string Number(double value, int decimals) {
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    // trim trailing zeros: "12.500" -> "12.5", "3.000" -> "3"
    std::string s = text;
    // Without a point the zeros count: 100 at 0 decimals must stay "100", not become "1".
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') {
            s.pop_back();
        }
        if (!s.empty() && s.back() == '.') {
            s.pop_back();
        }
    }
    return s;
}

std::string Short_Ms(double ms) {
    // 12500 gives "12.5 s"; negative times fall through to the last form.
    if (ms >= 10000) {
        return Number(ms / 1000, 2) + " s";
    }
    if (ms >= 100) {
        return Number(ms, 0) + " ms";
    }
    if (ms >= 1) {
        return Number(ms, 2) + " ms";
    }
    return Number(ms, 3) + " ms";
}

std::string Plural(long long n, const char* one, const char* many) {
    // Zero takes the plural, as in "0 lines".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace plctrace
