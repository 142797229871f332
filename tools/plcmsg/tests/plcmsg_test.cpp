// plcmsg natively: its command line, its lookup of meanings, and whole runs
// against the library and the simulator with the output and exit status a
// user sees.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "link/link.h"
#include "common/result_codes.h"
#include "plcmsg.h"
#include "sim_fixture.h"
#include "trace/outcome.h"
#include "trace/read.h"

using plcmsg::Options;

namespace {

// Main takes its loader as a plain function pointer, which cannot carry captured state, so the
// table lives at namespace scope and Native hands out its address.
const plcmsg::Api native_api = plclink_entries::Linked();

// Loading cannot fail here, so the error stream stays unused.
const plcmsg::Api* Native(std::ostream&) { return &native_api; }
// Plays a failed load by the contract of Main: the loader reports on `err` itself and returns
// null.
const plcmsg::Api* Missing(std::ostream& err) {
    err << "plcmsg: plclink.dll not found\n";
    return nullptr;
}

// Splits at whitespace with no regard for quotes. An argument with a blank in it, such as the
// "com1: PLC Serial Link" tool, has to be given as a list instead.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

TEST(Args, ValidCommandLines) {
    Options o;
    std::string error;
    ASSERT_TRUE(plcmsg::Parse_Args(Words("36 06"), o, error)) << error;
    EXPECT_FALSE(o.has_tool);
    EXPECT_EQ(o.request, (std::vector<uint8_t>{0x36, 0x06}));
    EXPECT_EQ(o.repeat, 1u);

    ASSERT_TRUE(
        plcmsg::Parse_Args(Words("--tool HSL,0,254,0,0,0 --wait 200 --repeat 7 --port-info 3606 0x01"), o, error))
        << error;
    EXPECT_TRUE(o.has_tool);
    EXPECT_EQ(o.tool, "HSL,0,254,0,0,0");
    EXPECT_TRUE(o.wait);
    EXPECT_EQ(o.wait_ms, 200u);
    EXPECT_EQ(o.repeat, 7u);
    EXPECT_TRUE(o.port_info);
    EXPECT_EQ(o.request, (std::vector<uint8_t>{0x36, 0x06, 0x01}));

    ASSERT_TRUE(plcmsg::Parse_Args({"--tool=com1: PLC Serial Link", "--timed=0", "--expect", "6", "36"}, o, error))
        << error;
    EXPECT_EQ(o.tool, "com1: PLC Serial Link");
    EXPECT_TRUE(o.timed);
    EXPECT_EQ(o.timed_ms, 0);
    EXPECT_TRUE(o.expect);
    EXPECT_EQ(o.expect_byte, 0x06);

    ASSERT_TRUE(plcmsg::Parse_Args(Words("--expect 0xA6 --timed 2147483647"), o, error)) << error;
    EXPECT_EQ(o.expect_byte, 0xA6);
    ASSERT_TRUE(plcmsg::Parse_Args(Words("--wait 4294967295 --timed 2147483647"), o, error)) << error;
    EXPECT_EQ(o.wait_ms, 4294967295u);
    EXPECT_EQ(o.timed_ms, 2147483647);

    std::vector<std::string> long_request = {"--long"};
    for (int i = 0; i < 1024; ++i) {
        long_request.push_back("AB");
    }
    ASSERT_TRUE(plcmsg::Parse_Args(long_request, o, error)) << error;
    EXPECT_EQ(o.request.size(), 1024u);
    EXPECT_TRUE(plcmsg::Parse_Args({}, o, error)) << "an empty request is the library's to judge";
}

TEST(Args, BadCommandLinesExitWithUsage) {
    // `error` is the beginning of the expected message, so a row may leave out the end, as "bad
    // --wait" does. In the length rows 129 * 2 digits make 129 bytes in one word, and the message
    // has to name the sender that the options choose.
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"36", "0g"}, "bad hex \"0g\""},
        {{"360"}, "bad hex \"360\""},
        {{"--frob"}, "unknown option --frob"},
        {{"--tool"}, "--tool needs a value"},
        {{"--long=1"}, "--long takes no value"},
        {{"--wait", "-1"}, "bad --wait \"-1\""},
        {{"--wait", "4294967296"}, "bad --wait"},
        {{"--timed", "2147483648"}, "bad --timed"},
        {{"--repeat", "0"}, "bad --repeat \"0\""},
        {{"--expect", "123"}, "bad --expect \"123\""},
        {{"--expect", "zz"}, "bad --expect"},
        {{"--long", "--timed", "5"}, "--long and --timed exclude each other"},
        {{"--expect", "66", "--wait", "5"}, "--expect and --wait exclude each other"},
        {{std::string(129 * 2, 'A')}, "the request has 129 bytes; UNITO takes at most 128"},
        {{"--timed", "1", std::string(129 * 2, 'A')}, "the request has 129 bytes; UNITO_TIMEOUT takes at most 128"},
        {{"--long", std::string(1025 * 2, 'A')}, "the request has 1025 bytes; UNITOL takes at most 1024"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(plcmsg::Main(c.args, Native, out, err), plcmsg::EXIT_USAGE) << c.error;
        // rfind with position 0 matches at the start of the text alone, so the message must come
        // first, with the usage text somewhere after it.
        EXPECT_EQ(err.str().rfind(std::string("plcmsg: ") + c.error, 0), 0u) << err.str();
        EXPECT_NE(err.str().find("usage: plcmsg"), std::string::npos);
        EXPECT_EQ(out.str(), "");
    }
}

