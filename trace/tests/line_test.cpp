// The one-pass reading of the writers' own lines gives what the full
// reading gives, on every line it takes and on every line it leaves: the
// same kind, the same call field by field, the same reason for a damaged
// line. Written lines, the fuzz corpus, and each line cut short, spaced
// twice, or with one byte changed into one the grammar treats apart.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "trace/line_parser.h"

using trace::Call;
using trace::LineKind;
using trace::line_parse::Parser;
using trace::line_parse::View;

namespace {

// Each text goes through Check_Variants in both settings of keep_args, so a line added here costs
// over twelve checks per byte in each. The stamps come in two shapes, with a wall clock and a
// thread and without them. The last entries are odd on purpose: nested notes, an unknown argument,
// text after the result, a repeat given twice, a line that is no call.
const char* const kLines[] = {
    "2026-12-23 08:00:00.001 [     1.000 ms] thread=1648 Drv_Open name=\"HSL\" mode=1 ports=16 -> 0 (549 us)",
    "2026-12-23 08:00:00.001 [     1.100 ms] thread=1700 Drv_Open_Port address=20 00 FE 00 00 00 -> 0 port=1 (20 us)",
    "2026-12-23 08:00:00.002 [     2.070 ms] thread=1700 Drv_Poll port=1 -> 1 x2 over 5.200 ms",
    "2026-12-23 08:00:00.002 [     2.070 ms] thread=1700 Drv_Poll port=1 -> 1 x1 over 0.200 ms so far",
    ("2026-12-23 08:00:00.003 [     3.000 ms] thread=1700 Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=4 "
     "data=36 06 00 2A (7 us)"),
    "2026-12-23 08:00:00.003 [     3.000 ms] thread=1700 Drv_Fetch port=1 address=null answer=null -> 0 (7 us)",
    "2026-12-23 08:00:00.004 [     4.000 ms] thread=1700 Drv_Check port=1 -> 0 (3 us)",
    "2026-12-23 08:00:00.004 [     4.500 ms] thread=1700 Drv_Send port=1 count=5 data=36 06 00 2A 01 -> 0 (12 us)",
    "2026-12-23 08:00:00.004 [     4.500 ms] thread=1700 Drv_Send_Timed port=1 timeout=50 count=2 data=0x3606 -> 0 (9 us)",
    "2026-12-23 08:00:00.004 [     4.500 ms] thread=1700 Drv_Send_Long port=-3 request=null count=0 -> 6 (9 us)",
    "2026-12-23 08:00:00.005 [     5.000 ms] thread=1700 Drv_Release_Port port=1 -> 0 (2 us)",
    "2026-12-23 08:00:00.005 [     5.000 ms] thread=1700 Drv_Close -> 0 (2 us)",
    "[     2 ms] Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1 (no answer ready)",
    "[     2 ms] Drv_Send port=1 count=9 data=36 00 D0 E5 B2 3D 71 B7 8E -> 0 (answer 1: 4 bytes) (a \\x28b\\x29)",
    "[     2.5 ms] Drv_Poll port=12 -> 1 x46 over 231 ms",
    "[     9 ms] Drv_Check port=2 -> 0 (one) (two (nested)) (8 us)",
    "[     9 ms] Drv_Check port=2 unknown=1 -> 0 extra=x",
    "[     9 ms] Drv_Check port=2 -> 0 x3 over 1 ms x3 over 1 ms",
    "[     0 ms] plcsim: loaded; configuration /tmp/soak.conf",
};

// EXPECT and not ASSERT, so that one run shows each field that differs, with the line itself from
// SCOPED_TRACE. A field added to Call must be added here too: a difference in a field that is not
// compared passes unseen.
void Expect_Same(const Call& a, const Call& b, const std::string& line) {
    SCOPED_TRACE(line);
    EXPECT_EQ(a.time_us, b.time_us);
    EXPECT_EQ(a.time_ms, b.time_ms);
    EXPECT_EQ(a.wall, b.wall);
    EXPECT_EQ(a.thread, b.thread);
    EXPECT_EQ(a.op, b.op);
    EXPECT_EQ(a.driver_op, b.driver_op);
    EXPECT_EQ(a.port, b.port);
    EXPECT_EQ(a.args, b.args);
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.opened_port, b.opened_port);
    EXPECT_EQ(a.has_data, b.has_data);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.null_buffer, b.null_buffer);
    EXPECT_EQ(a.request_null, b.request_null);
    EXPECT_EQ(a.address_null, b.address_null);
    EXPECT_EQ(a.answer_null, b.answer_null);
    EXPECT_EQ(a.address, b.address);
    EXPECT_EQ(a.timeout, b.timeout);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.name_null, b.name_null);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.port_count, b.port_count);
    EXPECT_EQ(a.duration_us, b.duration_us);
    EXPECT_EQ(a.repeat, b.repeat);
    EXPECT_EQ(a.span_ms, b.span_ms);
    EXPECT_EQ(a.span_us, b.span_us);
    EXPECT_EQ(a.progress, b.progress);
    EXPECT_EQ(a.notes, b.notes);
}

