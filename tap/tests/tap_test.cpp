// The tap between plclink.dll and the simulator, under Wine: tap_host.exe
// runs each scenario once straight on the simulator and once through the
// tap, in folders of their own; the transcripts must be identical, and the
// tap's trace must hold exactly the calls the simulator's own trace holds.
#include <regex>

#include "harness.h"

namespace {

struct Scenario {
    const char* name;
    const char* config;  // plcsim.conf
    std::vector<std::string> args;
    std::vector<std::string> host;   // in the transcript
    std::vector<std::string> trace;  // in the tap's trace, in this order
    // Run on the fake clock (fake_clock.h): what the trace must show depends
    // on how the polls fall in time, which a busy machine would change.
    bool fake_clock = false;
};

// Rebuilds the bytes that tap_host makes for its long=N step, by the same formula k * 7 + 1, so
// the two must change together. Long_Data(3) gives "01 08 0F".
std::string Long_Data(int n) {
    std::string text;
    // Room for a space, two hex digits and the terminating zero, and no more.
    char byte[4];
    for (int k = 0; k < n; ++k) {
        // The mask keeps each value to two digits as the host's cast to a byte does: k = 36 gives
        // FD, k = 37 gives 260, which wraps to 04. Without it, 260 would print as 104 and be cut
        // off by the buffer.
        snprintf(byte, sizeof byte, k == 0 ? "%02X" : " %02X", (k * 7 + 1) & 0xFF);
        text += byte;
    }
    return text;
}

const std::vector<Scenario> scenarios = {
    {"plain",
     "36 06 => 66 06 00 2A\n",
     {"SIM,0,254,0,0,0", "send=3606", "recv", "send=3606", "expect=66"},
     {"UNITI -> 0 answer 4 bytes: 66 06 00 2A", "UNITI_2 -> 0 answer 4 bytes"},
     {"Drv_Open name=\"SIM\"", "Drv_Open_Port address=20 00 FE 00 00 00 -> 0 port=1 (",
      "Drv_Send port=1 count=2 data=36 06 -> 0 (", fetch_answer, "Drv_Release_Port port=1 -> 0 (",
      "Drv_Close -> 0 ("}},
    {"hsl_late_answer",
     "delay 80\n36 06 => 66 06 00 2A\n",
     {"HSL,0,254,0,0,0", "send=3606", "wait=1000"},
     {"UNITI_TIMEOUT -> 0 answer 4 bytes: 66 06 00 2A", "resends 0"},
     {"Drv_Open name=\"HSL\"", "Drv_Send port=1 count=2 data=36 06 -> 0 (", "Drv_Poll port=1 -> 1 x",
      "Drv_Poll port=1 -> 0 (", fetch_answer},
     true},
    {"hsl_dropped_answer",
     "drop 1\n36 06 => 66 06 00 2A\n",
     {"HSL,0,254,0,0,0", "send=3606", "wait=100"},
     {"UNITI_TIMEOUT -> 0 answer 4 bytes: 66 06 00 2A", "resends 1"},
     {"Drv_Send port=1 count=2 data=36 06 -> 0 (", "Drv_Poll port=1 -> 1 x",
      "Drv_Send port=1 count=2 data=36 06 -> 0 (", fetch_answer}},
    {"refuse_open",
     "refuse open 1\n",
     {"SIM,0,254,0,0,0", "send=3606", "recv"},
     {"SetPLCTool -> -1", "Get_Port -> 2"},
     {"Drv_Open name=\"SIM\" mode="}},
    {"refuse_port",
     "refuse port 1\n",
     {"SIM,0,254,0,0,0", "send=3606", "recv"},
     {"Get_Port -> 3"},
     {"Drv_Open_Port address=20 00 FE 00 00 00 -> 5 ("}},
    {"refuse_check",
     "refuse check 1\n",
     {"SIM,0,254,0,0,0", "send=3606", "recv"},
     {"UNITO 3606 -> 105"},
     {"Drv_Check port=1 -> 5 ("}},
    {"refuse_send",
     "refuse send 1\n",
     {"SIM,0,254,0,0,0", "send=3606", "recv"},
     {"UNITO 3606 -> 6"},
     {"Drv_Send port=1 count=2 data=36 06 -> 5 ("}},
    {"refuse_fetch",
     "refuse fetch 1\n36 06 => 66 06 00 2A\n",
     {"SIM,0,254,0,0,0", "send=3606", "recv"},
     {"UNITI -> 6"},
     {"Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 5 ("}},
    {"refuse_release",
     "refuse release 1\n",
     {"SIM,0,254,0,0,0", "send=3606", "recv"},
     {"Free_Port -> 1"},
     {"Drv_Release_Port port=1 -> 5 ("}},
    {"answer_ff_146",
     "37 => FF 01\n",
     {"SIM,0,254,0,0,0", "send=37", "recv"},
     {"UNITI -> 146 answer 2 bytes: FF 01"},
     {"Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=2 data=FF 01 ("}},
    // The simulator delivers one answer per request, so the library's wait
    // for a second one fails: 102 (104 needs a second answer).
    {"answer_too_big_102",
     "36 06 => 66 06 00 2A\n",
     {"SIM,0,254,0,0,0", "cap=4", "send=3606", "recv"},
     {"UNITI -> 102"},
     {fetch_answer}},
    {"long_send",
     "",
     {"open", "long=300", "recv"},
     {"UNITOL 300 bytes -> 0", "UNITI -> 0 answer 128 bytes: " + Long_Data(128)},
     {"Drv_Send_Long port=1 count=300 data=" + Long_Data(300) + " -> 0 (",
      "Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=128 data=" + Long_Data(128) + " ("}},
    {"timed_send",
     "",
     {"HSL,0,254,0,0,0", "timed=250:0102", "wait=500"},
     {"UNITO_TIMEOUT 250:0102 -> 0", "UNITI_TIMEOUT -> 0 answer 2 bytes: 01 02"},
     {"Drv_Send_Timed port=1 timeout=250 count=2 data=01 02 -> 0 ("}},
};

// Holds no state; it exists to give TEST_P its parameter type.
class Scenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(Scenarios, SameResultsThroughTheTapAndEveryCallTraced) {
    const Scenario& s = GetParam();
    std::wstring driver = s.fake_clock ? Fake_Clock_Simulator() : Simulator();
    std::wstring direct = s.fake_clock ? Fake_Clock_Folder(driver, "direct") : Fresh_Folder(driver, "direct");
    std::wstring tapped = s.fake_clock ? Fake_Clock_Folder(Fake_Clock_Tap()) : Fresh_Folder(Tap());
    std::wstring config = tapped + L"plcsim.conf";
    Write(config, s.config);
    std::wstring tap_trace = tapped + L"tap-trace.txt", sim_trace = tapped + L"sim-trace.txt";

