// The writer's file on Windows, each turn run by hand: replaced whole, the
// next replace's temporary file kept ready, and the last write (made at the
// process's end, with the other threads stopped wherever they were) opening
// no file at all.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "metrics/os.h"
#include "metrics/writer.h"

namespace {

const uint64_t kWall = 1800000000000ull;

std::string Folder(const char* name) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string folder =
        std::string(temp) + "plclink_metrics_win_" + std::to_string(GetCurrentProcessId()) + "_" + name;
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

std::string Read(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "";
    }
    std::string text(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(file, &text[0], static_cast<DWORD>(text.size()), &got, nullptr);
    CloseHandle(file);
    text.resize(got);
    return text;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

Metrics_Setup Setup_For(const std::string& folder) {
    Metrics_Setup setup = {};
    lstrcpynA(setup.folder, folder.c_str(), sizeof setup.folder);
    setup.period_s = 1;
    setup.writer = "tap";
    setup.version = "9.9.9";
    return setup;
}

const char ENDED[] = "# plclink: ended cleanly\n";

// The last write opens nothing: its temporary file was made and used by the
// write before it. After it no temporary file is left.
TEST(MetricsFile, TheLastWriteOpensNoFile) {
    std::string folder = Folder("last");
    ASSERT_TRUE(Metrics_Start_Manual(Setup_For(folder), 0, kWall));
    std::string file = Metrics_Path();
    Metrics_Turn(1000, kWall + 1000);
    EXPECT_EQ(Read(file).find(ENDED), std::string::npos);
    EXPECT_TRUE(Exists(file + ".tmp")) << "ready for the next write";
    uint32_t opened = Os_Files_Opened();
    Metrics_Stop_Manual(kWall + 1500);
    EXPECT_EQ(Os_Files_Opened(), opened);
    EXPECT_EQ(Read(file).rfind(ENDED, 0), 0u);
    EXPECT_FALSE(Exists(file + ".tmp"));
    DeleteFileA(file.c_str());
    RemoveDirectoryA(folder.c_str());
}

// A reader that holds the file without sharing its deletion (as the
// exporter reads): the old file stays whole, the next turn after it lets go
// catches up; a last write it blocks leaves the old file and nothing else.
TEST(MetricsFile, AHoldingReaderKeepsTheOldFileUntilItLetsGo) {
    std::string folder = Folder("held");
    ASSERT_TRUE(Metrics_Start_Manual(Setup_For(folder), 0, kWall));
    std::string file = Metrics_Path();
    std::string first = Read(file);
    HANDLE reader = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    Metrics_Turn(1000, kWall + 1000);
    Metrics_Turn(1250, kWall + 1250);
    EXPECT_EQ(Read(file), first);
    EXPECT_EQ(Metrics_Figures().writes_failed, 2u);
    CloseHandle(reader);
    Metrics_Turn(1500, kWall + 1500);
    std::string caught_up = Read(file);
    EXPECT_NE(caught_up, first);
    EXPECT_NE(caught_up.find("} 1800000001.500\n"), std::string::npos) << caught_up;

    reader = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    Metrics_Stop_Manual(kWall + 2000);
    CloseHandle(reader);
    EXPECT_EQ(Read(file), caught_up);
    EXPECT_FALSE(Exists(file + ".tmp"));
    DeleteFileA(file.c_str());
    RemoveDirectoryA(folder.c_str());
}

}  // namespace