// One parser of each kind, kept from line to line as the reader keeps them,
// so that a field left over from an earlier line shows too.
struct Both {
    Parser quick, full;
    Call quick_call, full_call;
    size_t lines = 0;

    // Only `quick` may differ between the two parsers. keep_args is set alike in both, since
    // Expect_Same compares `args` as well and would fail on a setting of one parser alone.
    explicit Both(bool keep_args) {
        full.quick = false;
        quick.keep_args = full.keep_args = keep_args;
    }
    // Both parsers get the same line number, 7, and write into calls that are not reset here,
    // which is what lets a leftover field show. The reasons are cleared first, so that a damaged
    // line is compared by its own reason and not by an earlier one's. The kinds are asserted,
    // because the fields mean nothing once they differ; that ends this check alone, and
    // Check_Variants goes on with the next.
    void Check(const std::string& line) {
        ++lines;
        quick.why.clear();
        full.why.clear();
        LineKind a = quick.Parse(View(line.data(), line.size()), 7, quick_call);
        LineKind b = full.Parse(View(line.data(), line.size()), 7, full_call);
        ASSERT_EQ(static_cast<int>(a), static_cast<int>(b)) << line;
        if (a == LineKind::Damaged) {
            EXPECT_EQ(quick.why, full.why) << line;
        } else if (a == LineKind::Call) {
            Expect_Same(quick_call, full_call, line);
        }
    }
    // The line, each of its prefixes, each space doubled, and each byte in
    // turn made into one the grammar reads apart.
    void Check_Variants(const std::string& line) {
        Check(line);
        // The prefixes run from the empty line to the line less its last byte. In all, a line of
        // 10 bytes with 2 spaces makes 1 + 10 + 2 + 110 + 1 = 124 checks: itself, its prefixes,
        // its doubled spaces, 11 bytes tried at each place, and a space at the end.
        for (size_t n = 0; n < line.size(); ++n) {
            Check(line.substr(0, n));
        }
        for (size_t k = 0; k < line.size(); ++k) {
            if (line[k] == ' ') {
                Check(line.substr(0, k) + " " + line.substr(k));
            }
            for (char odd : {' ', '(', ')', '"', '\\', 'x', '=', '-', '0', 'A', ']'}) {
                std::string changed = line;
                changed[k] = odd;
                Check(changed);
            }
        }
        Check(line + " ");
    }
};

// A directory that can't be opened gives an empty list, not a failure; the test that calls this
// has to assert that there are lines. Names that begin with a dot are skipped, which leaves out
// the directory's own two entries.
std::vector<std::string> Corpus_Lines() {
    std::vector<std::string> lines;
    DIR* dir = opendir(TRACE_FUZZ_CORPUS);
    if (dir == nullptr) {
        return lines;
    }
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream in(std::string(TRACE_FUZZ_CORPUS) + "/" + entry->d_name, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(line);
        }
    }
    closedir(dir);
    return lines;
}

TEST(Line, TheQuickReadingGivesWhatTheFullReadingGives) {
    for (bool keep_args : {false, true}) {
        Both both(keep_args);
        for (const char* line : kLines) {
            both.Check_Variants(line);
        }
        // Guards against a test that passes because it checked next to nothing. `both` is made
        // anew for each setting of keep_args, so each has to reach the count by itself.
        EXPECT_GT(both.lines, 10000u);
    }
}

TEST(Line, TheQuickReadingAgreesOnTheFuzzCorpus) {
    std::vector<std::string> lines = Corpus_Lines();
    ASSERT_FALSE(lines.empty()) << "no corpus at " TRACE_FUZZ_CORPUS;
    Both both(false);
    for (const std::string& line : lines) {
        // The variants cost the square of the length: a line of 400 bytes already makes over 4,800
        // checks of about 400 bytes each. Longer lines are compared once, as they stand.
        if (line.size() <= 400) {
            both.Check_Variants(line);
        } else {
            both.Check(line);
        }
    }
}