    Outcome plain = Host(direct, s.args, {{L"PLCSIM_CONFIG", config}});
    Outcome through = Host(tapped, s.args,
                           {{L"PLCSIM_CONFIG", config},
                            {L"PLCSIM_TRACE", sim_trace},
                            {L"PLCTAP_DRIVER", driver},
                            {L"PLCTAP_TRACE", tap_trace}});
    EXPECT_EQ(plain.exit, 0u) << plain.out;
    EXPECT_EQ(through.exit, plain.exit);
    EXPECT_EQ(through.out, plain.out);
    for (const std::string& text : s.host) {
        EXPECT_NE(plain.out.find(text), std::string::npos) << "missing from the transcript: " << text << "\n"
                                                           << plain.out;
    }

    std::string trace = Read(tap_trace);
    std::vector<std::string> lines = Lines(trace);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].find("# plctap " PLCTAP_VERSION " driver=\""), 0) << lines[0];
    EXPECT_NE(lines[0].find(" driver=\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" driver=\"" + Escaped(driver) + "\" driver_version=\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("tap_host.exe\" pid="), std::string::npos) << lines[0];
    EXPECT_EQ(Count(trace, "# plctap "), 1u) << "one header";
    EXPECT_FALSE(Exists(tap_trace + L".1"));

    // Every call the simulator saw, with its arguments, buffers and result.
    std::vector<std::string> tap_calls = Tap_Calls(trace);
    std::vector<std::string> sim_calls = Simulator_Calls(Read(sim_trace));
    EXPECT_FALSE(sim_calls.empty());
    EXPECT_EQ(tap_calls, sim_calls);

    size_t at = 0;
    for (const std::string& text : s.trace) {
        size_t found = trace.find(text, at);
        EXPECT_NE(found, std::string::npos) << "missing from the trace, in order: " << text << "\n" << trace;
        at = found == std::string::npos ? at : found + 1;
    }
}

