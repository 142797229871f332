// The parsers the tools share: where a value ends, what overflows, and that a
// failed parse leaves the caller's value as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/decimal.h"
#include "common/hex.h"

namespace {

using plclink_tools::Parse_Decimal;
using plclink_tools::Parse_Hex;

// At the top of the 64-bit range the last digit decides: before it the value is
// 1844674407370955161, which a 5 still allows, since (max64 - 5) / 10 is that same number, while a
// 6 lowers the limit by one and is refused.
TEST(Decimal, DigitsWithinTheRangeOnly) {
    const uint64_t max64 = UINT64_MAX;
    struct Case {
        const char* text;
        uint64_t lo, hi;
        bool ok;
        // Compared only when `ok` is true; the 0 in failing rows is filler.
        uint64_t value;
    } cases[] = {
        {"0", 0, 10, true, 0},
        {"10", 0, 10, true, 10},
        {"11", 0, 10, false, 0},
        {"0", 1, 10, false, 0},
        {"4294967295", 0, 0xFFFFFFFF, true, 0xFFFFFFFF},
        {"4294967296", 0, 0xFFFFFFFF, false, 0},
        {"000000000000000000000007", 0, 10, true, 7},
        {"18446744073709551615", 0, max64, true, max64},
        {"18446744073709551616", 0, max64, false, 0},
        {"184467440737095516150", 0, max64, false, 0},
        {"", 0, 10, false, 0},
        {"-1", 0, 10, false, 0},
        {"+1", 0, 10, false, 0},
        {" 1", 0, 10, false, 0},
        {"1 ", 0, 10, false, 0},
        {"0x1", 0, 10, false, 0},
    };
    for (const Case& c : cases) {
        // No row expects 12345, so a parse that returns true without storing its result fails too.
        uint64_t out = 12345;
        EXPECT_EQ(Parse_Decimal(c.text, c.lo, c.hi, out), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(out, c.ok ? c.value : 12345u) << '"' << c.text << '"';
    }
}

// "36 0g" fails after a good first token, so 0x36 must not reach the output. "0x" alone is too
// short to count as a prefix, and its x then fails as a digit.
TEST(Hex, AppendsOrLeavesTheBytesAlone) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint8_t> after;  // of {0xAA}
    } cases[] = {
        {"36 06", true, {0xAA, 0x36, 0x06}},
        {"0x3606\t0a", true, {0xAA, 0x36, 0x06, 0x0A}},
        {"", true, {0xAA}},
        {"36 0g", false, {0xAA}},
        {"36 360", false, {0xAA}},
        {"0x", false, {0xAA}},
    };
    for (const Case& c : cases) {
        // Starting with one byte tells appending from overwriting.
        std::vector<uint8_t> out = {0xAA};
        EXPECT_EQ(Parse_Hex(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.after) << c.text;
    }
}

}  // namespace
