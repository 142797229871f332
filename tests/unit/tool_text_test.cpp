// SetPLCTool: the tool text to driver name, station address and the text
// rewritten in place.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake/fake_driver.h"
#include "link/link.h"
#include "plclink.h"

namespace {

struct ToolCase {
    std::string label;
    std::string text;
    int16_t result;
    bool opens;  // Drv_Open is called, with driver_name
    std::string driver_name;
    std::string rewritten;  // the text as the call leaves it
    std::vector<uint8_t> address;
};

// GoogleTest finds this function by argument-dependent lookup and prints the label for a failing
// row in place of the raw bytes of the struct.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.label; }

// The address a text gets when it has no network mark and fewer than five numbers.
const uint8_t kDefault[6] = {0x20, 0x00, 0xFE, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kDefaultAddress(kDefault, kDefault + 6);
const std::vector<uint8_t> k12345 = {0x20, 1, 2, 3, 4, 5};
// No text in the tables yields the number 0x99, so a byte that still holds it was not written.
const uint8_t kEarlier = 0x99;

class ToolText : public ::testing::TestWithParam<ToolCase> {
protected:
    void SetUp() override {
        Reset_Library();
        // An earlier address, to show which bytes a call writes.
        memset(link_state.address.bytes, kEarlier, sizeof link_state.address.bytes);
    }
};

// Every row proves the result, the text as rewritten in place, the address
// byte for byte, the driver call, and that nothing else in the library
// changed.
TEST_P(ToolText, ResultNameAddressRewriteAndNothingElse) {
    const ToolCase& c = GetParam();
    std::vector<char> text(c.text.begin(), c.text.end());
    text.push_back('\0');
    auto before = Snapshot_Library();

    EXPECT_EQ(SetPLCTool(text.data()), c.result);

    EXPECT_EQ(std::string(text.data()), c.rewritten) << "the rewrite keeps the length";
    EXPECT_EQ(std::vector<uint8_t>(link_state.address.bytes, link_state.address.bytes + 6), c.address);
    std::string changed = Changed_Parts(before, Snapshot_Library());
    if (!c.opens) {
        EXPECT_TRUE(fake_driver.calls.empty());
        EXPECT_EQ(link_state.opened, 0);
        EXPECT_STREQ(link_state.driver_name, "");
        EXPECT_EQ(changed, "address");
    } else {
        ASSERT_EQ(fake_driver.Ops(), std::vector<Op>{Op::Open});
        const DriverCall& open = fake_driver.Last(Op::Open);
        EXPECT_EQ(open.name, c.driver_name);
        EXPECT_LE(c.driver_name.size(), 49u);
        EXPECT_EQ(open.mode, 1);
        EXPECT_EQ(open.port_count, 16);
        EXPECT_EQ(std::string(link_state.driver_name), c.driver_name);
        EXPECT_EQ(link_state.opened, 1);
        EXPECT_NE(link_state.owner_thread, 0u);
        std::string parts =
            c.driver_name.empty() ? "address opened owner_thread" : "driver_name address opened owner_thread";
        EXPECT_EQ(changed, c.driver_name == "HSL" ? parts + " hsl" : parts);
    }
}

std::vector<uint8_t> Address(std::initializer_list<uint8_t> bytes) { return std::vector<uint8_t>(bytes); }

const std::string kName60(60, 'n');
// The comma is at index 55, past the 49 characters kept for a name, while a space is at index 2.
// The name is therefore cut at the space and becomes ab, but the numbers are still read after the
// comma.
const std::string kCommaBeyond = "ab cd" + std::string(50, 'x') + ",1,2,3,4,5";

std::vector<ToolCase> Plain_Texts() {
    std::string n49(49, 'n'), n200(200, 'n');
    std::string far = std::string(60, 'a') + " " + std::string(60, 'b');
    const uint8_t e = kEarlier;
    return {
        {"network_commas", "ETH,1,2,3,4,5", 0, true, "ETH", "ETH 1.2.3.4.5", k12345},
        {"space_then_dots", "HSL 7.8.9.10.11", 0, true, "HSL", "HSL 7.8.9.10.11", Address({0x20, 7, 8, 9, 10, 11})},
        {"default_link_text", "com1: PLC Serial Link", 0, true, "com1:", "com1: PLC Serial Link", kDefaultAddress},
        {"comma_beats_earlier_space", "drv fip,1,2,3,4,5", 0, true, "drv fip", "drv fip 1.2.3.4.5", k12345},
        {"comma_beats_dot_later", "ETH,1.2,3.4.5.6", 0, true, "ETH", "ETH 1.2.3.4.5.6",
         Address({0x20, 1, 3, 4, 5, 6})},
        {"network_four_numbers", "ETH,1,2,3,4", -1, false, "", "ETH 1.2.3.4", Address({0x20, 1, 2, 3, 4, e})},
        {"network_no_separator", "eth", -1, false, "", "eth", Address({0x20, e, e, e, e, e})},
        {"mark_inside_address", "drv,1,2,3,4,fpp", 0, true, "drv", "drv 1.2.3.4.fpp", Address({0x20, 1, 2, 3, 4, 0})},
        {"mark_wrong_case_is_plain", "Eth,1,2", 0, true, "Eth", "Eth 1.2", kDefaultAddress},
        {"tab_is_no_separator", "A\tB", 0, true, "A\tB", "A\tB", kDefaultAddress},
        {"empty", "", 0, true, "", "", kDefaultAddress},
        {"long_name_cut_at_49", kName60 + ",1,2,3,4,5", 0, true, n49, kName60 + " 1.2.3.4.5", k12345},
        {"comma_beyond_49_name_cut_at_space", kCommaBeyond, 0, true, "ab",
         "ab cd" + std::string(50, 'x') + " 1.2.3.4.5", k12345},
        {"numbers_signs_blanks_junk", "FIP, -1,+300, 7x,abc,4294967297", 0, true, "FIP",
         "FIP  -1.+300. 7x.abc.4294967297", Address({0x20, 255, 44, 7, 0, 1})},
        {"number_beyond_64_bits", "ETH,1,2,3,4,99999999999999999999999", 0, true, "ETH",
         "ETH 1.2.3.4.99999999999999999999999", Address({0x20, 1, 2, 3, 4, 0xFF})},
        {"no_nul_within_49_exactly_49", n49, 0, true, n49, n49, kDefaultAddress},
        {"no_nul_within_49_long", n200, 0, true, n49, n200, kDefaultAddress},
        {"no_nul_within_49_space_far", far, 0, true, std::string(49, 'a'), far, kDefaultAddress},
        {"only_commas", ",,,,,", 0, true, "", " ....", Address({0x20, 0, 0, 0, 0, 0})},
        {"only_spaces", "     ", 0, true, "", "     ", kDefaultAddress},
        {"only_dots", ".....", 0, true, ".....", ".....", kDefaultAddress},
        {"only_mixed_separators", ",.,.,", 0, true, "", " ....", kDefaultAddress},
        {"numbers_past_32_bits", "drv,4294967296,4294967297,4294967551,-4294967297,18446744073709551616", 0, true,
         "drv", "drv 4294967296.4294967297.4294967551.-4294967297.18446744073709551616",
         Address({0x20, 0, 1, 255, 255, 0})},
        {"numbers_past_32_bits_network", "ETH,99999999999,4294967040,+4294967295,-0,00000000000000000000000000012", 0,
         true, "ETH", "ETH 99999999999.4294967040.+4294967295.-0.00000000000000000000000000012",
         Address({0x20, 255, 0, 255, 0, 12})},
    };
}

// Each network mark in each place of a text, with and without its five
// numbers; the same letters in another case name no network driver.
std::vector<ToolCase> Mark_Texts() {
    std::vector<ToolCase> rows;
    std::string x47(47, 'x'), x49(49, 'x'), x55(55, 'x');
    const uint8_t e = kEarlier;
    for (std::string m : {"FIP", "fip", "ETH", "eth", "FPP", "fpp"}) {
        auto row = [&](const std::string& where, const std::string& text, const std::string& rewritten,
                       int16_t result, const std::string& name, std::vector<uint8_t> address) {
            rows.push_back({m + "_" + where, text, result, result == 0, name, rewritten, address});
        };
        row("first", m + ",1,2,3,4,5", m + " 1.2.3.4.5", 0, m, k12345);
        row("first_incomplete", m, m, -1, "", {0x20, e, e, e, e, e});
        row("inside_name", "ab" + m + "cd,1,2,3,4,5", "ab" + m + "cd 1.2.3.4.5", 0, "ab" + m + "cd", k12345);
        row("inside_name_incomplete", "ab" + m + "cd,1,2", "ab" + m + "cd 1.2", -1, "", {0x20, 1, 2, e, e, e});
        row("across_char_49", x47 + m + ",1,2,3,4,5", x47 + m + " 1.2.3.4.5", 0, x47 + m.substr(0, 2), k12345);
        row("across_char_49_incomplete", x47 + m, x47 + m, -1, "", {0x20, e, e, e, e, e});
        row("past_char_49", x55 + m + ",1,2,3,4,5", x55 + m + " 1.2.3.4.5", 0, x49, k12345);
        row("past_char_49_incomplete", x55 + m + ",1", x55 + m + " 1", -1, "", {0x20, 1, e, e, e, e});
        row("as_a_number", "drv,1,2," + m + ",4,5", "drv 1.2." + m + ".4.5", 0, "drv", {0x20, 1, 2, 0, 4, 5});
        row("as_a_number_incomplete", "drv,1,2," + m, "drv 1.2." + m, -1, "", {0x20, 1, 2, 0, e, e});
        row("last", "drv,1,2,3,4,5" + m, "drv 1.2.3.4.5" + m, 0, "drv", k12345);
        row("last_incomplete", "drv,1,2,3,4" + m, "drv 1.2.3.4" + m, -1, "", {0x20, 1, 2, 3, 4, e});
        std::string other = m;
        other[1] = static_cast<char>(other[1] ^ 0x20);  // fIP, FiP, ...
        row("other_case_" + other, other + ",1,2", other + " 1.2", 0, other, kDefaultAddress);
    }
    return rows;
}

std::string Label(const ::testing::TestParamInfo<ToolCase>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Texts, ToolText, ::testing::ValuesIn(Plain_Texts()), Label);
INSTANTIATE_TEST_SUITE_P(Marks, ToolText, ::testing::ValuesIn(Mark_Texts()), Label);

TEST(ToolTextErrors, NullTextIsRefusedWithoutAnyCall) {
    Reset_Library();
    EXPECT_EQ(SetPLCTool(nullptr), -1);
    EXPECT_TRUE(fake_driver.calls.empty());
    EXPECT_EQ(link_state.opened, 0);
}

// The new address is stored before the driver is asked to open, while the name, the opened flag
// and the owner change only after success. The driver's -7 is not passed on but becomes -1.
TEST(ToolTextErrors, FailedOpenKeepsNameAndStateButTakesNewAddress) {
    Reset_Library();
    char first[] = "ETH,1,2,3,4,5";
    ASSERT_EQ(SetPLCTool(first), 0);
    uint32_t owner = link_state.owner_thread;

    fake_driver.Script(Op::Open, {-7});
    char second[] = "other,9,8,7,6,5";
    EXPECT_EQ(SetPLCTool(second), -1);
    EXPECT_STREQ(link_state.driver_name, "ETH");
    EXPECT_EQ(link_state.opened, 1);
    EXPECT_EQ(link_state.owner_thread, owner);
    const uint8_t expected[6] = {0x20, 9, 8, 7, 6, 5};
    EXPECT_EQ(0, memcmp(link_state.address.bytes, expected, 6));
}

// A second text on an open link calls the driver's open again with no close between. HSL comes
// without numbers, so the earlier 1 to 5 give way to the default address.
TEST(ToolTextErrors, ReopenWithoutCloseKeepsOwner) {
    Reset_Library();
    char first[] = "ETH,1,2,3,4,5";
    ASSERT_EQ(SetPLCTool(first), 0);
    uint32_t owner = link_state.owner_thread;
    char second[] = "HSL";
    ASSERT_EQ(SetPLCTool(second), 0);
    EXPECT_EQ(fake_driver.Ops(), (std::vector<Op>{Op::Open, Op::Open}));
    EXPECT_STREQ(link_state.driver_name, "HSL");
    EXPECT_EQ(0, memcmp(link_state.address.bytes, kDefault, 6));
    EXPECT_EQ(link_state.owner_thread, owner);
}

}  // namespace
