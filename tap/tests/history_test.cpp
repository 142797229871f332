// The trace's history: closed generations compressed by the tap's own
// thread and the whole set kept within its budget, oldest first.
#include "harness.h"

namespace {

uint64_t Size_Of(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The files of the folder whose names begin with `prefix`.
std::vector<std::wstring> Files_Of(const std::wstring& dir, const std::wstring& prefix) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + prefix + L"*").c_str(), &found);
    for (BOOL more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find, &found)) {
        names.push_back(found.cFileName);
    }
    if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
    }
    return names;
}

// A set over its budget: the oldest generations go, the newest are kept
// compressed, a generation a killed process left plain is compressed, and
// what a dead process left half compressed is removed.
TEST(History, SetKeptWithinItsBudget) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = dir + L"trace.txt";
    // Left by processes that ended: writer 2's plain generation, and a compression cut short.
    std::string left = "# plctap 1.0.0 driver=\"x\" pid=1 started=\"2027-01-01 00:00:00.000\"\r\n";
    Write(dir + L"trace.2.txt.1", left);
    Write(dir + L"trace.txt.1.gz.4000000000.tmp", "half");
    Outcome run = Host(dir, {"SIM,0,254,0,0,0", "exchanges=400:A1", "sleep=2500"},
                       {{L"PLCTAP_DRIVER", Simulator()},
                        {L"PLCTAP_TRACE", trace},
                        {L"PLCTAP_LIMIT", L"0.004"},
                        {L"PLCTAP_BUDGET", L"0.02"}});
    EXPECT_NE(run.out.find("exchanges 400 of A1: 0 failed"), std::string::npos) << run.out;
    uint64_t total = 0;
    std::vector<std::wstring> names = Files_Of(dir, L"trace.");
    std::string listing;
    for (const std::wstring& name : names) {
        total += Size_Of(dir + name);
        listing += Narrow(name) + " " + std::to_string(Size_Of(dir + name)) + "\n";
    }
    EXPECT_LE(total, 20971u) << listing;
    EXPECT_FALSE(Exists(dir + L"trace.txt.1.gz.4000000000.tmp")) << listing;
    EXPECT_FALSE(Exists(dir + L"trace.2.txt.1")) << listing;
    // About 100 KB of calls at 4 KB a file: the newest generations are there, compressed, the oldest gone.
    EXPECT_FALSE(Exists(dir + L"trace.txt.1.gz")) << listing;
    int newest = 0;
    for (int k = 1; k < 200; ++k) {
        newest = Exists(dir + L"trace.txt." + std::to_wstring(k) + L".gz") ? k : newest;
        EXPECT_FALSE(Exists(dir + L"trace.txt." + std::to_wstring(k))) << "left uncompressed: " << k << "\n"
                                                                       << listing;
    }
    ASSERT_GT(newest, 10) << listing;
    std::string last = Read_Generation(trace + L"." + std::to_wstring(newest));
    EXPECT_EQ(last.compare(0, 9, "# plctap "), 0);
    EXPECT_FALSE(Tap_Calls(last).empty());
    EXPECT_NE(Read(trace).find("Drv_Close -> 0 ("), std::string::npos);
}

}  // namespace
