// plctap.exe check FOLDER, as the engineer who has just put the tap in runs
// it: each answer in words to act on, from the tap's own resolution.
#include "harness.h"

namespace {

std::wstring Check_Tool() { return Bin() + L"tap\\plctap.exe"; }

struct Install {
    const char* name;
    // Makes the folder to check from a fresh one holding the tap (and gives it back).
    std::wstring (*put_in)(const std::wstring& dir);
    DWORD exit;                       // 0 ready, 1 problems, 2 no tap to check
    std::vector<std::string> says;    // in the report, in this order ("DIR" is the folder)
};

// A folder in the one to check (left from an earlier run, or made now).
void Make_Folder(const std::wstring& path) {
    EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
}

std::wstring With_Driver(const std::wstring& dir) {
    EXPECT_TRUE(CopyFileW(Simulator().c_str(), (dir + L"X_UTW2.real.dll").c_str(), FALSE));
    return dir;
}

const Install installs[] = {
    {"ready", With_Driver, 0,
     {"tap:          \"DIR\\X_UTW2.dll\", plctap " PLCTAP_VERSION ", ",
      "plctap.conf:  \"DIR\\plctap.conf\": not there, so the environment and the defaults apply\n",
      "driver:       \"DIR\\X_UTW2.real.dll\" (the default: X_UTW2.real.dll beside the tap)\n", "  version:   ",
      "  looks like a driver: an x", " DLL with the driver's ten operations at its ordinals\n",
      "trace:        \"DIR\\plctap-trace.txt\" (the default, beside the tap)\n", "  can be written; a new file\n",
      "limit:        64 MB: each process's file rotates into NAME.1 there, so at most 128 MB per process tracing, 16 "
      "processes at most (the default)\n",
      "result:       ready: the host's calls will go through the tap to the driver above\n"}},
    {"missing_driver", [](const std::wstring& dir) { return dir; }, 1,
     {"driver:       \"DIR\\X_UTW2.real.dll\" (the default",
      "  PROBLEM: it is not there: ", "(error 2). Put the real driver there (as X_UTW2.real.dll beside the tap), or "
      "name where it is: `driver PATH` in plctap.conf, or PLCTAP_DRIVER\n",
      "result:       1 problem (PROBLEM above)\n"}},
    {"plclink_named", [](const std::wstring& dir) {
         Write(dir + L"plctap.conf", "driver plclink.dll\n");
         return dir;
     },
     1,
     {"driver:       \"DIR\\plclink.dll\" (plctap.conf line 1)\n",
      "  PROBLEM: it exports Close_Unite: it is plclink.dll (or a copy), the library that calls the driver, not the "
      "driver. Name the real driver: `driver PATH` in plctap.conf, or PLCTAP_DRIVER\n",
      "result:       1 problem"}},
    {"conf_with_a_mark", [](const std::wstring& dir) {
         Write(dir + L"plctap.conf", "\xEF\xBB\xBF# Notepad\r\ndriver X_UTW2.real.dll\r\nlimit 0.5\r\ntrase x.txt\r\n");
         return With_Driver(dir);
     },
     0,
     {"plctap.conf:  \"DIR\\plctap.conf\": UTF-8 with a byte-order mark, 4 lines\n",
      "  plctap.conf line 4 not understood, ignored (driver PATH, trace PATH, limit MB, metrics FOLDER, "
      "metrics_period SECONDS)\n",
      "driver:       \"DIR\\X_UTW2.real.dll\" (plctap.conf line 2)\n", "limit:        0.5 MB: ",
      " at most 1 MB per process tracing", "(plctap.conf line 3)\n", "result:       ready"}},
    {"metrics_read_by_a_collector", [](const std::wstring& dir) {
         Make_Folder(dir + L"plant");
         Write(dir + L"plant\\windows_updates.prom", "# HELP x y\n");
         Write(dir + L"plctap.conf", "metrics plant\\\nmetrics_period 2.5\n");
         return With_Driver(dir);
     },
     0,
     {"metrics:      \"DIR\\plant\", every 2 s (plctap.conf line 1)\n", "  this user can write there\n",
      "  a collector seems to read it: \"windows_updates.prom\" of another writer is ", "result:       ready"}},
    {"metrics_alone", [](const std::wstring& dir) {
         Make_Folder(dir + L"plant");
         Write(dir + L"plctap.conf", "metrics plant\nmetrics_period 10s\n");
         return With_Driver(dir);
     },
     0,
     {"  plctap.conf line 2 not used: metrics_period is not a number of seconds (1 to 3600)\n",
      "metrics:      \"DIR\\plant\", every 10 s (plctap.conf line 1)\n",
      "  no other writer's .prom file there is recent", "result:       ready"}},
    {"metrics_nowhere", [](const std::wstring& dir) {
         Write(dir + L"plctap.conf", "metrics plant\n");
         return With_Driver(dir);
     },
     1,
     {"metrics:      \"DIR\\plant\"", "  PROBLEM: this user cannot write there: ",
      "Grant that user alone the right to modify this folder", "never Everyone", "result:       1 problem"}},
    {"unwritable_folder", [](const std::wstring&) { return Here() + L"volumes\\readonly"; }, 0,
     {"trace:        \"", "\\plctap-trace.txt\" (the default, beside the tap)\n",
      "  in the temporary folder, as \"DIR\\plctap-trace.txt\" beside the tap cannot be written: ",
      "  can be written; a new file\n", "result:       ready"}},
    {"no_tap", [](const std::wstring& dir) {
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
    std::wstring folder = install.put_in(Fresh_Folder(Tap()));
    if (folder.back() == L'\\') {
        folder.pop_back();
    }
    std::wstring temp = Fresh_Folder(Simulator(), "temp");
    DeleteFileW((temp + L"plctap-trace.txt").c_str());
    Outcome run = Run_In(folder, Check_Tool(), {"check", Narrow(folder)}, {{L"TMP", temp}, {L"TEMP", temp}});
    EXPECT_EQ(run.exit, install.exit) << run.out;
    size_t at = 0;
    for (std::string text : install.says) {
        for (size_t dir = text.find("DIR"); dir != std::string::npos; dir = text.find("DIR")) {
            text.replace(dir, 3, Narrow(folder));
        }
        size_t found = run.out.find(text, at);
        EXPECT_NE(found, std::string::npos) << "the report lacks, in order: " << text << "\n" << run.out;
        at = found == std::string::npos ? at : found + text.size();
    }
    EXPECT_FALSE(Exists(folder + L"\\plctap-trace.txt")) << "the check wrote a trace";
}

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
    EXPECT_NE(run.out.find("trace:        \"" + Narrow(dir) + "plctap-trace.2.txt\" (the default, beside the tap)\n"
                           "  can be written; a new file; the set's first names are written by processes running now, "
                           "so this is writer 2\n"),
              std::string::npos)
        << run.out;
}

}  // namespace
