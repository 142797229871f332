// The tap on volumes a machine can have (mounted by volumes.sh): a disk
// that fills up, and a program folder that cannot be written.
#include <regex>

#include "harness.h"

namespace {

std::wstring Volume(const wchar_t* name) { return Here() + L"volumes\\" + name + L"\\"; }

// The disk fills up under the trace: the host's results do not change, the
// tap says "disk full" once, and the trace ends with a whole line.
TEST(Volume, DiskFull) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = Volume(L"small") + L"trace.txt";
    DeleteFileW(trace.c_str());
    Outcome run = Host(dir, {"SIM,0,254,0,0,0", "exchanges=400:B1"},
                       {{L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", trace}});
    std::string text = Read(trace);
    DeleteFileW(trace.c_str());
    EXPECT_EQ(run.exit, 0u) << run.out;
    EXPECT_NE(run.out.find("exchanges 400 of B1: 0 failed"), std::string::npos) << run.out;
    EXPECT_EQ(Count(run.out, "plctap: the disk is full: cannot write the trace file \"" + Escaped(trace) + "\": "),
              1u)
        << run.out;
    EXPECT_NE(run.out.find("(error 112); tracing stops, calls go on"), std::string::npos) << run.out;
    EXPECT_GT(text.size(), 16000u) << "the trace filled the volume";
    EXPECT_LE(text.size(), 32768u);
    EXPECT_FALSE(Tap_Calls(text).empty());  // every line whole, the last one ending the file
}

// The disk fills up, then room is made (a file deleted): within a second or
// so the trace goes on after a note of the time off and the calls
// unrecorded, and every exchange after it is traced.
TEST(Volume, DiskFullClearedComesBack) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = Volume(L"refill") + L"trace.txt", filler = Volume(L"refill") + L"filler";
    std::wstring gate = dir + L"gate";
    DeleteFileW(trace.c_str());
    Write(filler, std::string(12000, 'f'));
    Running host = Start_Host(dir, {"SIM,0,254,0,0,0", "exchanges=400:B1", "gate=" + Narrow(gate), "exchanges=20:B2"},
                              {{L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", trace}});
    EXPECT_TRUE(
        Wait_Until([&] { return Read(host.out_file).find("plctap: the disk is full") != std::string::npos; }));
    DeleteFileW(filler.c_str());
    EXPECT_TRUE(
        Wait_Until([&] { return Read(host.out_file).find("plctap: tracing was off from ") != std::string::npos; }));
    Write(gate, "go");
    Outcome run = Finish(host);
    std::string text = Read(trace);
    DeleteFileW(trace.c_str());
    EXPECT_NE(run.out.find("exchanges 400 of B1: 0 failed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("exchanges 20 of B2: 0 failed"), std::string::npos) << run.out;
    EXPECT_EQ(Count(run.out, "plctap: the disk is full"), 1u) << "said once, not at every try\n" << run.out;
    std::regex note(
        "\r\n# plctap: tracing was off from [-0-9: .]+ for \\d+\\.\\d\\d s, (\\d+) calls unrecorded "
        "\\(disk full\\)\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, note)) << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    EXPECT_GT(std::stoul(m[1].str()), 0u);
    size_t b2 = 0;
    for (const std::string& call : Tap_Calls(text)) {
        b2 += call.rfind("Drv_Send port=1 count=4 data=B2 ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(b2, 20u);
}

// The tap's folder is read-only: the trace goes to the temporary folder, and
// the tap says where on stderr and at the top of the trace.
TEST(Volume, ReadOnlyFolder) {
    std::wstring dir = Volume(L"readonly");
    std::wstring temp = Fresh_Folder(Simulator(), "temp");
    DeleteFileW((temp + L"plctap-trace.txt").c_str());
    Outcome run = Run_In(dir, dir + L"tap_host.exe", plain_args, {{L"TMP", temp}, {L"TEMP", temp}});
    std::string said = "plctap: the trace is \"" + Escaped(temp) + "plctap-trace.txt\", in the temporary folder: \"" +
                       Escaped(dir) + "plctap-trace.txt\" beside the tap cannot be written: ";
    EXPECT_EQ(Count(run.out, said), 1u) << run.out;
    EXPECT_NE(run.out.find("Get_Port -> 0 port=1"), std::string::npos) << run.out;
    std::vector<std::string> lines = Lines(Read(temp + L"plctap-trace.txt"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].compare(0, 9, "# plctap "), 0) << lines[0];
    std::string note = "# plctap: " + said.substr(8);
    EXPECT_EQ(lines[1].compare(0, note.size(), note), 0) << lines[1];
}

}  // namespace
