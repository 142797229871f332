// SetPLCTool: the tool text to driver name, station address and the text
// rewritten in place.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake/fake_driver.h"
#include "link/link.h"
#include "plclink.h"

namespace {

struct ToolCase {
    const char* label;
    std::string text;
    int16_t result;
    bool opens;              // Drv_Open is called, with driver_name
    std::string driver_name;
    std::string rewritten;
    uint8_t address[6];
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.label; }

std::string Long_Name(size_t n) { return std::string(n, 'n'); }

const uint8_t kDefault[6] = {0x20, 0x00, 0xFE, 0x00, 0x00, 0x00};

class ToolText : public ::testing::TestWithParam<ToolCase> {
protected:
    void SetUp() override {
        Reset_Library();
        // An earlier address, to show which bytes a call writes.
        memset(link_state.address.bytes, 0x99, sizeof link_state.address.bytes);
    }
};

TEST_P(ToolText, ParsesNameAddressAndRewritesText) {
    const ToolCase& c = GetParam();
    std::vector<char> text(c.text.begin(), c.text.end());
    text.push_back('\0');

    EXPECT_EQ(SetPLCTool(text.data()), c.result);
    EXPECT_EQ(std::string(text.data()), c.rewritten);
    EXPECT_EQ(0, memcmp(link_state.address.bytes, c.address, 6))
        << "address " << int(link_state.address.bytes[1]) << " " << int(link_state.address.bytes[2]) << " "
        << int(link_state.address.bytes[3]) << " " << int(link_state.address.bytes[4]) << " "
        << int(link_state.address.bytes[5]);
    if (!c.opens) {
        EXPECT_EQ(fake_driver.Count(Op::Open), 0u);
        EXPECT_EQ(link_state.opened, 0);
        EXPECT_STREQ(link_state.driver_name, "");
    } else {
        ASSERT_EQ(fake_driver.Count(Op::Open), 1u);
        const DriverCall& open = fake_driver.Last(Op::Open);
        EXPECT_EQ(open.name, c.driver_name);
        EXPECT_EQ(open.mode, 1);
        EXPECT_EQ(open.port_count, 16);
        EXPECT_EQ(std::string(link_state.driver_name), c.driver_name);
        EXPECT_EQ(link_state.opened, 1);
        EXPECT_NE(link_state.owner_thread, 0u);
    }
}

const std::string kName60 = Long_Name(60);
const std::string kCommaBeyond = "ab cd" + std::string(50, 'x') + ",1,2,3,4,5";

INSTANTIATE_TEST_SUITE_P(
    Texts, ToolText,
    ::testing::Values(
        ToolCase{"network_commas", "ETH,1,2,3,4,5", 0, true, "ETH", "ETH 1.2.3.4.5", {0x20, 1, 2, 3, 4, 5}},
        ToolCase{"space_then_dots", "HSL 7.8.9.10.11", 0, true, "HSL", "HSL 7.8.9.10.11", {0x20, 7, 8, 9, 10, 11}},
        ToolCase{"default_link_text", "com1: PLC Serial Link", 0, true, "com1:", "com1: PLC Serial Link",
                 {0x20, 0x00, 0xFE, 0x00, 0x00, 0x00}},
        ToolCase{"comma_beats_earlier_space", "drv fip,1,2,3,4,5", 0, true, "drv fip", "drv fip 1.2.3.4.5",
                 {0x20, 1, 2, 3, 4, 5}},
        ToolCase{"comma_beats_dot_later", "ETH,1.2,3.4.5.6", 0, true, "ETH", "ETH 1.2.3.4.5.6", {0x20, 1, 3, 4, 5, 6}},
        ToolCase{"network_four_numbers", "ETH,1,2,3,4", -1, false, "", "ETH 1.2.3.4", {0x20, 1, 2, 3, 4, 0x99}},
        ToolCase{"network_no_separator", "eth", -1, false, "", "eth", {0x20, 0x99, 0x99, 0x99, 0x99, 0x99}},
        ToolCase{"mark_inside_address", "drv,1,2,3,4,fpp", 0, true, "drv", "drv 1.2.3.4.fpp", {0x20, 1, 2, 3, 4, 0}},
        ToolCase{"mark_wrong_case_is_plain", "Eth,1,2", 0, true, "Eth", "Eth 1.2", {0x20, 0x00, 0xFE, 0x00, 0x00, 0x00}},
        ToolCase{"tab_is_no_separator", "A\tB", 0, true, "A\tB", "A\tB", {0x20, 0x00, 0xFE, 0x00, 0x00, 0x00}},
        ToolCase{"empty", "", 0, true, "", "", {0x20, 0x00, 0xFE, 0x00, 0x00, 0x00}},
        ToolCase{"long_name_cut_at_49", kName60 + ",1,2,3,4,5", 0, true, std::string(49, 'n'),
                 kName60 + " 1.2.3.4.5", {0x20, 1, 2, 3, 4, 5}},
        ToolCase{"comma_beyond_49_name_cut_at_space", kCommaBeyond, 0, true, "ab",
                 "ab cd" + std::string(50, 'x') + " 1.2.3.4.5", {0x20, 1, 2, 3, 4, 5}},
        ToolCase{"numbers_signs_blanks_junk", "FIP, -1,+300, 7x,abc,4294967297", 0, true, "FIP",
                 "FIP  -1.+300. 7x.abc.4294967297", {0x20, 255, 44, 7, 0, 1}},
        ToolCase{"number_beyond_64_bits", "ETH,1,2,3,4,99999999999999999999999", 0, true, "ETH",
                 "ETH 1.2.3.4.99999999999999999999999", {0x20, 1, 2, 3, 4, 0xFF}}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.label); });

TEST(ToolTextErrors, NullTextIsRefusedWithoutAnyCall) {
    Reset_Library();
    EXPECT_EQ(SetPLCTool(nullptr), -1);
    EXPECT_TRUE(fake_driver.calls.empty());
    EXPECT_EQ(link_state.opened, 0);
}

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

} // namespace