// The usage text and the parser come from one option table: each option the
// text shows is taken as it shows it, and it shows them in the synopsis too.
TEST(Args, EveryOptionOfTheUsageIsTakenAsShown) {
    // A sample value for each placeholder of the usage text. An option with a new placeholder, say
    // "--foo NEW", needs an entry here: without one it counts as a plain flag, and "[--foo]" is
    // not found in a synopsis that shows "[--foo NEW]".
    const std::map<std::string, std::string> samples = {{"TEXT", "SIM"}, {"MS", "5"}, {"BYTE", "66"}, {"N", "2"}};
    std::istringstream usage(plcmsg::Usage());
    // The synopsis is the part before the first blank line.
    std::string synopsis = plcmsg::Usage().substr(0, plcmsg::Usage().find("\n\n"));
    std::string line;
    int options = 0;
    while (std::getline(usage, line)) {
        // An option's line begins with two blanks and its dashes; other lines, the synopsis among
        // them, are passed over.
        if (line.rfind("  --", 0) != 0) {
            continue;
        }
        std::vector<std::string> words = Words(line);
        std::vector<std::string> args = {words[0]};
        // The second word is a placeholder if it has a sample; otherwise it is taken as the start
        // of the description.
        bool takes_value = words.size() > 1 && samples.count(words[1]) == 1;
        if (takes_value) {
            args.push_back(samples.at(words[1]));
        }
        args.push_back("01");
        Options o;
        std::string error;
        EXPECT_TRUE(plcmsg::Parse_Args(args, o, error)) << line << ": " << error;
        // These two need not stand in the synopsis, but they are parsed and counted like the rest.
        if (words[0] != "--help" && words[0] != "--version") {
            std::string shown = "[" + words[0] + (takes_value ? " " + words[1] : "") + "]";
            EXPECT_NE(synopsis.find(shown), std::string::npos) << shown << " not in\n" << synopsis;
        }
        ++options;
    }
    // Keeps the test from passing on nothing if the layout changes and no line matches. The count
    // includes --help and --version and has to follow the option table.
    EXPECT_EQ(options, 9);
}

TEST(Args, HelpAndAMissingLibrary) {
    std::ostringstream out, err;
    EXPECT_EQ(plcmsg::Main({"--help"}, Missing, out, err), plcmsg::EXIT_OK);
    EXPECT_EQ(out.str().rfind("usage: plcmsg", 0), 0u);
    std::ostringstream out2, err2;
    // A failed load gives status 1, not the 2 of a bad command line, and Main adds no text of its
    // own to the loader's message.
    EXPECT_EQ(plcmsg::Main({"36"}, Missing, out2, err2), plcmsg::EXIT_RESULT);
    EXPECT_EQ(err2.str(), "plcmsg: plclink.dll not found\n");
    std::ostringstream out3, err3;
    EXPECT_EQ(plcmsg::Main({"--version"}, Missing, out3, err3), plcmsg::EXIT_OK);
    EXPECT_EQ(out3.str(), std::string("plcmsg ") + PLCLINK_VERSION + "\n");
    // Missing writes whenever it is called, so an empty stream proves that --version is answered
    // without asking for the library.
    EXPECT_EQ(err3.str(), "");
}

