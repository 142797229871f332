#include <gtest/gtest.h>

#include "config.h"

using namespace plcsim;

namespace {

// A gtest ASSERT cannot stand in a function that returns a value, so a failed parse is only
// recorded here. Callers that index into the lists check their size with ASSERT first.
Config Parsed(const std::string& text) {
    Config config;
    std::string error;
    EXPECT_TRUE(Parse_Config(text, "sim.conf", config, error)) << error;
    return config;
}

TEST(Config, EmptyTextEchoesWithoutFaults) {
    Config config = Parsed("# nothing here\n\n   \n");
    EXPECT_TRUE(config.rules.empty());
    EXPECT_EQ(config.delay_ms, 10);
    EXPECT_EQ(config.length, -1);
    EXPECT_TRUE(config.refusals.empty());
    EXPECT_TRUE(config.drops.empty());
    EXPECT_TRUE(config.trace.empty());
}

// The lines differ in form on purpose: spaced and joined hex, a 0x prefix, no blanks around the
// arrow, a trailing comment, and a carriage return that must not end up in the answer.
TEST(Config, RulesKeepTheirOrderAnswersAndOptions) {
    Config config = Parsed(
        "36 06 => 66 06 00 2A       # the usual\n"
        "3607=>0x6607 delay 40 length 3\n"
        "37 => echo\n"
        "38 => empty\n"
        "39 => none\n"
        "* => ff\r\n");
    ASSERT_EQ(config.rules.size(), 6u);
    const Rule& r0 = config.rules[0];
    EXPECT_EQ(r0.prefix, (std::vector<uint8_t>{0x36, 0x06}));
    EXPECT_EQ(r0.kind, AnswerKind::Bytes);
    EXPECT_EQ(r0.answer, (std::vector<uint8_t>{0x66, 0x06, 0x00, 0x2A}));
    // -1 marks a rule without a delay of its own, which keeps it apart from an explicit delay 0.
    EXPECT_EQ(r0.delay_ms, -1);
    EXPECT_EQ(r0.line, 1);
    const Rule& r1 = config.rules[1];
    EXPECT_EQ(r1.prefix, (std::vector<uint8_t>{0x36, 0x07}));
    EXPECT_EQ(r1.answer, (std::vector<uint8_t>{0x66, 0x07}));
    EXPECT_EQ(r1.delay_ms, 40);
    EXPECT_EQ(r1.length, 3);
    EXPECT_EQ(config.rules[2].kind, AnswerKind::Echo);
    // An empty answer is a Bytes answer of zero length; it does arrive, unlike that of a none
    // rule.
    EXPECT_EQ(config.rules[3].kind, AnswerKind::Bytes);
    EXPECT_TRUE(config.rules[3].answer.empty());
    EXPECT_EQ(config.rules[4].kind, AnswerKind::None);
    EXPECT_TRUE(config.rules[5].any);
    EXPECT_EQ(config.rules[5].answer, (std::vector<uint8_t>{0xFF}));
}

TEST(Config, GlobalSettingsAndFaults) {
    Config config = Parsed(
        "delay 250\n"
        "length 200\n"
        "refuse open 2\n"
        "refuse fetch every 3\n"
        "refuse release 1\n"
        "drop 1\n"
        "drop every 4\n"
        "trace  logs/sim trace.txt  \n");
    EXPECT_EQ(config.delay_ms, 250);
    EXPECT_EQ(config.length, 200);
    ASSERT_EQ(config.refusals.size(), 3u);
    EXPECT_EQ(config.refusals[0].op, Refusable::Open);
    EXPECT_FALSE(config.refusals[0].every);
    EXPECT_EQ(config.refusals[0].n, 2u);
    EXPECT_EQ(config.refusals[1].op, Refusable::Fetch);
    EXPECT_TRUE(config.refusals[1].every);
    EXPECT_EQ(config.refusals[2].op, Refusable::Release);
    ASSERT_EQ(config.drops.size(), 2u);
    EXPECT_FALSE(config.drops[0].every);
    EXPECT_TRUE(config.drops[1].every);
    EXPECT_EQ(config.drops[1].n, 4u);
    // The name runs to the end of the line: blanks around it are trimmed, the one inside stays.
    EXPECT_EQ(config.trace, "logs/sim trace.txt");
}

// Calls count from 1. With n = 3 the single fault hits call 3 alone, the repeating one calls 3, 6
// and 9.
TEST(Config, FaultsHitTheNthCallOrEveryNth) {
    Fault nth{Refusable::Send, false, 3, 1};
    Fault every{Refusable::Send, true, 3, 1};
    for (uint32_t call = 1; call <= 9; ++call) {
        EXPECT_EQ(nth.Hits(call), call == 3) << call;
        EXPECT_EQ(every.Hits(call), call % 3 == 0) << call;
    }
}

TEST(Config, ErrorsNameTheFileAndTheFirstBadLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"frobnicate 3\n", "sim.conf:1: unknown word \"frobnicate\""},
        {"# ok\n36 => 6\n", "sim.conf:2: bad hex in the answer \"6\""},
        {"3g => 00\n", "sim.conf:1: bad hex in the request prefix"},
        {" => 00\n", "sim.conf:1: no request prefix"},
        {"36 =>\n", "sim.conf:1: no answer after"},
        {"36 => 00 delay\n", "sim.conf:1: missing delay"},
        {"36 => 00 delay -5\n", "sim.conf:1: bad delay \"-5\""},
        {"36 => 00 length 256\n", "sim.conf:1: bad length \"256\""},
        {"36 => 00 fast\n", "sim.conf:1: bad hex in the answer \"fast\""},
        {"36 => echo fast\n", "sim.conf:1: unexpected \"fast\""},
        {"delay 10 ms\n", "sim.conf:1: unexpected \"ms\""},
        {"delay 600001\n", "sim.conf:1: bad delay"},
        {"length x\n", "sim.conf:1: bad length"},
        {"refuse\n", "sim.conf:1: refuse what?"},
        {"refuse poll 1\n", "sim.conf:1: cannot refuse \"poll\""},
        {"refuse send 0\n", "sim.conf:1: bad count \"0\""},
        {"refuse send every\n", "sim.conf:1: missing count"},
        {"drop 99999999999999\n", "sim.conf:1: bad count"},
        {"drop 2 3\n", "sim.conf:1: unexpected \"3\""},
        {"trace\n", "sim.conf:1: trace needs a file name"},
        {"delay 5\nbogus\nalso bogus\n", "sim.conf:2: unknown word \"bogus\""},
    };
    for (const Case& c : cases) {
        Config config;
        std::string error;
        EXPECT_FALSE(Parse_Config(c.text, "sim.conf", config, error)) << c.text;
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        // The table may therefore leave off the end of a message.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << "text: " << c.text << "error: " << error;
    }
}

