// Bytes as hex text and back, as the simulator's configuration and trace and
// plcmsg's command line and output write them ("36 06", "3606", "0x3606").
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace plclink_tools {

inline int Hex_Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends the bytes of every white-space separated token of `text` (pairs of
// hex digits, optionally after 0x) to `out`; false, with `out` unchanged, when
// a token is not such a run.
inline bool Parse_Hex(const std::string& text, std::vector<uint8_t>& out) {
    std::istringstream in(text);
    std::string token;
    std::vector<uint8_t> bytes;
    while (in >> token) {
        size_t start = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X') ? 2 : 0;
        if ((token.size() - start) % 2 != 0) {
            return false;
        }
        for (size_t i = start; i < token.size(); i += 2) {
            int hi = Hex_Digit(token[i]);
            int lo = Hex_Digit(token[i + 1]);
            if (hi < 0 || lo < 0) {
                return false;
            }
            bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
}

// "36 06 00 2A"
inline std::string Hex_Text(const uint8_t* data, size_t n) {
    std::string text;
    char byte[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", data[i]);
        text += byte;
    }
    return text;
}

}  // namespace plclink_tools