// The last argument turns a row's name into the test's suffix, as in
// Tap/Scenarios.SameResultsThroughTheTapAndEveryCallTraced/plain, which lets a single row be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Tap, Scenarios, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// ---- failures ---------------------------------------------------------------

TEST(Failures, MissingRealDriver) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = dir + L"trace.txt";
    std::wstring missing = dir + L"nowhere\\X_UTW2.dll";
    Outcome run = Host(dir, plain_args, {{L"PLCTAP_DRIVER", missing}, {L"PLCTAP_TRACE", trace}});
    // The host must live through the missing driver: calls fail with result codes, and the process
    // still ends normally.
    EXPECT_EQ(run.exit, 0u);
    std::string text = Read(trace);
    Expect_No_Driver(run, text, Escaped(missing) + "\" cannot be loaded: ");
    // 126 is the Windows error ERROR_MOD_NOT_FOUND.
    EXPECT_NE(text.find("(error 126)"), std::string::npos) << text;
    // The header still names the driver that was asked for; the version is empty as there is no
    // file to read it from.
    EXPECT_NE(text.find("driver=\"" + Escaped(missing) + "\" driver_version=\"\""), std::string::npos) << text;
}

// The driver renamed to X_UTW2.real.dll beside the tap: missing, then there.
TEST(Failures, DefaultDriverBesideTheTap) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = dir + L"plctap-trace.txt";
    // With no environment and no plctap.conf written, both the driver's name and the trace's name
    // are the tap's defaults.
    Outcome missing = Host(dir, plain_args, {});
    Expect_No_Driver(missing, Read(trace), Escaped(dir) + "X_UTW2.real.dll\" cannot be loaded: ");

    ASSERT_TRUE(CopyFileW(Simulator().c_str(), (dir + L"X_UTW2.real.dll").c_str(), FALSE));
    // The second run shares the folder, so the first run's trace must go or its text could satisfy
    // the checks below.
    DeleteFileW(trace.c_str());
    std::wstring config = dir + L"plcsim.conf";
    Write(config, "36 06 => 66 06 00 2A\n");
    Outcome there = Host(dir, plain_args, {{L"PLCSIM_CONFIG", config}});
    EXPECT_NE(there.out.find("UNITI -> 0 answer 4 bytes: 66 06 00 2A"), std::string::npos) << there.out;
    // With a driver that loads, the tap prints nothing to the host's output.
    EXPECT_EQ(there.out.find("plctap"), std::string::npos) << there.out;
    std::string text = Read(trace);
    EXPECT_NE(text.find("driver=\"" + Escaped(dir) + "X_UTW2.real.dll\""), std::string::npos) << text;
    EXPECT_NE(text.find(fetch_answer), std::string::npos) << text;
}

TEST(Failures, RealDriverLacksAnOperation) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = dir + L"trace.txt";
    std::wstring lacking = Here() + L"lacking_driver.dll";
    Outcome run = Host(dir, plain_args, {{L"PLCTAP_DRIVER", lacking}, {L"PLCTAP_TRACE", trace}});
    std::string text = Read(trace);
    Expect_No_Driver(run, text, Escaped(lacking) + "\" lacks Drv_Send_Timed (ordinal 15): ");
    // 127 is the Windows error ERROR_PROC_NOT_FOUND: the library was loaded, but the operation was
    // not found in it.
    EXPECT_NE(text.find("(error 127)"), std::string::npos) << text;
    // Unlike the missing driver, this file exists, so its version is in the header although the
    // driver is turned down.
    EXPECT_NE(text.find("driver_version=\"2.3.0.1\""), std::string::npos) << text;
    // One missing operation rules out the whole driver: this text in the output would mean that an
    // operation it does have was called.
    EXPECT_EQ(run.out.find("lacking driver: called"), std::string::npos) << run.out;
}

TEST(Failures, TapPointedAtItself) {
    std::wstring dir = Fresh_Folder(Tap());
    // The same file under its own name, and under another spelling of it.
    for (const std::wstring& self : {dir + L"X_UTW2.dll", dir + L".\\x_utw2.DLL"}) {
        SCOPED_TRACE(Narrow(self));
        std::wstring trace = dir + L"trace.txt";
        // Both spellings use the same trace file, so it is removed to keep the second pass from
        // reading the first one's text.
        DeleteFileW(trace.c_str());
        Outcome run = Host(dir, plain_args, {{L"PLCTAP_DRIVER", self}, {L"PLCTAP_TRACE", trace}});
        EXPECT_EQ(run.exit, 0u);
        // The expected text begins at the closing quote of the path, so it holds for either
        // spelling.
        Expect_No_Driver(run, Read(trace), "\" is the tap itself; every operation fails");
    }
}