// The lines the writers put out are taken by the one-pass reading itself:
// else the agreement above would hold of the full reading alone.
TEST(Line, TheWritersLinesTakeTheOnePass) {
    // With `tap` set the text begins with the space that follows the thread's number; without it,
    // directly with the operation's name. The flag goes to Quick_Call as it is and has to match
    // the text.
    const struct {
        const char* text;  // after the stamp
        bool tap;
    } kCalls[] = {
        {" Drv_Open_Port address=20 00 FE 00 00 00 -> 0 port=1 (20 us)", true},
        {" Drv_Fetch port=2 address=20 00 FE 00 00 00 -> 0 count=4 data=66 06 00 5C (17 us)", true},
        {" Drv_Fetch port=13 address=20 00 FE 00 00 00 -> 1 (15 us)", true},
        {" Drv_Check port=13 -> 0 (6 us)", true},
        {" Drv_Send port=13 count=6 data=36 04 1C 76 C4 97 -> 0 (12 us)", true},
        {" Drv_Send_Timed port=1 timeout=50 count=2 data=36 06 -> 0 (9 us)", true},
        {" Drv_Send_Long port=1 request=null count=0 -> 6 (9 us)", true},
        {" Drv_Poll port=2 -> 1 x3 over 10.400 ms", true},
        {" Drv_Poll port=2 -> 1 x1 over 0.200 ms so far", true},
        {" Drv_Release_Port port=1 -> 0 (2 us)", true},
        {" Drv_Close -> 0 (2 us)", true},
        {"Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1 (no answer ready)", false},
        {"Drv_Send port=1 count=9 data=36 00 D0 E5 B2 3D 71 B7 8E -> 0 (answer 1: 4 bytes) (a \\x28b\\x29)", false},
        {"Drv_Open_Port address=20 00 FE 00 00 00 -> 0 port=16", false},
    };
    for (bool keep_args : {false, true}) {
        Parser parser;
        parser.keep_args = keep_args;
        for (const auto& line : kCalls) {
            Call c;
            EXPECT_TRUE(parser.Quick_Call(View(line.text, strlen(line.text)), c, line.tap)) << line.text;
        }
    }
    // The stamps vary in padding, in decimals and in the length of the number. What is left must
    // be exactly "x", so the space after the bracket has to be consumed with the stamp.
    const char* const kStamps[] = {"[     1.000 ms] x", "[     2 ms] x", "[999999999.999 ms] x", "[1 ms] x"};
    for (const char* stamp : kStamps) {
        Call c;
        View rest;
        EXPECT_TRUE(Parser::Quick_Stamp(View(stamp, strlen(stamp)), c, rest)) << stamp;
        EXPECT_EQ(rest.Text(), "x") << stamp;
    }
}

// The parser's own tests of a wall clock and of an operation's name agree
// with the grammar's, on each name and on each of its bytes changed.
TEST(Line, TheWallAndTheOperationAreKnownAsTheGrammarKnowsThem) {
    std::vector<std::string> walls = {"2026-12-23 08:00:00.001", "0000-00-00 00:00:00.000",
                                      "9999-99-99 99:99:99.999"};
    for (size_t k = 0; k < TRACE_WALL_LENGTH; ++k) {
        // '/' and ':' are the characters just before '0' and just after '9', where a range test
        // off by one would show. '\xB0' is '0' with its high bit set, and '\0' would end the text
        // early for code that reads it as a C string.
        for (char odd : {'/', ':', '0', '9', ' ', '-', '.', 'a', '\0', '\xB0'}) {
            std::string wall = walls[0];
            wall[k] = odd;
            walls.push_back(wall);
        }
    }
    for (const std::string& wall : walls) {
        // Is_Wall is given no length, so each text in `walls` must have the full length of a wall
        // clock. That is why bytes are changed here but no text is cut short, as is done with the
        // names below.
        EXPECT_EQ(trace::line_parse::Is_Wall(wall.data()), Trace_Is_Wall(wall.data(), wall.size())) << wall;
    }
    std::vector<std::string> words = {"", "Drv", "Drv_", "Drv_X", "Drv_Opening", "Drv_Send_Short"};
    for (int i = 0; i < kDriverOpCount; ++i) {
        std::string name = Driver_Op_Name(static_cast<DriverOp>(i));
        words.push_back(name);
        words.push_back(name + "s");
        words.push_back(name.substr(0, name.size() - 1));
        for (size_t k = 0; k < name.size(); ++k) {
            std::string changed = name;
            // Flipping this bit changes the case of a letter, 'D' to 'd', and turns '_' into the
            // byte 0x7F. The name keeps its length, so a comparison that looks at the length and
            // only some of the bytes is found out.
            changed[k] = static_cast<char>(changed[k] ^ 0x20);
            words.push_back(changed);
        }
    }
    for (const std::string& word : words) {
        EXPECT_EQ(static_cast<int>(trace::line_parse::Op_Of(word.data(), word.size())),
                  static_cast<int>(Trace_Op_Of(word.data(), word.size())))
            << word;
    }
}

}  // namespace
