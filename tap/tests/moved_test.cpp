// The trace deleted or renamed while the host runs (how an engineer starts
// a fresh trace without stopping the machine): within a second the tap
// starts a new file at the name, with the header and a note, and nothing
// after that is lost.
#include "harness.h"

namespace {

struct Move {
    const char* name;
    bool rename;  // else deleted
};

const Move moves[] = {{"deleted", false}, {"renamed", true}};

class Moved : public ::testing::TestWithParam<Move> {};

TEST_P(Moved, ANewFileStartsWithTheHeader) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = dir + L"trace.txt", kept = dir + L"kept.txt", gate = dir + L"gate",
                 config = dir + L"plcsim.conf";
    Write(config, "36 06 => 66 06 00 2A\n");
    Running host = Start_Host(
        dir, {"SIM,0,254,0,0,0", "send=3606", "recv", "gate=" + Narrow(gate), "sleep=1100", "send=3606", "recv"},
        {{L"PLCSIM_CONFIG", config}, {L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", trace}});
    ASSERT_TRUE(Wait_Until([&] { return Read(trace).find(fetch_answer) != std::string::npos; }));
    // Windows 10 takes a deleted file's name away at once; Wine keeps the
    // name until the tap lets go of the file, so the test takes it away first.
    ASSERT_TRUE(MoveFileW(trace.c_str(), kept.c_str())) << GetLastError();
    if (!GetParam().rename) {
        ASSERT_TRUE(DeleteFileW(kept.c_str())) << GetLastError();
    }
    Write(gate, "go");
    Outcome run = Finish(host);
    EXPECT_EQ(Count(run.out, "UNITI -> 0 answer 4 bytes: 66 06 00 2A"), 2u) << run.out;
    std::string text = Read(trace);
    std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0].compare(0, 9, "# plctap "), 0) << text;
    EXPECT_EQ(lines[1],
              "# plctap: the trace file was deleted or renamed while the host ran; this file goes on from it");
    EXPECT_EQ(Count(text, fetch_answer), 1u) << text;
    EXPECT_NE(text.find("Drv_Close -> 0 ("), std::string::npos) << text;
    Tap_Calls(text);
    if (GetParam().rename) {
        std::string old = Read(kept);
        EXPECT_EQ(Count(old, fetch_answer), 1u) << old;
        EXPECT_EQ(old.find("Drv_Close"), std::string::npos) << old;
    }
}

INSTANTIATE_TEST_SUITE_P(Tap, Moved, ::testing::ValuesIn(moves),
                         [](const ::testing::TestParamInfo<Move>& info) { return std::string(info.param.name); });

// The trace's folder goes away (a network share lost, a folder removed)
// and comes back: tracing stops, is tried again each second, and goes on
// in the folder once it is there again, after a note of the time off.
TEST(Moved, FolderGoneAndBack) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring folder = dir + L"traces", trace = folder + L"\\trace.txt", gate = dir + L"gate",
                 back = dir + L"back";
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    for (BOOL more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find, &found)) {
        DeleteFileW((folder + L"\\" + found.cFileName).c_str());  // a run before this one's
    }
    if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    // The tap looks for its file once a second: the host waits past that.
    Running host = Start_Host(dir,
                              {"SIM,0,254,0,0,0", "exchanges=10:F1", "gate=" + Narrow(gate), "sleep=1100",
                               "exchanges=20:F2", "gate=" + Narrow(back), "sleep=1500", "exchanges=10:F3"},
                              {{L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", trace}});
    ASSERT_TRUE(Wait_Until([&] { return Read(trace).find("data=F1 09") != std::string::npos; }));
    // (Wine keeps a deleted file's name while it is open: moved out of the folder first.)
    ASSERT_TRUE(MoveFileW(trace.c_str(), (dir + L"kept.txt").c_str())) << GetLastError();
    // The tap's own thread looks into the folder each second, holding it open meanwhile.
    bool removed = Wait_Until([&] { return RemoveDirectoryW(folder.c_str()) != 0; }, 5000);
    Write(gate, "go");
    ASSERT_TRUE(removed) << GetLastError();
    EXPECT_TRUE(Wait_Until([&] {
        return Read(host.out_file).find("cannot reopen the trace file") != std::string::npos;
    })) << Read(host.out_file);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    Write(back, "go");
    Outcome run = Finish(host);
    EXPECT_NE(run.out.find("exchanges 20 of F2: 0 failed"), std::string::npos) << run.out;
    std::string text = Read(trace);
    // Each of F2's exchanges is five driver calls, none of them traced.
    EXPECT_NE(text.find(" s, 100 calls unrecorded (folder gone)\r\n"), std::string::npos) << run.out << text;
    EXPECT_EQ(Count(text, "Drv_Send port=1 count=4 data=F3 "), 10u) << text;
    EXPECT_EQ(Count(text, "data=F2 "), 0u) << text;
}

}  // namespace
