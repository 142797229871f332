// The trace set: its names, the files found for a name, and the files
// joined into one session's text, runs in wall-clock order.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>
#include <zlib.h>

#include "trace/generations.h"
#include "trace/outcome.h"
#include "trace/read.h"
#include "trace/trace_set.h"
#include "trace/trace_set_names.h"

namespace {

namespace fs = std::filesystem;

// Covers a trace set from its file names to its contents. The name tests call
// Trace_Set_Writer_Name through Name, which turns a result of 0 into a readable text; the others
// write small files into a Folder and read them by the base name. Reading is checked in three
// forms that must agree: joined text with a way back to file and line, a parsed session, and a
// stream of lines to a visitor. Runs are ordered by the start time in their headers, so the times
// given to Header decide the expected order.
std::string Name(const std::string& base, unsigned writer, size_t room = 256) {
    std::vector<char> out(room);
    size_t n = Trace_Set_Writer_Name(base.c_str(), base.size(), writer, out.data(), room);
    // Takes the returned length, which doesn't count the terminating NUL, though the room asked
    // for must include it.
    return n == 0 ? std::string("(does not fit)") : std::string(out.data(), n);
}

TEST(TraceSetNames, WriterNumberBeforeTheExtension) {
    struct Case {
        const char* base;
        unsigned writer;
        const char* name;
    };
    const Case cases[] = {
        {"plctap-trace.txt", 1, "plctap-trace.txt"},
        {"plctap-trace.txt", 2, "plctap-trace.2.txt"},
        {"C:\\HMI\\plctap-trace.txt", 16, "C:\\HMI\\plctap-trace.16.txt"},
        {"C:\\a.b\\trace", 3, "C:\\a.b\\trace.3"},  // a dot of a folder is no extension
        {"/var/log/a.b/trace", 2, "/var/log/a.b/trace.2"},
        {"/x/.hidden", 2, "/x/.hidden.2"},  // nor is a leading dot
        {"t.tar.gz", 2, "t.tar.2.gz"},
        {"", 2, ".2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Name(c.base, c.writer), c.name) << c.base << " writer " << c.writer;
    }
    EXPECT_EQ(Name("trace.txt", 2, 12), "trace.2.txt");  // 11 and the NUL
    EXPECT_EQ(Name("trace.txt", 2, 11), "(does not fit)");
    wchar_t wide[32];
    ASSERT_EQ(Trace_Set_Writer_Name(L"a.txt", 5, 12, wide, 32), 8u);
    EXPECT_EQ(std::wstring(wide), L"a.12.txt");
}

// A folder of its own, emptied, for each test.
struct Folder {
    fs::path dir;
    Folder() {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id make the folder unique, so tests run at the same time don't
        // delete each other's files.
        dir = fs::temp_directory_path() / ("plclink-trace-set-" + std::string(info->name()) + "-" +
                                           std::to_string(static_cast<long long>(::getpid())));
        // Clears what an earlier run with the same name may have left, since a stray file would
        // join the set.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Folder() { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    void Write(const std::string& name, const std::string& text) const {
        // Replaces the file if it exists, and leaves \r\n untouched because of binary mode.
        std::ofstream out(Path(name), std::ios::binary);
        out << text;
    }
};

std::string Header(int pid, const char* started) {
    return std::string(
               "# plctap 1.0.0 driver=\"C:\\\\X_UTW2.real.dll\" driver_version=\"\" process=\"C:\\\\h.exe\" pid=") +
           std::to_string(pid) + " started=\"2026-12-23 " + started + "\"\r\n";
}

TEST(TraceSet, FilesOfEachWriterRotatedFirst) {
    Folder f;
    for (const char* name :
         {"trace.txt", "trace.txt.1", "trace.3.txt", "trace.3.txt.1", "trace.4.txt.1", "other.txt"}) {
        f.Write(name, "x\n");
    }
    std::vector<std::string> paths;
    for (const trace::TraceSetFile& file : trace::Trace_Set_Files(f.Path("trace.txt"))) {
        paths.push_back(fs::path(file.path).filename().string() + " " + std::to_string(file.writer) +
                        (file.rotated ? " rotated" : ""));
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"trace.txt.1 1 rotated", "trace.txt 1", "trace.3.txt.1 3 rotated",
                                               "trace.3.txt 3", "trace.4.txt.1 4 rotated"}));
    // One writer's name gives that writer's files; a rotated file itself alone.
    EXPECT_EQ(trace::Trace_Set_Files(f.Path("trace.3.txt")).size(), 2u);
    std::vector<trace::TraceSetFile> alone = trace::Trace_Set_Files(f.Path("trace.txt.1"));
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].path, f.Path("trace.txt.1"));
    EXPECT_TRUE(trace::Trace_Set_Files(f.Path("none.txt")).empty());
}

