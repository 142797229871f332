// plctap.conf as Notepad writes it: UTF-8 with its byte-order mark or
// without, UTF-16 of either order with its mark, CRLF or LF. A line far
// into the file is used; a value too long, text that is no UTF-8 and a file
// of another encoding are named, never dropped without a word.
#include "harness.h"

namespace {

std::string Utf16(const std::wstring& text, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (wchar_t c : text) {
        char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>((c >> 8) & 0xFF);
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    }
    return out;
}

std::string With_Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

struct Encoding {
    const char* name;
    std::string (*file)(const std::string& lines);  // plctap.conf's bytes from its UTF-8 lines
    const char* read_as;                            // as the check names it
};

const Encoding encodings[] = {
    {"utf8", [](const std::string& t) { return t; }, "UTF-8"},
    {"utf8_crlf", [](const std::string& t) { return With_Crlf(t); }, "UTF-8"},
    {"utf8_bom_crlf", [](const std::string& t) { return "\xEF\xBB\xBF" + With_Crlf(t); },
     "UTF-8 with a byte-order mark"},
    {"utf16le_crlf", [](const std::string& t) { return Utf16(Wide(With_Crlf(t)), false); },
     "UTF-16 LE with its mark"},
    {"utf16be", [](const std::string& t) { return Utf16(Wide(t), true); }, "UTF-16 BE with its mark"},
};

class Settings : public ::testing::TestWithParam<Encoding> {};

// Every setting of the file is used, and the line that is not understood is
// named by its number.
TEST_P(Settings, ReadAsNotepadWritesIt) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring config = dir + L"plcsim.conf";
    Write(config, "36 06 => 66 06 00 2A\n");
    Write(dir + L"plctap.conf", GetParam().file("# the machine's driver\ndriver " + Narrow(Simulator()) +
                                                "\ntrace conf-trace.txt\nlimit 1\nfrob nicate\n"));
    DeleteFileW((dir + L"conf-trace.txt").c_str());
    Outcome run = Host(dir, plain_args, {{L"PLCSIM_CONFIG", config}});
    EXPECT_NE(run.out.find("UNITI -> 0 answer 4 bytes: 66 06 00 2A"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("plctap"), std::string::npos) << run.out;
    std::string text = Read(dir + L"conf-trace.txt");
    EXPECT_NE(text.find("driver=\"" + Escaped(Simulator()) + "\""), std::string::npos) << text;
    EXPECT_EQ(Count(text, "# plctap: plctap.conf line"), 1u) << text;
    EXPECT_NE(text.find("# plctap: plctap.conf line 5 not understood"), std::string::npos) << text;
    EXPECT_NE(text.find(fetch_answer), std::string::npos) << text;
    EXPECT_FALSE(Exists(dir + L"plctap-trace.txt")) << "the trace line was not used";
}

INSTANTIATE_TEST_SUITE_P(Tap, Settings, ::testing::ValuesIn(encodings),
                         [](const ::testing::TestParamInfo<Encoding>& info) { return std::string(info.param.name); });

// A driver whose name is not ASCII, in UTF-16 as Notepad saves it.
TEST(Settings, PathBeyondAsciiInUtf16) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring driver = dir + L"pilote-\u00e9t\u00e9.dll";
    ASSERT_TRUE(CopyFileW(Simulator().c_str(), driver.c_str(), FALSE));
    std::wstring conf = L"driver pilote-\u00e9t\u00e9.dll\r\ntrace conf-trace.txt\r\n";
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : conf) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    Write(dir + L"plctap.conf", bytes);
    Outcome run = Host(dir, plain_args, {});
    EXPECT_EQ(run.out.find("plctap"), std::string::npos) << run.out;
    std::string text = Read(dir + L"conf-trace.txt");
    EXPECT_NE(text.find("driver=\"" + Escaped(dir) + "pilote-\xC3\xA9t\xC3\xA9.dll\""), std::string::npos) << text;
    EXPECT_NE(text.find("Drv_Open name=\"SIM\" mode=1 ports=16 -> 0 ("), std::string::npos) << text;
}

