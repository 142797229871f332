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
        dir =
            fs::temp_directory_path() /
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
    for (const trace::FollowedLine& l : lines) {
        out.push_back(std::to_string(l.writer) + ":" + l.line);
    }
    return out;
}

typedef std::vector<std::string> Seen;

TEST(TraceFollow, WholeLinesAcrossRotationAndNewWriters) {
    Folder f;
    f.Append("t.txt", "h1\r\na1\r\npart");
    trace::TraceFollower follower(f.Path("t.txt"), trace::FOLLOW_FROM_START);
    // The unfinished "part" is held back and comes out joined to "ial" two polls later.
    EXPECT_EQ(Texts(follower.Poll()), (Seen{"1:h1", "1:a1"}));
    EXPECT_TRUE(follower.Poll().empty());
    f.Append("t.txt", "ial\r\na2\r\n");
    EXPECT_EQ(Texts(follower.Poll()), (Seen{"1:partial", "1:a2"}));

    // The tap rotates: the last lines of the old file, then the new one.
    f.Append("t.txt", "a3\r\n");
    fs::rename(f.Path("t.txt"), f.Path("t.txt.1"));
    f.Append("t.txt", "h1\r\na4\r\n");
    f.Append("t.2.txt", "h2\r\nb1\r\n");
    // a3 was written before the rename but not yet polled, so it must be read from the old file
    // under its new name, ahead of the new file's lines.
    EXPECT_EQ(Texts(follower.Poll()), (Seen{"1:a3", "1:h1", "1:a4", "2:h2", "2:b1"}));

    // Renamed away by an engineer, and started again by the tap.
    fs::rename(f.Path("t.txt"), f.Path("kept.txt"));
    EXPECT_TRUE(follower.Poll().empty());
    f.Append("t.txt", "h1\r\na5\r\n");
    f.Append("t.2.txt", "b2\r\n");
    // The new t.txt is read from its start, and nothing from kept.txt comes twice.
    EXPECT_EQ(Texts(follower.Poll()), (Seen{"1:h1", "1:a5", "2:b2"}));
}

std::vector<int> Numbers(const std::vector<trace::FollowedLine>& lines) {
    std::vector<int> out;
    for (const trace::FollowedLine& l : lines) {
        out.push_back(l.number);
    }
    return out;
}

TEST(TraceFollow, LineNumbersAreTheFilesOwn) {
    Folder f;
    f.Append("t.txt", "h1\na1\n");
    trace::TraceFollower follower(f.Path("t.txt"), trace::FOLLOW_FROM_START);
    EXPECT_EQ(Numbers(follower.Poll()), (std::vector<int>{1, 2}));
    f.Append("t.txt", "a2\n");
    fs::rename(f.Path("t.txt"), f.Path("t.txt.1"));
    f.Append("t.txt", "h1\n");
    f.Append("t.2.txt", "h2\nb1\nb2\n");
    EXPECT_EQ(Numbers(follower.Poll()), (std::vector<int>{3, 1, 1, 2, 3})) << "a new file counts from 1";
    // The temporary stream closes at the end of the statement. The file shrinks from 9 bytes to 2,
    // which tells the follower to start over.
    std::ofstream(f.Path("t.2.txt"), std::ios::trunc) << "c\n";
    EXPECT_EQ(Numbers(follower.Poll()), (std::vector<int>{1})) << "a file cut shorter counts again";

    f.Append("u.txt", "old\n");
    trace::TraceFollower from_end(f.Path("u.txt"), trace::FOLLOW_FROM_END);
    f.Append("u.txt", "new\n");
    // Nothing was polled in between, so the end must be taken when the follower is made, not at
    // the first Poll.
    EXPECT_EQ(Texts(from_end.Poll()), (Seen{"1:new"})) << "a file that ends with a whole line loses none";
    f.Append("u.txt", "next\n");
    EXPECT_EQ(Numbers(from_end.Poll()), (std::vector<int>{0})) << "joined at its end: not known";
}

TEST(TraceFollow, FromTheEndOnlyWhatComesLater) {
    Folder f;
    f.Append("t.txt", "old\r\nhalf");
    trace::TraceFollower follower(f.Path("t.txt"), trace::FOLLOW_FROM_END);
    EXPECT_TRUE(follower.Poll().empty());
    f.Append("t.txt", " line\r\nnew\r\n");
    // "half line" began before the follower joined, so its remainder is dropped and not shown as a
    // line.
    EXPECT_EQ(Texts(follower.Poll()), (Seen{"1:new"}));
    f.Append("t.2.txt", "b\n");  // a writer that appears later is read from its start
    EXPECT_EQ(Texts(follower.Poll()), (Seen{"2:b"}));
}

}  // namespace