void Write_Gzip(const std::string& path, const std::string& text) {
    gzFile out = gzopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    gzclose(out);
}

// A writer's generations in the order they were closed (by number, not by
// name: 10 after 2), compressed ones read as plain ones, a generation being
// compressed now read once, and what is no generation left out.
TEST(TraceSet, GenerationsInOrderCompressedOnesRead) {
    Folder f;
    Write_Gzip(f.Path("t.txt.1.gz"), Header(10, "12:00:01.000") + "a1\r\n");
    f.Write("t.txt.2", Header(10, "12:00:01.000") + "a2\r\n");
    Write_Gzip(f.Path("t.txt.2.gz"), Header(10, "12:00:01.000") + "a2\r\n");
    Write_Gzip(f.Path("t.txt.10.gz"), Header(10, "12:00:01.000") + "a3\r\n");
    f.Write("t.txt.11.gz.4242.tmp", "half");
    f.Write("t.txt.x", "not a generation\n");
    f.Write("t.txt", Header(10, "12:00:01.000") + "a4\r\n");
    // A copy of a generation cut short: what it holds is read, the cut line named.
    std::string whole = Header(20, "12:00:09.000") + "b1\r\nb2 and more\r\n";
    Write_Gzip(f.Path("t.2.txt.1.gz"), whole);
    std::string bytes;
    {
        std::ifstream in(f.Path("t.2.txt.1.gz"), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    f.Write("t.2.txt.1.gz", bytes.substr(0, bytes.size() - 12));
    trace::TraceSetText set;
    std::string error;
    ASSERT_TRUE(trace::Read_Trace_Set(f.Path("t.txt"), set, error)) << error;
    std::string calls;
    std::istringstream lines(set.text);
    for (std::string line; std::getline(lines, line);) {
        calls += line[0] == '#' ? "" : line.substr(0, 2) + " ";
    }
    EXPECT_EQ(calls.substr(0, 12), "a1 a2 a3 a4 ") << set.text;
    EXPECT_NE(set.text.find("b1\r\n"), std::string::npos) << set.text;
    // A generation named alone is read alone, inflated.
    trace::TraceSetText alone;
    ASSERT_TRUE(trace::Read_Trace_Set(f.Path("t.txt.10.gz"), alone, error)) << error;
    EXPECT_EQ(alone.text, Header(10, "12:00:01.000").substr(0, Header(10, "12:00:01.000").size() - 1) + "\na3\r\n");
}

// The tap's marks of time it did not trace: its notes in the writers' files
// and the set's file of untraced processes; other notes are not marks.
TEST(TraceSet, GapsNoted) {
    Folder f;
    const std::string off =
        "tracing was off from 2026-12-23 12:00:02.000 for 3.25 s, 17 calls unrecorded (disk full)";
    const std::string ran =
        "process \"C:\\\\h.exe\" pid=40 ran untraced from 2026-12-23 12:00:00.000 to "
        "2026-12-23 12:00:09.000, 50 calls unrecorded: every name of the set taken";
    Write_Gzip(f.Path("t.txt.1.gz"), Header(10, "12:00:01.000") + "# plctap: " + off + "\r\n");
    f.Write("t.txt", Header(10, "12:00:01.000") + "# plctap: the trace file was deleted or renamed\r\n");
    f.Write("t.untraced.txt", "# plctap: " + ran + "\r\n");
    EXPECT_EQ(trace::Trace_Set_Gaps(f.Path("t.txt")), (std::vector<std::string>{off, ran}));
}

// A file larger than the reader's buffer: notes on either side of its
// boundaries, one split by it, one after a line longer than the buffer,
// and the last with no line end; a note's words inside a call line are none.
TEST(TraceSet, GapsNotedAcrossALargeFile) {
    Folder f;
    auto off = [](int k) { return "tracing was off from 2026-12-23 12:00:0" + std::to_string(k) + ".000 for 1 s"; };
    const std::string call = "2026-12-23 12:00:01.000 [     1.000 ms] thread=1 Drv_Check port=1 -> 0 (3 us)\r\n";
    std::string text = Header(10, "12:00:01.000");
    std::vector<std::string> expected;
    for (int k = 0; k < 7; ++k) {
        // About 0.7 MiB between notes: each 1 MiB read ends somewhere new.
        for (size_t bytes = 0; bytes < 700 * 1024; bytes += call.size()) {
            text += call;
        }
        if (k == 4) {
            text += std::string(3 << 20, 'x') + " # plctap: " + off(9) + "\n";
        }
        text += "# plctap: " + off(k) + (k == 6 ? "" : "\r\n");
        expected.push_back(off(k));
    }
    f.Write("t.txt", text);
    EXPECT_EQ(trace::Trace_Set_Gaps(f.Path("t.txt")), expected);
}

// Three processes: 10 from 12:00:01 (rotated once), 20 from 12:00:03 in the
// second file, 30 from 12:00:05 appending to the first file after 10 ended.
TEST(TraceSet, RunsJoinedInWallClockOrder) {
    Folder f;
    f.Write("t.txt.1", Header(10, "12:00:01.000") + "a1\r\na2\r\n");
    f.Write("t.txt", Header(10, "12:00:01.000") + "a3\r\n" + Header(30, "12:00:05.000") + "c1\r\n");
    f.Write("t.2.txt", Header(20, "12:00:03.000") + "b1\r\nb2\r\n");
    trace::TraceSetText set;
    std::string error;
    ASSERT_TRUE(trace::Read_Trace_Set(f.Path("t.txt"), set, error)) << error;
    EXPECT_EQ(set.text, Header(10, "12:00:01.000") + "a1\r\na2\r\n" + Header(10, "12:00:01.000") + "a3\r\n" +
                            Header(20, "12:00:03.000") + "b1\r\nb2\r\n" + Header(30, "12:00:05.000") + "c1\r\n");
    struct Where {
        int line;
        const char* file;
        int file_line;
    };
    for (const Where& w : std::vector<Where>{{1, "t.txt.1", 1},
                                             {3, "t.txt.1", 3},
                                             {4, "t.txt", 1},
                                             {5, "t.txt", 2},
                                             {6, "t.2.txt", 1},
                                             {8, "t.2.txt", 3},
                                             {9, "t.txt", 3},
                                             {10, "t.txt", 4}}) {
        trace::TraceSetPlace place = trace::Trace_Set_Place(set, w.line);
        EXPECT_EQ(place.path, f.Path(w.file)) << "line " << w.line;
        EXPECT_EQ(place.line, w.file_line) << "line " << w.line;
    }
    EXPECT_TRUE(trace::Trace_Set_Place(set, 11).path.empty());
}

// A single file, the simulator's or the tap's, reads as it stands.
TEST(TraceSet, OneFileAsItStands) {
    Folder f;
    std::string text = "[     0 ms] plcsim: loaded; driver X_UTW2\n[     1 ms] Drv_Close -> 0\nno end";
    f.Write("sim.txt", text);
    trace::TraceSetText set;
    std::string error;
    ASSERT_TRUE(trace::Read_Trace_Set(f.Path("sim.txt"), set, error)) << error;
    // The one change allowed is a newline after an unfinished last line.
    EXPECT_EQ(set.text, text + "\n");
    EXPECT_EQ(trace::Trace_Set_Place(set, 3).line, 3);
    // set still holds the text read before; the call must report the missing file by its result
    // and by error.
    EXPECT_FALSE(trace::Read_Trace_Set(f.Path("none.txt"), set, error));
    EXPECT_NE(error.find("none.txt: cannot read the file"), std::string::npos) << error;
}

// Two processes' files read as one session: each process a run of its own,
// every exchange of both.
TEST(TraceSet, ReadAsOneSession) {
    Folder f;
    auto exchange = [](const char* at, const char* data) {
        std::string stamp = std::string("2026-12-23 ") + at;
        return stamp + " [     0.500 ms] thread=7 Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 1 (2 us)\r\n" +
               stamp + " [     0.700 ms] thread=7 Drv_Check port=1 -> 0 (1 us)\r\n" + stamp +
               " [     1.000 ms] thread=7 Drv_Send port=1 count=2 data=" + data + " -> 0 (5 us)\r\n" + stamp +
               " [     1.500 ms] thread=7 Drv_Poll port=1 -> 0 (1 us)\r\n" + stamp +
               " [     2.000 ms] thread=7 Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=2 data=" + data +
               " (4 us)\r\n";
    };
    f.Write("t.txt",
            Header(10, "12:00:01.000") + exchange("12:00:01.001", "36 06") + exchange("12:00:01.002", "36 07"));
    f.Write("t.2.txt", Header(20, "12:00:00.500") + exchange("12:00:00.501", "37 01"));
    trace::Session session;
    std::string error;
    ASSERT_TRUE(trace::Read_Trace_Set_Session(f.Path("t.txt"), session, error)) << error;
    EXPECT_TRUE(session.damaged.empty());
    EXPECT_EQ(session.runs, 2);
    std::vector<trace::HostOutcome> got = trace::Host_Outcomes(session);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].run, 0) << "the process that started first";
    for (const trace::Call& c : session.calls) {
        if (c.line == got[0].send_line) {
            EXPECT_EQ(trace::Hex(c.data), "37 01");
        }
    }
    EXPECT_GT(got[0].send_line, 0);
    EXPECT_EQ(got[2].run, 1);
    EXPECT_EQ(got[2].receive_result, 0);
}

