// Following a trace set as the tap writes it: whole lines only, across a
// rotation and a file renamed away and started again, and a writer that
// appears later.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "trace/trace_follow.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path dir;
    Folder() {
        dir = fs::temp_directory_path() /
              ("plclink-trace-follow-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "-" + std::to_string(static_cast<long long>(::getpid())));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Folder() { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    void Append(const std::string& name, const std::string& text) const {
        std::ofstream out(Path(name), std::ios::binary | std::ios::app);
        out << text;
    }
};

std::vector<std::string> Texts(const std::vector<trace::FollowedLine>& lines) {
    std::vector<std::string> out;
    for (const trace::FollowedLine& l : lines) out.push_back(std::to_string(l.writer) + ":" + l.line);
    return out;
}

typedef std::vector<std::string> Seen;

TEST(TraceFollow, WholeLinesAcrossRotationAndNewWriters) {
    Folder f;
    f.Append("t.txt", "h1\r\na1\r\npart");
    trace::TraceFollower follower(f.Path("t.txt"), trace::FOLLOW_FROM_START);
    EXPECT_EQ(Texts(follower.Poll()), (Seen{"1:h1", "1:a1"}));
    EXPECT_TRUE(follower.Poll().empty());
    f.Append("t.txt", "ial\r\na2\r\n");
    EXPECT_EQ(Texts(follower.Poll()), (Seen{"1:partial", "1:a2"}));

    // The tap rotates: the last lines of the old file, then the new one.
    f.Append("t.txt", "a3\r\n");
    fs::rename(f.Path("t.txt"), f.Path("t.txt.1"));
    f.Append("t.txt", "h1\r\na4\r\n");
    f.Append("t.2.txt", "h2\r\nb1\r\n");
    EXPECT_EQ(Texts(follower.Poll()), (Seen{"1:a3", "1:h1", "1:a4", "2:h2", "2:b1"}));

    // Renamed away by an engineer, and started again by the tap.
    fs::rename(f.Path("t.txt"), f.Path("kept.txt"));
    EXPECT_TRUE(follower.Poll().empty());
    f.Append("t.txt", "h1\r\na5\r\n");
    f.Append("t.2.txt", "b2\r\n");
    EXPECT_EQ(Texts(follower.Poll()), (Seen{"1:h1", "1:a5", "2:b2"}));
}

TEST(TraceFollow, FromTheEndOnlyWhatComesLater) {
    Folder f;
    f.Append("t.txt", "old\r\nhalf");
    trace::TraceFollower follower(f.Path("t.txt"), trace::FOLLOW_FROM_END);
    EXPECT_TRUE(follower.Poll().empty());
    f.Append("t.txt", " line\r\nnew\r\n");
    EXPECT_EQ(Texts(follower.Poll()), (Seen{"1:new"}));
    f.Append("t.2.txt", "b\n");  // a writer that appears later is read from its start
    EXPECT_EQ(Texts(follower.Poll()), (Seen{"2:b"}));
}

}  // namespace