// Two taps whose configurations name each other: the call that comes back
// into the first one fails instead of going round for ever.
TEST(Failures, TwoTapsNamingEachOther) {
    std::wstring a = Fresh_Folder(Tap(), "a"), b = Fresh_Folder(Tap(), "b");
    // Both files say just trace.txt, which is taken relative to the tap's own folder, so each tap
    // writes its own trace.
    Write(a + L"plctap.conf", "driver " + Narrow(b) + "X_UTW2.dll\ntrace trace.txt\n");
    Write(b + L"plctap.conf", "driver " + Narrow(a) + "X_UTW2.dll\ntrace trace.txt\n");
    DeleteFileW((a + L"trace.txt").c_str());
    DeleteFileW((b + L"trace.txt").c_str());
    Outcome run = Host(a, plain_args, {});
    EXPECT_EQ(run.exit, 0u);
    EXPECT_NE(run.out.find("SetPLCTool -> -1"), std::string::npos) << run.out;
    EXPECT_EQ(Count(run.out, "plctap: real driver called the tap again"), 1u) << run.out;
    std::string first = Read(a + L"trace.txt"), second = Read(b + L"trace.txt");
    EXPECT_EQ(Count(first, "# plctap: real driver called the tap again"), 1u) << first;
    // The open goes from the host to a, on to b, and back into a, which refuses it with -1; b then
    // returns -1 and so does a. That makes two lines in a's trace, the inner and the outer call,
    // and one in b's.
    EXPECT_EQ(Count(first, "Drv_Open name=\"SIM\" mode=1 ports=16 -> -1 ("), 2u) << first;
    EXPECT_EQ(Count(second, "Drv_Open name=\"SIM\" mode=1 ports=16 -> -1 ("), 1u) << second;
}