// The meanings themselves are the table's (common/result_codes.h, checked
// against the docs there); here: that plcmsg finds each row, and only its own.
TEST(Meanings, EachRowIsFoundForEveryEntryItNames) {
    for (const plclink_results::Meaning& row : plclink_results::meanings) {
        for (const char* entry : row.entries) {
            // Unused places in a row's list of entries are null.
            if (entry != nullptr) {
                EXPECT_EQ(plcmsg::Meaning(entry, row.code), row.meaning) << entry << " " << row.code;
            }
        }
    }
}

TEST(Meanings, RowsNameRealEntriesAndEachEntryAndCodeOnce) {
    std::set<std::string> exported;
    for (const plclink_entries::Name& e : plclink_entries::names) {
        exported.insert(e.name);
    }
    // Each pair of entry and code may occur once: with two rows for the same pair, the meaning
    // found would depend on the order of the table.
    std::set<std::pair<std::string, int>> seen;
    for (const plclink_results::Meaning& row : plclink_results::meanings) {
        EXPECT_NE(row.entries[0], nullptr) << row.meaning;
        for (const char* entry : row.entries) {
            if (entry != nullptr) {
                EXPECT_EQ(exported.count(entry), 1u) << "no entry \"" << entry << "\": the row never matches";
                EXPECT_TRUE(seen.insert({entry, row.code}).second) << entry << " " << row.code << " in two rows";
            }
        }
    }
}

TEST(Meanings, WholeEntryNamesAndUnknownCodes) {
    // The lookup compares whole names with their case, so "", "UNIT" and "unito" find nothing even
    // with codes that real entries give.
    const std::string unknown = plclink_results::unknown_result;
    struct Case {
        const char* entry;
        int code;
        std::string meaning;
    } cases[] = {
        // A name inside a longer one, or a part of one, is not that entry.
        {"UNITO_TIMEOUT", PLCLINK_EMPTY_REQUEST, unknown},
        {"UNITO_TIMEOUT", PLCLINK_PORT_BUSY, unknown},
        {"UNITI_TIMEOUT", PLCLINK_OUTSTANDING, unknown},
        {"UNIT", PLCLINK_BAD_PORT, unknown},
        {"UNITI_", PLCLINK_NO_ANSWER, unknown},
        {"", PLCLINK_OK, unknown},
        {"unito", PLCLINK_BAD_PORT, unknown},
        // A code an entry does not give is not passed off as another's.
        {"Get_Port", PLCLINK_TOO_LONG, unknown},
        {"UNITI", PLCLINK_OUTSTANDING, unknown},
        {"UNITO", 5, unknown},
        // UNITObis passes any refusal of the driver through.
        {"UNITObis", 5, plclink_results::resend_result},
        {"UNITObis", -32768, plclink_results::resend_result},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plcmsg::Meaning(c.entry, c.code), c.meaning) << "\"" << c.entry << "\" " << c.code;
    }
    // The codes with two constants are told apart by the entry.
    EXPECT_NE(plcmsg::Meaning("Free_Port", 1), plcmsg::Meaning("UNITO", 1));
    EXPECT_NE(plcmsg::Meaning("Get_Port", 2), plcmsg::Meaning("UNITO", 2));
    EXPECT_NE(plcmsg::Meaning("Get_Port", 3), plcmsg::Meaning("UNITO", 3));
}

// Runs plcmsg::Main inside the test process against the simulator. Each call of Plcmsg leaves the
// exit status and the text in `status` and `out` for the checks that follow, and replaces those of
// the run before.
class Run : public SimTest {
protected:
    // No exit status has this value, so a test that forgets to call Plcmsg cannot pass as a
    // success.
    int status = -1;
    std::string out;
    uint16_t resends_before = 0;

    // The counter carries over from run to run, so the expected line is built from its value
    // before the run plus the resends this run should add.
    std::string Resends(int added) {
        return "resends: " + std::to_string(resends_before + added) + " (UNITObis(-1))";
    }

