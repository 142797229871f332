// plctap.exe check FOLDER, as the engineer who has just put the tap in runs
// it: each answer in words to act on, from the tap's own resolution.
#include "harness.h"

namespace {

std::wstring Check_Tool() { return Bin() + L"tap\\plctap.exe"; }

struct Install {
    const char* name;
    // Makes the folder to check from a fresh one holding the tap (and gives it back).
    std::wstring (*put_in)(const std::wstring& dir);
    DWORD exit;                     // 0 ready, 3 ready with warnings, 1 not ready, 2 no tap to check
    std::vector<std::string> says;  // in the report, in this order ("DIR" is the folder)
};

// A folder in the one to check (left from an earlier run, or made now).
void Make_Folder(const std::wstring& path) {
    EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
}

// Puts the simulator in under the driver's default name. The file name is appended directly, so
// dir must end in a backslash.
std::wstring With_Driver(const std::wstring& dir) {
    EXPECT_TRUE(CopyFileW(Simulator().c_str(), (dir + L"X_UTW2.real.dll").c_str(), FALSE));
    return dir;
}

// A second tap in dir\other, with its own plctap.conf.
void Other_Tap(const std::wstring& dir, const std::string& conf) {
    CreateDirectoryW((dir + L"other").c_str(), nullptr);
    EXPECT_TRUE(CopyFileW(Tap().c_str(), (dir + L"other\\X_UTW2.dll").c_str(), FALSE));
    Write(dir + L"other\\plctap.conf", conf);
}

// The file's COFF machine made the other architecture's: a plclink.dll
// that, to the check, is of the other kind than the tap.
void Other_Machine(const std::wstring& path) {
    std::string bytes = Read(path);
    ASSERT_GT(bytes.size(), 0x40u);
    uint32_t pe = static_cast<uint8_t>(bytes[0x3C]) | static_cast<uint8_t>(bytes[0x3D]) << 8;
    uint16_t machine =
        static_cast<uint16_t>(static_cast<uint8_t>(bytes[pe + 4]) | static_cast<uint8_t>(bytes[pe + 5]) << 8);
    uint16_t other = machine == 0x8664 ? 0x014C : 0x8664;
    bytes[pe + 4] = static_cast<char>(other & 0xFF);
    bytes[pe + 5] = static_cast<char>(other >> 8);
    Write(path, bytes);
}

// A set already there: two files of 512 KB, written an hour apart.
std::wstring With_An_Hour_Of_Trace(const std::wstring& dir) {
    std::string half(512 * 1024, 'x');
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER at;
    at.LowPart = now.dwLowDateTime;
    at.HighPart = now.dwHighDateTime;
    at.QuadPart -= 10 * 10000000ull;  // ten seconds ago, so that the span is the hour exactly
    Write(dir + L"plctap.conf", "trace hour.txt\n");
    const wchar_t* names[2] = {L"hour.txt.1", L"hour.txt"};
    for (int k = 0; k < 2; ++k) {
        Write(dir + names[k], half);
        ULARGE_INTEGER when = at;
        when.QuadPart -= k == 0 ? 3600 * 10000000ull : 0;
        FILETIME t = {when.LowPart, when.HighPart};
        HANDLE file =
            CreateFileW((dir + names[k]).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_TRUE(file != INVALID_HANDLE_VALUE && SetFileTime(file, &t, &t, &t));
        CloseHandle(file);
    }
    return With_Driver(dir);
}

std::string Other_Name() { return sizeof(void*) == 8 ? "x86" : "x64"; }
std::string Own_Name() { return sizeof(void*) == 8 ? "x64" : "x86"; }

const std::vector<Install> installs = {
    {"ready",
     With_Driver,
     0,
     {"host:         plclink.dll \"DIR\\plclink.dll\"\n  is " + Own_Name() + ": so is its host",
      "  so the tap here is the " + Own_Name() + " tap, its real driver an " + Own_Name() +
          " X_UTW2.dll: a host cannot start until Windows finds an X_UTW2.dll of its architecture\n",
      "tap:          \"DIR\\X_UTW2.dll\", plctap " PLCTAP_VERSION ", ",
      "plctap.conf:  \"DIR\\plctap.conf\": not there, so the environment and the defaults apply\n",
      "driver:       \"DIR\\X_UTW2.real.dll\" (the default: X_UTW2.real.dll beside the tap)\n",
      "  version:   ", "  looks like a driver: an x", " DLL with the driver's ten operations at its ordinals\n",
      "trace:        \"DIR\\plctap-trace.txt\" (the default, beside the tap)\n", "  can be written; a new file\n",
      "limit:        64 MB: each process's file is closed there as its next generation (NAME.1, NAME.2, ...); a file at "
      "most 128 MB while a reader holds it, 16 processes tracing at most (the default)\n",
      "budget:       2048 MB for the whole set, every process and generation; closed files compressed, the oldest "
      "deleted (the default)\n",
      "  holds about 242 hours (10 days) at 50 exchanges a second; too little trace there yet to tell its own rate\n",
      "result:       ready: the host's calls will go through the tap to the driver above\n"}},
    // Not yet compressed, the files count at 12 to 1: 1 MB an hour is 1/12 MB of the budget's 2048.
    {"budget_at_the_files_rate",
     With_An_Hour_Of_Trace,
     0,
     {"  can be written; the host appends to its 524288 bytes\n",
      "  holds about 24576 hours (1024 days) at the rate of the files there: 1 MB in 2 files over 60 minutes\n",
      "result:       ready"}},
    // No limit, and a budget: a file never outgrows the set.
    {"no_limit_with_a_budget",
     [](const std::wstring& dir) {
         Write(dir + L"plctap.conf", "limit 0\nbudget 100\n");
         return With_Driver(dir);
     },
     0,
     {"limit:        none given: with the budget, each file is closed at a quarter of it, 25 MB (plctap.conf line 1)\n",
      "budget:       100 MB for the whole set", "result:       ready"}},
    {"missing_driver",
     [](const std::wstring& dir) { return dir; },
     1,
     {"driver:       \"DIR\\X_UTW2.real.dll\" (the default", "  PROBLEM: it is not there: ",
      "(error 2). Put the real driver there (as X_UTW2.real.dll beside the tap), or "
      "name where it is: `driver PATH` in plctap.conf, or PLCTAP_DRIVER\n",
      "result:       not ready: 1 problem (PROBLEM above)\n"}},
    {"plclink_named",
     [](const std::wstring& dir) {
         Write(dir + L"plctap.conf", "driver plclink.dll\n");
         return dir;
     },
     1,
     {"driver:       \"DIR\\plclink.dll\" (plctap.conf line 1)\n",
      "  PROBLEM: it exports Close_Unite: it is plclink.dll (or a copy), the library that calls the driver, not the "
      "driver. Name the real driver: `driver PATH` in plctap.conf, or PLCTAP_DRIVER\n",
      "result:       not ready: 1 problem"}},
    {"conf_with_a_mark",
     [](const std::wstring& dir) {
         Write(dir + L"plctap.conf",
               "\xEF\xBB\xBF# Notepad\r\ndriver X_UTW2.real.dll\r\nlimit 0.5\r\ntrase x.txt\r\n");
         return With_Driver(dir);
     },
     3,
     {"plctap.conf:  \"DIR\\plctap.conf\": UTF-8 with a byte-order mark, 4 lines\n",
      "  plctap.conf line 4 not understood, ignored (driver PATH, trace PATH, limit MB, budget MB, metrics PATH, "
      "metrics_period SECONDS)\n",
      "driver:       \"DIR\\X_UTW2.real.dll\" (plctap.conf line 2)\n",
      "limit:        0.5 MB: ", " a file at most 1 MB while a reader holds it", "(plctap.conf line 3)\n",
      "result:       ready, with 1 warning: something of the configuration is not used as written (above)\n"}},
    {"comma_after_point",
     [](const std::wstring& dir) {
         Write(dir + L"plctap.conf", "limit 0.004\r\nlimit 0,5\r\n");
         return With_Driver(dir);
     },
     3,
     {"  plctap.conf line 2 not used: \"0,5\" is not a number of megabytes (write a decimal point, not a comma); "
      "line 1's value stays\n",
      "limit:        0.004 MB: ", "(plctap.conf line 1)\n", "result:       ready, with 1 warning"}},
    {"path_too_long",
     [](const std::wstring& dir) {
         Write(dir + L"plctap.conf", "trace C:\\" + std::string(1100, 't') + ".txt\n");
         return With_Driver(dir);
     },
     3,
     {"  plctap.conf line 1 not used: the path is longer than 1023 characters; the default stays\n",
      "trace:        \"DIR\\plctap-trace.txt\" (the default, beside the tap)\n",
      "result:       ready, with 1 warning"}},
    {"utf16_without_mark",
     [](const std::wstring& dir) {
         std::string bytes;
         for (char c : std::string("driver X_UTW2.real.dll\r\n")) {
             bytes += c;
             bytes += '\0';
         }
         Write(dir + L"plctap.conf", bytes);
         return With_Driver(dir);
     },
     1,
     {"  plctap.conf holds NUL bytes (UTF-16 without its byte-order mark?); none of it is used: save it as UTF-8\n",
      "  PROBLEM: none of plctap.conf is used: ", "result:       not ready: 1 problem (PROBLEM above)\n"}},
    {"taps_name_each_other",
     [](const std::wstring& dir) {
         Write(dir + L"plctap.conf", "driver other\\X_UTW2.dll\n");
         Other_Tap(dir, "driver ..\\X_UTW2.dll\n");
         return dir;
     },
     1,
     {"driver:       \"DIR\\other\\X_UTW2.dll\" (plctap.conf line 1)\n",
      "  it is a tap, which forwards to \"DIR\\X_UTW2.dll\"\n",
      "  PROBLEM: it is a tap, and its chain comes back to \"DIR\\X_UTW2.dll\" again: the taps name each other",
      "result:       not ready: 1 problem"}},
    {"tap_names_a_tap",
     [](const std::wstring& dir) {
         Write(dir + L"plctap.conf", "driver other\\X_UTW2.dll\n");
         Other_Tap(dir, "driver " + Narrow(Simulator()) + "\n");
         return dir;
     },
     3,
     {"  it is a tap, which forwards to \"" + Narrow(Simulator()) + "\"\n",
      "  WARNING: a tap forwards to a tap: every call is traced by each tap of the chain",
      "result:       ready, with 1 warning"}},
    {"host_of_the_other_kind",
     [](const std::wstring& dir) {
         Other_Machine(dir + L"plclink.dll");
         return With_Driver(dir);
     },
     1,
     {"host:         plclink.dll \"DIR\\plclink.dll\"\n  is " + Other_Name() +
          ": so is its host, and Windows loads only an " + Other_Name() + " X_UTW2.dll into it\n",
      "  PROBLEM: it is the " + Own_Name() + " tap, and the host here is " + Other_Name() +
          ": a host cannot start until Windows finds an X_UTW2.dll of its architecture. Put the " + Other_Name() +
          " tap here",
      "result:       not ready: 1 problem (PROBLEM above)\n"}},
    {"metrics_read_by_a_collector",
     [](const std::wstring& dir) {
         Make_Folder(dir + L"plant");
         Write(dir + L"plant\\windows_updates.prom", "# HELP x y\n");
         Write(dir + L"plctap.conf", "metrics plant\\\nmetrics_period 2.5\n");
         return With_Driver(dir);
     },
     0,
     {"metrics:      \"DIR\\plant\", every 2 s (plctap.conf line 1)\n", "  this user can write there\n",
      "  a collector seems to read it: \"windows_updates.prom\" of another writer is ", "result:       ready"}},
    {"metrics_alone",
     [](const std::wstring& dir) {
         Make_Folder(dir + L"plant");
         Write(dir + L"plctap.conf", "metrics plant\nmetrics_period 10s\n");
         return With_Driver(dir);
     },
     3,
     {"  plctap.conf line 2 not used: \"10s\" is not a number of seconds (1 to 3600); the default stays\n",
      "metrics:      \"DIR\\plant\", every 10 s (plctap.conf line 1)\n",
      "  no other writer's .prom file there is recent", "result:       ready, with 1 warning"}},
    {"metrics_nowhere",
     [](const std::wstring& dir) {
         Write(dir + L"plctap.conf", "metrics plant\n");
         return With_Driver(dir);
     },
     1,
     {"metrics:      \"DIR\\plant\"",
      "  PROBLEM: this user cannot write there: ", "Grant that user alone the right to modify this folder",
      "never Everyone", "result:       not ready: 1 problem"}},
    {"unwritable_folder",
     [](const std::wstring&) { return Here() + L"volumes\\readonly"; },
     0,
     {"trace:        \"", "\\plctap-trace.txt\" (the default, beside the tap)\n",
      "  in the temporary folder, as \"DIR\\plctap-trace.txt\" beside the tap cannot be written: ",
      "  can be written; a new file\n", "result:       ready"}},
    {"no_tap",
     [](const std::wstring& dir) {
         EXPECT_TRUE(CopyFileW(Simulator().c_str(), (dir + L"X_UTW2.dll").c_str(), FALSE));
         return dir;
     },
     2,
     {"tap:          \"DIR\\X_UTW2.dll\" is not the tap (it has no plctap_check): the driver itself, or another DLL. "
      "Put the tap there as X_UTW2.dll (docs/tap.md, Putting it in)\n"}},
};

class Check : public ::testing::TestWithParam<Install> {};

TEST_P(Check, SaysWhatToDo) {
    const Install& install = GetParam();
    // put_in may return another folder than the one it was given, as unwritable_folder does, so
    // everything below uses its result.
    std::wstring folder = install.put_in(Fresh_Folder(Tap()));
    if (folder.back() == L'\\') {
        folder.pop_back();
    }
    std::wstring temp = Fresh_Folder(Simulator(), "temp");
    // The unwritable_folder row expects "a new file" in the temporary folder, so no trace may be
    // left there from before.
    DeleteFileW((temp + L"plctap-trace.txt").c_str());
    // Windows looks at TMP before TEMP when it picks the temporary folder; setting both keeps the
    // fallback trace inside the test's own folder.
    Outcome run = Run_In(folder, Check_Tool(), {"check", Narrow(folder)}, {{L"TMP", temp}, {L"TEMP", temp}});
    EXPECT_EQ(run.exit, install.exit) << run.out;
    size_t at = 0;
    // Taken by value, because DIR is replaced in the text and the table is const.
    for (std::string text : install.says) {
        for (size_t dir = text.find("DIR"); dir != std::string::npos; dir = text.find("DIR")) {
            text.replace(dir, 3, Narrow(folder));
        }
        size_t found = run.out.find(text, at);
        EXPECT_NE(found, std::string::npos) << "the report lacks, in order: " << text << "\n" << run.out;
        // The next search starts after this match, which enforces the order. After a miss the
        // position stays, so the remaining fragments are still checked.
        at = found == std::string::npos ? at : found + text.size();
    }
    // Holds for every row, even where the report says the trace can be written: finding that out
    // must leave no file behind.
    EXPECT_FALSE(Exists(folder + L"\\plctap-trace.txt")) << "the check wrote a trace";
}

// The generator turns each row's name into a test such as Tap/Check.SaysWhatToDo/ready.
INSTANTIATE_TEST_SUITE_P(Tap, Check, ::testing::ValuesIn(installs),
                         [](const ::testing::TestParamInfo<Install>& info) { return std::string(info.param.name); });

// While a host runs and holds the trace, the next one would write the set's
// second name: the check says which.
TEST(Check, WhileAHostRuns) {
    std::wstring dir = With_Driver(Fresh_Folder(Tap()));
    std::wstring gate = dir + L"gate";
    Running host = Start_Host(dir, {"SIM,0,254,0,0,0", "gate=" + Narrow(gate)}, {});
    ASSERT_TRUE(Wait_Until([&] { return Exists(dir + L"plctap-trace.txt"); }));
    Outcome run = Run_In(dir, Check_Tool(), {"check", Narrow(dir.substr(0, dir.size() - 1))}, {});
    Write(gate, "go");
    Finish(host);
    EXPECT_EQ(run.exit, 0u) << run.out;
    EXPECT_NE(
        run.out.find("trace:        \"" + Narrow(dir) +
                     "plctap-trace.2.txt\" (the default, beside the tap)\n"
                     "  can be written; a new file; the set's first names are written by processes running now, "
                     "so this is writer 2\n"),
        std::string::npos)
        << run.out;
}

}  // namespace