// The loop makes an answer of 129 bytes. Cutting the last three characters, one " 00", leaves 128,
// the longest that is accepted.
TEST(Config, AnAnswerLongerThanTheBufferIsAnError) {
    std::string line = "36 =>";
    for (int i = 0; i < 129; ++i) {
        line += " 00";
    }
    Config config;
    std::string error;
    EXPECT_TRUE(Parse_Config(line.substr(0, line.size() - 3) + "\n", "f", config, error)) << error;
    EXPECT_FALSE(Parse_Config(line + "\n", "f", config, error));
    EXPECT_NE(error.find("f:1: answer of 129 bytes"), std::string::npos) << error;
}

// The trace line comes after the bad one, so the parser has to read on past its first error.
TEST(Config, TheTraceIsKeptEvenWhenALineIsBad) {
    Config config;
    std::string error;
    EXPECT_FALSE(Parse_Config("bogus\ntrace t.txt\n", "f", config, error));
    EXPECT_EQ(config.trace, "t.txt");
}

TEST(Hex, TokensOfDigitPairs) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"36 06", true, {0x36, 0x06}},
        {"3606 0a0B", true, {0x36, 0x06, 0x0A, 0x0B}},
        {"0x36", true, {0x36}},
        {"", true, {}},
        {"3", false, {}},
        {"0x", false, {}},
        {"36 0g", false, {}},
        {"36,06", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(Parse_Hex(c.text, out), c.ok) << c.text;
        // After a failure the contents of out are not part of what is promised here.
        if (c.ok) {
            EXPECT_EQ(out, c.bytes) << c.text;
        }
    }
}

}  // namespace

namespace {

// Whatever a configuration file holds, the parser ends with a result: every
// error names the file and a line that exists.
TEST(Config, AnyTextGivesAResultOrALineNumber) {
    const char* pieces[] = {"36",     "06",     "=>",          "*",     "echo",  "none", "empty", "delay",
                            "length", "refuse", "drop",        "every", "trace", "open", "send",  "0",
                            "255",    "256",    "99999999999", "#",     "\t",    "\r",   "0x",    "zz",
                            "=",      ">",      " ",           "\xff",  "-1",    "1"};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        unsigned lines = 1 + next() % 4;
        for (unsigned l = 0; l < lines; ++l) {
            unsigned words = next() % 8;
            for (unsigned w = 0; w < words; ++w) {
                text += next() % 10 == 0 ? std::string(1, static_cast<char>(next() % 256))
                                         : std::string(pieces[next() % (sizeof pieces / sizeof *pieces)]);
                text += next() % 3 == 0 ? "" : " ";
            }
            text += "\n";
        }
        Config config;
        std::string error;
        if (!Parse_Config(text, "f", config, error)) {
            ASSERT_EQ(error.rfind("f:", 0), 0u) << error;
            int line = std::stoi(error.substr(2));
            EXPECT_GE(line, 1) << text;
            EXPECT_LE(line, static_cast<int>(lines)) << text;
        }
        for (const Rule& rule : config.rules) {
            EXPECT_LE(rule.answer.size(), 128u);
            EXPECT_TRUE(rule.any || !rule.prefix.empty());
        }
    }
}

}  // namespace