    // A run in a process of its own: the library as just loaded (but for the
    // resend counter, which only counts up).
    void Plcmsg(const std::vector<std::string>& args) {
        link_state = LinkState{};
        for (PortSlot& slot : port_table) {
            slot = PortSlot{};
        }
        // Has to be read before Main runs, or the run's own resends would be counted in. The cast
        // takes the result as an unsigned 16-bit count, so that -32768 would stand for 32768.
        resends_before = static_cast<uint16_t>(UNITObis(-1));
        std::ostringstream o, e;
        status = plcmsg::Main(args, Native, o, e);
        // Both streams are joined, output first, so the checks do not tell which stream a line
        // came from.
        out = o.str() + e.str();
    }

    void Expect_Line(const std::string& line) {
        // The newline pins the end of the line, but text in front of `line` on the same line goes
        // unnoticed.
        EXPECT_NE(out.find(line + "\n"), std::string::npos) << "missing: " << line << "\nin:\n" << out;
    }
};

TEST_F(Run, AnExchangeShowsTheRequestAndTheAnswer) {
    Configure("36 06 => 66 06 00 2A\n");
    Plcmsg({"--tool", "SIM,1,2,3,4,5", "--port-info", "36", "06"});
    EXPECT_EQ(status, 0) << out;
    Expect_Line("open:    SetPLCTool \"SIM,1,2,3,4,5\"");
    Expect_Line("ident:   10 (Get_Ident)");
    // SetPLCTool rewrites the text it is given, so the tool appears twice: with commas as passed
    // in, and in this form afterwards.
    Expect_Line("tool:    \"SIM 1.2.3.4.5\" (the text as SetPLCTool left it)");
    Expect_Line("port:    1");
    Expect_Line("request: UNITO, 2 bytes: 36 06");
    Expect_Line("answer:  UNITI, 4 bytes: 66 06 00 2A");
    // The time differs from run to run, so just the label is checked.
    EXPECT_NE(out.find("round trip: "), std::string::npos);
    // The port is freed and the link closed.
    EXPECT_NE(Trace().find("Drv_Release_Port port=1 -> 0"), std::string::npos);
    EXPECT_NE(Trace().find("Drv_Close -> 0"), std::string::npos);
}