TEST(Failures, UnwritableTraceChangesNoResult) {
    std::wstring direct = Fresh_Folder(Simulator(), "direct");
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring config = dir + L"plcsim.conf";
    Write(config, "drop 1\n36 06 => 66 06 00 2A\n");
    std::vector<std::string> args = {"HSL,0,254,0,0,0", "send=3606", "wait=100", "send=3606", "recv"};
    Outcome plain = Host(direct, args, {{L"PLCSIM_CONFIG", config}});
    // A folder that does not exist, and a folder where the file should be.
    for (const std::wstring& trace : {dir + L"no-such-folder\\trace.txt", dir}) {
        SCOPED_TRACE(Narrow(trace));
        Outcome run =
            Host(dir, args, {{L"PLCSIM_CONFIG", config}, {L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", trace}});
        EXPECT_EQ(Count(run.out, "plctap: cannot open the trace file"), 1u) << run.out;
        std::string out;
        for (const std::string& line : Lines(run.out)) {
            if (line.compare(0, 7, "plctap:") != 0) {
                out += line + "\n";
            }
        }
        EXPECT_EQ(out, plain.out);
    }
    EXPECT_NE(plain.out.find("resends 1"), std::string::npos) << plain.out;
}

// No trace named, and no file can be made beside the tap (a folder stands
// where it would go): the trace goes to the temporary folder, and the tap
// says where, once on stderr and after the trace's header.
TEST(Failures, TraceInTheTemporaryFolder) {
    std::wstring dir = Fresh_Folder(Tap());
    // A folder left by an earlier run would make CreateDirectoryW fail; when there is none, this
    // call fails and its result does not matter.
    RemoveDirectoryW((dir + L"plctap-trace.txt").c_str());
    ASSERT_TRUE(CreateDirectoryW((dir + L"plctap-trace.txt").c_str(), nullptr));
    wchar_t temp[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, temp);
    // The path from GetTempPathW ends in a backslash and n does not count the terminating zero, so
    // the name can be appended directly.
    std::wstring trace = std::wstring(temp, n) + L"plctap-trace.txt";
    // The temporary folder is shared and not fresh, so the file is removed before the run and
    // again once it has been read.
    DeleteFileW(trace.c_str());
    std::wstring config = dir + L"plcsim.conf";
    Write(config, "36 06 => 66 06 00 2A\n");
    Outcome run = Host(dir, plain_args, {{L"PLCSIM_CONFIG", config}, {L"PLCTAP_DRIVER", Simulator()}});
    std::string said = "the trace is \"" + Escaped(trace) + "\", in the temporary folder: \"" + Escaped(dir) +
                       "plctap-trace.txt\" beside the tap cannot be written: ";
    EXPECT_EQ(Count(run.out, "plctap: "), 1u) << run.out;
    EXPECT_NE(run.out.find("plctap: " + said), std::string::npos) << run.out;
    std::string text = Read(trace);
    DeleteFileW(trace.c_str());
    std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 2u) << text;
    // The 10 is the length of "# plctap: ", so this compares the whole note but not the system's
    // reason that follows it.
    EXPECT_EQ(lines[1].compare(0, said.size() + 10, "# plctap: " + said), 0) << text;
    EXPECT_NE(text.find("process=\"" + Escaped(dir) + "tap_host.exe\""), std::string::npos) << text;
    EXPECT_NE(text.find(fetch_answer), std::string::npos) << text;
}

// plctap.conf beside the tap, and the environment winning over it.
TEST(Failures, ConfigurationBesideTheTap) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring config = dir + L"plcsim.conf";
    Write(config, "36 06 => 66 06 00 2A\n");
    Write(dir + L"plctap.conf", "# the machine's driver\ndriver " + Narrow(Simulator()) +
                                    "\ntrace conf-trace.txt   # beside the tap\nlimit 1\nfrob nicate\n");
    Outcome run = Host(dir, plain_args, {{L"PLCSIM_CONFIG", config}});
    EXPECT_NE(run.out.find("UNITI -> 0 answer 4 bytes: 66 06 00 2A"), std::string::npos) << run.out;
    std::string text = Read(dir + L"conf-trace.txt");
    EXPECT_NE(text.find("driver=\"" + Escaped(Simulator()) + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("# plctap: plctap.conf line 5 not understood"), std::string::npos) << text;
    EXPECT_NE(text.find(fetch_answer), std::string::npos) << text;

    Write(dir + L"plctap.conf", "driver nowhere.dll\ntrace conf-trace.txt\n");
    std::wstring env_trace = dir + L"env-trace.txt";
    DeleteFileW((dir + L"conf-trace.txt").c_str());
    run = Host(dir, plain_args,
               {{L"PLCSIM_CONFIG", config}, {L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", env_trace}});
    EXPECT_NE(run.out.find("UNITI -> 0 answer 4 bytes: 66 06 00 2A"), std::string::npos) << run.out;
    EXPECT_FALSE(Exists(dir + L"conf-trace.txt"));
    EXPECT_NE(Read(env_trace).find(fetch_answer), std::string::npos);
}

// ---- the trace file ---------------------------------------------------------

// Each generation closed at the limit is kept (compressed when the tap's
// thread got to it), each with the header, and together with the file being
// written they hold every call in order.
TEST(Trace, RotatesAtTheLimitAndKeepsTheGenerations) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = dir + L"trace.txt";
    std::vector<std::string> args = {"SIM,0,254,0,0,0"};
    for (int i = 0; i < 40; ++i) {
        args.push_back("send=3606");
        args.push_back("recv");
    }
    // 0.004 MB: 4194 bytes.
    Outcome run =
        Host(dir, args, {{L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", trace}, {L"PLCTAP_LIMIT", L"0.004"}});
    EXPECT_EQ(run.exit, 0u) << run.out;
    EXPECT_EQ(run.out.find("plctap"), std::string::npos) << run.out;
    std::vector<std::string> texts;
    for (int k = 1; Exists(trace + L"." + std::to_wstring(k)) || Exists(trace + L"." + std::to_wstring(k) + L".gz");
         ++k) {
        texts.push_back(Read_Generation(trace + L"." + std::to_wstring(k)));
    }
    ASSERT_GE(texts.size(), 4u) << "about 26 KB of calls at 4 KB a file";
    texts.push_back(Read(trace));
    size_t sends = 0;
    for (const std::string& text : texts) {
        EXPECT_LE(text.size(), 4194u);
        EXPECT_EQ(text.compare(0, 9, "# plctap "), 0);
        EXPECT_EQ(Count(text, "# plctap "), 1u);
        for (const std::string& call : Tap_Calls(text)) {
            sends += call.compare(0, 9, "Drv_Send ") == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(sends, 40u);
    EXPECT_GT(texts[0].size(), 3000u) << "rotated only near the limit";
    EXPECT_NE(texts.back().find("Drv_Close -> 0 ("), std::string::npos);
}

// A host that ends while its port is still being polled: the run is
// written when the tap is unloaded.
TEST(Trace, PollsStillRunningAreWrittenAtExit) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = dir + L"trace.txt", config = dir + L"plcsim.conf";
    Write(config, "38 => none\n");
    // The step "exit" ends the process straight away, so the port is not freed and the link not
    // closed.
    Outcome run = Host(dir, {"HSL,0,254,0,0,0", "send=38", "wait=40", "exit"},
                       {{L"PLCSIM_CONFIG", config}, {L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", trace}});
    EXPECT_NE(run.out.find("UNITI_TIMEOUT -> 103"), std::string::npos) << run.out;
    std::vector<std::string> lines = Lines(Read(trace));
    ASSERT_GE(lines.size(), 2u);
    // Repeated polls with the same result share one line with a count after the x. The line cannot
    // be written while the run goes on, so finding it last shows that it was written at the end.
    EXPECT_NE(lines.back().find(" Drv_Poll port=1 -> 1 x"), std::string::npos) << lines.back();
    EXPECT_NE(lines[lines.size() - 2].find(" Drv_Send port=1 count=1 data=38 -> 0 ("), std::string::npos)
        << "the resend, then the polls of the second wait";
    // No close was traced, so it was not a later call that brought the poll line out.
    EXPECT_EQ(Read(trace).find("Drv_Close"), std::string::npos);
}

TEST(Trace, TwoThreadsOnTwoPortsWriteWholeLines) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = dir + L"trace.txt";
    const int n = 300;
    Outcome run = Host(dir, {"SIM,0,254,0,0,0", "threads=" + std::to_string(n)},
                       {{L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", trace}});
    EXPECT_NE(run.out.find("thread on port 1: 300 exchanges, 0 failed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("thread on port 2: 300 exchanges, 0 failed"), std::string::npos) << run.out;
    std::set<std::string> threads;
    std::vector<std::string> calls = Tap_Calls(Read(trace), &threads);
    EXPECT_GE(threads.size(), 2u);
    int sends[3] = {0, 0, 0}, fetched[3] = {0, 0, 0};
    const std::regex send("Drv_Send port=(\\d) count=3 data=0(\\d) [0-9A-F]{2} 36 -> 0");
    const std::regex fetch("Drv_Fetch port=(\\d) address=20 00 FE 00 00 00 -> 0 count=3 data=0(\\d) [0-9A-F]{2} 36");
    for (const std::string& call : calls) {
        std::smatch m;
        if (std::regex_match(call, m, send)) {
            EXPECT_EQ(m[1].str(), m[2].str()) << call;
            ++sends[std::stoi(m[1].str()) % 3];
        } else if (std::regex_match(call, m, fetch)) {
            EXPECT_EQ(m[1].str(), m[2].str()) << call;
            ++fetched[std::stoi(m[1].str()) % 3];
        }
    }
    EXPECT_EQ(sends[1], n);
    EXPECT_EQ(sends[2], n);
    EXPECT_EQ(fetched[1], n);
    EXPECT_EQ(fetched[2], n);
}

// The page's promise: a line is whole or absent whatever happens to the
// host, here killed while it exchanges as fast as it can.
TEST(Trace, KilledHostLeavesWholeLines) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = dir + L"trace.txt";
    Running host = Start_Host(dir, {"SIM,0,254,0,0,0", "exchanges=100000:D1"},
                              {{L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", trace}});
    // Waits until the host is well under way; 100000 exchanges are meant to outlast this, so that
    // the kill lands among them.
    ASSERT_TRUE(Wait_Until([&] { return Read(trace).size() > 50000; }));
    // TerminateProcess runs no exit code in the loaded DLLs, so the tap gets no chance to finish a
    // line or write anything it still holds.
    TerminateProcess(host.process, 9);
    Outcome run = Finish(host);
    // The 9 given to TerminateProcess; a host that had finished by itself would return 0.
    EXPECT_EQ(run.exit, 9u);
    std::string text = Read(trace);
    EXPECT_GT(Tap_Calls(text).size(), 100u);  // every line whole, the last one too
}

// ---- record at the machine, replay at the desk ----------------------------

// An HSL session recorded through the tap is replayed by a simulator that has
// nothing but `replay`: the host sees the same answers and result codes, and
// plctrace's summary of the recording counts what the session did.
TEST(Replay, SessionRecordedThroughTheTap) {
    std::wstring machine = Fresh_Folder(Tap());
    std::wstring desk = Fresh_Folder(Simulator(), "desk");
    std::wstring plc = machine + L"plcsim.conf", record = machine + L"record.txt";
    Write(plc, "drop 1\n36 06 => 66 06 00 2A\n37 => FF 01\n3B => 3B 01 delay 40\n38 => none\n");
    const std::vector<std::string> session = {"HSL,0,254,0,0,0", "send=3606", "wait=100", "send=37",  "wait=100",
                                              "send=3B",         "wait=300",  "long=20",  "wait=100", "timed=100:3C",
                                              "wait=100",        "send=38",   "wait=20"};
    Outcome recorded =
        Host(machine, session, {{L"PLCSIM_CONFIG", plc}, {L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", record}});
    for (const char* text :
         {"UNITI_TIMEOUT -> 0 answer 4 bytes: 66 06 00 2A", "UNITI_TIMEOUT -> 146 answer 2 bytes: FF 01",
          "UNITI_TIMEOUT -> 0 answer 2 bytes: 3B 01", "UNITOL 20 bytes -> 0", "UNITI_TIMEOUT -> 0 answer 1 bytes: 3C",
          "UNITI_TIMEOUT -> 103", "resends 2"}) {
        EXPECT_NE(recorded.out.find(text), std::string::npos) << "the session lacks: " << text << "\n"
                                                              << recorded.out;
    }

    std::wstring replay = desk + L"replay.conf", replayed_trace = desk + L"replay-trace.txt";
    Write(replay, "replay " + Narrow(record) + "\n");
    Outcome replayed = Host(desk, session, {{L"PLCSIM_CONFIG", replay}, {L"PLCSIM_TRACE", replayed_trace}});
    EXPECT_EQ(replayed.exit, recorded.exit);
    EXPECT_EQ(replayed.out, recorded.out);
    std::string sim = Read(replayed_trace);
    EXPECT_EQ(sim.find("configuration error"), std::string::npos) << sim;
    std::vector<std::string> sends;
    for (const std::string& call : Simulator_Calls(sim)) {
        if (call.compare(0, 8, "Drv_Send") == 0) {
            sends.push_back(call);
        }
    }
    EXPECT_EQ(sends.size(), 8u);
    EXPECT_EQ(Count(sim, "(replay of trace line "), sends.size()) << "every send answered from the recording\n"
                                                                  << sim;

    Outcome summary = Run_In(desk, Bin() + L"plctrace.exe", {"summary", Narrow(record)}, {});
    EXPECT_EQ(summary.exit, 0u) << summary.out;
    size_t port = summary.out.find("\nport 1\n");
    std::string overall = summary.out.substr(0, port == std::string::npos ? port : port + 1);
    // 36 06 lost once and resent, 37 answered FF, 3B late, the long and the
    // timed send echoed, 38 never answered (resent, two waits in vain).
    // The host's results first (plctrace summary leads with them).
    for (const char* text :
         {"trace:       tap, ", "damaged:     0\n", "  exchanges:   6 as the host saw them",
          "  timeouts:    1 (103 x1, 101 x0: no answer within the wait; 101: and the resend refused)\n"
          "  answers of an earlier request: 0 (the wrong answer: that of a request before the host's last)\n"
          "  resends:     2 attempted (HSL; the UNITObis(-1) counter), 0 of them refused (101), 2 sent\n",
          "  refused:     none\n", "  answered:    5 (0 x4, 146 x1)\n",
          "  sends:       Drv_Send 6, Drv_Send_Timed 1, Drv_Send_Long 1\n", "  refusals:    none\n",
          "  largest:     request 20 bytes, answer 20 bytes\n",
          "  requests:    6 distinct: 01 08 x1, 36 06 x1, 37 x1, 38 x1, 3B x1, 3C x1\n"}) {
        EXPECT_NE(overall.find(text), std::string::npos) << "the summary lacks: " << text << "\n" << summary.out;
    }
}

}  // namespace
