// Bytes as hex text and back, as the simulator's configuration and trace and
// plcmsg's command line and output write them ("36 06", "3606", "0x3606").
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace plclink_tools {

// The value of each byte as a hex digit, -1 for none: one look-up per digit.
struct Hex_Table {
    int8_t value[256];
    constexpr Hex_Table() : value() {
        for (int i = 0; i < 256; ++i) {
            value[i] = static_cast<int8_t>(i >= '0' && i <= '9'   ? i - '0'
                                           : i >= 'a' && i <= 'f' ? i - 'a' + 10
                                           : i >= 'A' && i <= 'F' ? i - 'A' + 10
                                                                  : -1);
        }
    }
};
constexpr Hex_Table kHex_Table{};

inline int Hex_Digit(char c) { return kHex_Table.value[static_cast<unsigned char>(c)]; }

inline bool Is_Space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Appends the bytes of every white-space separated token of the `n`
// characters at `text` (pairs of hex digits, optionally after 0x) to `out`;
// false, with `out` unchanged, when a token is not such a run.
inline bool Parse_Hex(const char* text, size_t n, std::vector<uint8_t>& out) {
    size_t start_size = out.size(), i = 0;
    while (i < n) {
        if (Is_Space(text[i])) {
            ++i;
            continue;
        }
        size_t b = i;
        while (i < n && !Is_Space(text[i])) {
            ++i;
        }
        size_t from = i - b > 2 && text[b] == '0' && (text[b + 1] == 'x' || text[b + 1] == 'X') ? b + 2 : b;
        if ((i - from) % 2 != 0) {
            out.resize(start_size);
            return false;
        }
        for (size_t k = from; k < i; k += 2) {
            int hi = Hex_Digit(text[k]), lo = Hex_Digit(text[k + 1]);
            if (hi < 0 || lo < 0) {
                out.resize(start_size);
                return false;
            }
            out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
    }
    return true;
}

inline bool Parse_Hex(const std::string& text, std::vector<uint8_t>& out) {
    return Parse_Hex(text.data(), text.size(), out);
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
