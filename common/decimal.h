// Whole numbers as the simulator's configuration and plcmsg's command line
// write them: decimal digits only, no sign, no spaces.
#pragma once

#include <cstdint>
#include <string>

namespace plclink_tools {

// The value of `text` when it is a run of digits within [lo, hi]; false, with
// `out` unchanged, otherwise. Leading zeros are allowed, and any number of
// digits: the value is compared with `hi` as it grows, so it cannot overflow.
inline bool Parse_Decimal(const std::string& text, uint64_t lo, uint64_t hi, uint64_t& out) {
    if (text.empty()) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        uint64_t digit = static_cast<uint64_t>(c - '0');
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

}  // namespace plclink_tools