// Lines after the first 16 KB are read; what cannot be used is named.
TEST(Settings, EveryLineUsedOrNamed) {
    std::wstring dir = Fresh_Folder(Tap());
    std::string padding;
    while (padding.size() < 40000) {
        padding += "# a comment line that Notepad users write to say what the settings are for\n";
    }
    int before = static_cast<int>(Count(padding, "\n"));
    std::string long_path = "C:\\" + std::string(1100, 'p') + ".dll";
    Write(dir + L"plctap.conf", padding + "trace conf-trace.txt\n" + "driver " + long_path + "\n" +
                                    "driver caf\xE9.dll\n" + "limit " + std::string(40, '9') + "\n");
    Outcome run = Host(dir, plain_args, {});
    std::string text = Read(dir + L"conf-trace.txt");
    ASSERT_FALSE(text.empty()) << "the trace line after 40 KB of comments was not used\n" << run.out;
    auto line = [&](int n) { return "# plctap: plctap.conf line " + std::to_string(before + n) + " not used: "; };
    EXPECT_NE(text.find(line(2) + "the path is longer than 1023 characters"), std::string::npos) << text;
    EXPECT_NE(text.find(line(3) + "it is not UTF-8"), std::string::npos) << text;
    EXPECT_NE(
        text.find(line(4) + "\"" + std::string(31, '9') + "...\" is not a number of megabytes; the default stays"),
        std::string::npos)
        << text;
    // No driver was taken from the file: the default one, missing.
    EXPECT_NE(text.find("X_UTW2.real.dll\" cannot be loaded"), std::string::npos) << text;
}

// A value that is not valid never replaces a valid one before it: the
// trace rotates at the limit of the valid line, and the note says which stays.
struct KeptCase {
    const char* name;
    const char* conf;
    const wchar_t* limit;  // PLCTAP_LIMIT; null unset
    const char* note;
};

const KeptCase kept_cases[] = {
    {"comma_after_point", "limit 0.004\nlimit 0,5\n", nullptr,
     "# plctap: plctap.conf line 2 not used: \"0,5\" is not a number of megabytes (write a decimal point, not a "
     "comma); line 1's value stays"},
    {"variable_not_a_number", "limit 0.004\n", L"0,5",
     "# plctap: PLCTAP_LIMIT not used: \"0,5\" is not a number of megabytes (write a decimal point, not a comma); "
     "line 1's value stays"},
};

class KeptValue : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptValue, InvalidNeverReplacesValid) {
    const KeptCase& c = GetParam();
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = dir + L"trace.txt";
    Write(dir + L"plctap.conf", c.conf);
    Env env = {{L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", trace}};
    if (c.limit != nullptr) {
        env[L"PLCTAP_LIMIT"] = c.limit;
    }
    Outcome run = Host(dir, {"SIM,0,254,0,0,0", "exchanges=60:D1"}, env);
    EXPECT_NE(run.out.find("exchanges 60 of D1: 0 failed"), std::string::npos) << run.out;
    std::string first = Read_Generation(trace + L".1");
    EXPECT_NE(first.find(c.note), std::string::npos) << first;
    EXPECT_LE(first.size(), 4194u) << "rotated at line 1's 0.004 MB";
    EXPECT_LE(Read(trace).size(), 4194u);
}

INSTANTIATE_TEST_SUITE_P(Tap, KeptValue, ::testing::ValuesIn(kept_cases),
                         [](const ::testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.name); });

// A variable wins over the file's line, which is said not to be used.
TEST(Settings, EnvironmentWinsAndTheLineIsNamed) {
    std::wstring dir = Fresh_Folder(Tap());
    Write(dir + L"plctap.conf", "driver nowhere.dll\ntrace conf-trace.txt\ndriver elsewhere.dll\n");
    std::wstring trace = dir + L"env-trace.txt";
    Outcome run = Host(dir, plain_args, {{L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", trace}});
    std::string text = Read(trace);
    EXPECT_NE(text.find("# plctap: plctap.conf line 1 not used: line 3 sets it again"), std::string::npos) << text;
    EXPECT_NE(text.find("# plctap: plctap.conf line 3 not used: PLCTAP_DRIVER is set and wins"), std::string::npos)
        << text;
    EXPECT_NE(text.find("# plctap: plctap.conf line 2 not used: PLCTAP_TRACE is set and wins"), std::string::npos)
        << text;
    EXPECT_FALSE(Exists(dir + L"conf-trace.txt"));
}

// UTF-16 without its mark cannot be told from bytes: named, not guessed.
TEST(Settings, Utf16WithoutItsMarkIsNamed) {
    std::wstring dir = Fresh_Folder(Tap());
    std::string bytes = Utf16(Wide("driver " + Narrow(Simulator()) + "\r\n"), false).substr(2);
    Write(dir + L"plctap.conf", bytes);
    Outcome run = Host(dir, plain_args, {{L"PLCTAP_TRACE", dir + L"trace.txt"}});
    std::string text = Read(dir + L"trace.txt");
    EXPECT_NE(text.find("# plctap: plctap.conf holds NUL bytes (UTF-16 without its byte-order mark?); none of it is "
                        "used: save it as UTF-8"),
              std::string::npos)
        << text;
}

}  // namespace