// A driver name with a double quote in it: the simulator's trace quotes it,
// and the reader reads the call back, name and all.
TEST_F(Run, AQuotedDriverNameReadsBackFromTheTrace) {
    Configure("");
    Plcmsg({"--tool", "A\"B,0,254,0,0,0", "36", "06"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(Trace().find("Drv_Open name=\"A\\\"B\" mode=1 ports=16 -> 0\n"), std::string::npos) << Trace();
    trace::Session session;
    std::string error;
    ASSERT_TRUE(trace::Read_Trace(trace_path, session, error)) << error;
    EXPECT_TRUE(session.damaged.empty()) << session.damaged[0].line << ": " << session.damaged[0].why << "\n"
                                         << Trace();
    ASSERT_FALSE(session.calls.empty());
    EXPECT_EQ(session.calls[0].op, "Drv_Open");
    EXPECT_EQ(session.calls[0].name, "A\"B");
    size_t exchanges = 0;
    for (const trace::HostOutcome& o : trace::Host_Outcomes(session)) {
        exchanges += o.call == trace::HostCall::Exchange;
    }
    EXPECT_EQ(exchanges, 1u);
}

TEST_F(Run, EachSenderAndReceiver) {
    // The rule matches by the beginning of a request: 36 AA below gets the answer 66 01 too.
    Configure("36 => 66 01\n");
    Plcmsg({"--long", "36", "AA"});
    EXPECT_EQ(status, 0) << out;
    Expect_Line("request: UNITOL, 2 bytes: 36 AA");
    Expect_Line("answer:  UNITI, 2 bytes: 66 01");
    Plcmsg({"--timed", "250", "--expect", "66", "36"});
    EXPECT_EQ(status, 0) << out;
    Expect_Line("request: UNITO_TIMEOUT 250 ms, 1 byte: 36");
    Expect_Line("answer:  UNITI_2 66, 2 bytes: 66 01");
    EXPECT_NE(Trace().find("Drv_Send_Timed port=1 timeout=250"), std::string::npos);
    // A wait of 0 still selects UNITI_TIMEOUT, because the choice goes by the flag and not the
    // number. No rule fits 01, so the simulator sends the request back as its answer.
    Plcmsg({"--wait", "0", "01"});
    EXPECT_EQ(status, 0) << out;
    Expect_Line("answer:  UNITI_TIMEOUT 0 ms, 1 byte: 01");
}

TEST_F(Run, TheHslResendShowsInTheCounter) {
    // The first answer is lost, the HSL wait of 30 ms runs out, and the library sends again; the
    // second try brings the echo 36 06. Without the HSL tool the same loss ends in "UNITI: 103",
    // as a row of ResultsAreShownWithTheirMeaningAndTheExitStatus shows.
    Configure("drop 1\n");
    Plcmsg({"--tool", "HSL,0,254,0,0,0", "--wait", "30", "36", "06"});
    EXPECT_EQ(status, 0) << out;
    Expect_Line("answer:  UNITI_TIMEOUT 30 ms, 2 bytes: 36 06");
    Expect_Line(Resends(1));
}

TEST_F(Run, RepeatShowsTheRoundTripSpread) {
    Plcmsg({"--repeat", "5", "01"});
    EXPECT_EQ(status, 0) << out;
    // With more than one exchange the spread is shown; the figures vary, so the labels are
    // checked.
    EXPECT_NE(out.find("round trip over 5 exchanges: min "), std::string::npos) << out;
    EXPECT_NE(out.find(", median "), std::string::npos) << out;
    EXPECT_NE(out.find(", max "), std::string::npos) << out;
    Expect_Line(Resends(0));
}

TEST_F(Run, ResultsAreShownWithTheirMeaningAndTheExitStatus) {
    struct Case {
        const char* config;
        std::vector<std::string> args;
        int status;
        const char* line;
    } cases[] = {
        {"refuse open 1\n",
         {"--tool", "SIM", "01"},
         1,
         "SetPLCTool: -1 the driver refused to open, or the network tool text lacks a complete address"},
        {"",
         {"--tool", "ETH,1,2", "01"},
         1,
         "SetPLCTool: -1 the driver refused to open, or the network tool text lacks a complete address"},
        {"refuse open 1\n", {"01"}, 1, "Open_Unite: -1 the driver refused to open"},
        {"refuse port 1\n", {"01"}, 1, "Get_Port: 3 the driver gave no port"},
        {"refuse check 1\n", {"01"}, 1, "UNITO: 105 the driver reports that the port cannot take a new request"},
        {"refuse send 1\n", {"--long", "01"}, 1, "UNITOL: 6 the driver refused the request"},
        {"", {}, 1, "UNITO: 2 the request is empty"},
        {"refuse fetch 1\n",
         {"01"},
         1,
         "UNITI: 6 the driver refused the fetch of the answer (or reported more than 128 bytes)"},
        {"length 200\n",
         {"01"},
         1,
         "UNITI: 6 the driver refused the fetch of the answer (or reported more than 128 bytes)"},
        {"drop 1\n", {"01"}, 1, "UNITI: 103 no answer within the wait"},
        {"delay 5000\n",
         {"--tool", "HSL", "--wait", "10", "01"},
         1,
         "UNITI_TIMEOUT: 101 the HSL resend after a failed wait was refused"},
        {"refuse release 1\n", {"01"}, 1, "Free_Port: 1 the driver refused to release the port"},
        {"01 => FF 02\n", {"01"}, 0, "UNITI: 146 the answer begins with the byte 0xFF"},
        {"nonsense here\n", {"01"}, 1, "Open_Unite: -1 the driver refused to open"},
    };
    for (const Case& c : cases) {
        Configure(c.config);
        testing::internal::CaptureStderr();
        Plcmsg(c.args);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.line << "\n" << out;
        Expect_Line(c.line);
    }
}

TEST_F(Run, AnAnswerOfFFIsNotedAsASuccess) {
    Configure("01 => FF 02\n");
    Plcmsg({"01"});
    // The code 146 is not zero, yet the exit status is that of a success, and the answer is
    // printed in full with its FF.
    EXPECT_EQ(status, 0);
    Expect_Line("answer:  UNITI, 2 bytes: FF 02");
    Expect_Line("note:    146 is a success: the answer stands in the record");
}

}  // namespace
