// Whole numbers as the simulator's configuration and plcmsg's command line
// write them: decimal digits only, no sign, no spaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plclink_tools {

// The value of the `n` characters at `text` when they are a run of digits
// within [lo, hi]; false, with `out` unchanged, otherwise. Leading zeros are
// allowed, and any number of digits: the value is compared with `hi` as it
// grows, so it cannot overflow.
inline bool Parse_Decimal(const char* text, size_t n, uint64_t lo, uint64_t hi, uint64_t& out) {
    if (n == 0) {
        return false;
    }
    uint64_t value = 0;
    if (n <= 19) {
        // 19 digits cannot overflow 64 bits: no bound to test as it grows.
        for (size_t i = 0; i < n; ++i) {
            unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
            if (digit > 9) {
                return false;
            }
            value = value * 10 + digit;
        }
        if (value < lo || value > hi) {
            return false;
        }
        out = value;
        return true;
    }
    for (size_t i = 0; i < n; ++i) {
        unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
        if (digit > 9) {
            return false;
        }
        if (value > (hi - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    if (value < lo) {
        return false;
    }
    out = value;
    return true;
}

inline bool Parse_Decimal(const std::string& text, uint64_t lo, uint64_t hi, uint64_t& out) {
    return Parse_Decimal(text.data(), text.size(), lo, hi, out);
}

}  // namespace plclink_tools