// The set streamed, nothing held: the same lines, numbered the same, as the
// joined text (plctrace's summary and report read it so).
TEST(TraceSet, StreamedAsTheJoinedText) {
    Folder f;
    auto call = [](int ms, const char* data) {
        char text[200];
        snprintf(text, sizeof text,
                 "2026-12-23 12:00:01.000 [%10.3f ms] thread=7 Drv_Send port=1 count=1 data=%s -> 0 (5 us)", ms / 1.0,
                 data);
        return std::string(text);
    };
    f.Write("t.txt.1", Header(10, "12:00:01.000") + call(1, "01") + "\r\n" + call(2, "02") + "\r\n");
    f.Write("t.txt", Header(10, "12:00:01.000") + call(3, "03") + "\r\n" + Header(30, "12:00:05.000") +
                         call(1, "31") + "\r\ngarbage\r\n" + call(2, "32"));  // the last line without its newline
    f.Write("t.2.txt", Header(20, "12:00:03.000") + call(1, "21") + "\r\n" + call(2, "22"));
    struct Lines : trace::TraceVisitor {
        std::vector<std::string> seen;
        void Call_Line(const trace::Call& c, const char* text, size_t n) override {
            seen.push_back(std::to_string(c.line) + " run " + std::to_string(c.run) + " " + std::string(text, n));
        }
        void Damaged_Line(int line, const std::string& why, const char*, size_t) override {
            seen.push_back(std::to_string(line) + " damaged " + why);
        }
    };
    trace::TraceSetText set;
    std::string error;
    ASSERT_TRUE(trace::Read_Trace_Set(f.Path("t.txt"), set, error)) << error;
    trace::Session joined = trace::Parse_Trace(set.text);
    std::vector<std::string> expected;
    for (const trace::Call& c : joined.calls) {
        std::string line = set.text.substr(0, 0);
        std::istringstream in(set.text);
        for (int k = 0; k < c.line; ++k) {
            std::getline(in, line);
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        expected.push_back(std::to_string(c.line) + " run " + std::to_string(c.run) + " " + line);
    }
    for (unsigned threads : {1u, 3u}) {
        Lines streamed;
        trace::Session session;
        ASSERT_TRUE(trace::Stream_Trace_Set(f.Path("t.txt"), session, streamed, error, threads)) << error;
        std::vector<std::string> calls;
        for (const std::string& l : streamed.seen) {
            if (l.find(" damaged ") == std::string::npos) {
                calls.push_back(l);
            }
        }
        EXPECT_EQ(calls, expected) << threads << " threads";
        EXPECT_EQ(session.runs, 3);
        EXPECT_EQ(session.lines, joined.lines);
        ASSERT_EQ(session.damaged.size(), 1u);
        EXPECT_EQ(session.damaged[0].line, joined.damaged[0].line);
    }
}

}  // namespace
