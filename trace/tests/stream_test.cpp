// The stream read in chunks by threads of their own: every line handed on
// once, in order and numbered as the whole text read at once has it, however
// the chunks' edges fall; lines too long for a trace held only in part; the
// thread count from the cores the process may use.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "lines.h"
#include "trace/chunks.h"
#include "trace/machine.h"
#include "trace/read.h"
#include "trace/trace_set.h"

namespace {

namespace fs = std::filesystem;
using trace_lines::Tap;

struct Folder {
    fs::path dir;
    Folder() {
        dir = fs::temp_directory_path() / ("plclink-stream-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    ~Folder() { fs::remove_all(dir); }
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // As the tap leaves a closed generation: gzip's.
    std::string Write_Gzip(const std::string& name, const std::string& text) {
        std::string path = (dir / name).string();
        gzFile out = gzopen(path.c_str(), "wb");
        EXPECT_NE(out, nullptr);
        if (!text.empty()) {
            EXPECT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
        }
        gzclose(out);
        return path;
    }
};

std::string File_Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a stream hands on, one line of text per line.
struct Lines : trace::TraceVisitor {
    std::vector<std::string> seen;
    void Call_Line(const trace::Call& c, const char* text, size_t n) override {
        seen.push_back(std::to_string(c.line) + " run " + std::to_string(c.run) + " " + std::string(text, n));
    }
    void Damaged_Line(int line, const std::string& why, const char*, size_t) override {
        seen.push_back(std::to_string(line) + " damaged" + (why.rfind("the last line", 0) == 0 ? " (last)" : ""));
    }
};

// The same figures from the text read at once.
std::vector<std::string> Expected(const std::string& text) {
    trace::Session whole = trace::Parse_Trace(text);
    std::vector<std::string> lines, out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        at = end + 1;
    }
    size_t d = 0, c = 0;
    for (int n = 1; n <= whole.lines; ++n) {
        if (d < whole.damaged.size() && whole.damaged[d].line == n) {
            out.push_back(std::to_string(n) + " damaged" +
                          (whole.damaged[d].why.rfind("the last line", 0) == 0 ? " (last)" : ""));
            ++d;
        } else if (c < whole.calls.size() && whole.calls[c].line == n) {
            out.push_back(std::to_string(n) + " run " + std::to_string(whole.calls[c].run) + " " + lines[n - 1]);
            ++c;
        }
    }
    return out;
}

std::string Header(int pid) {
    return "# plctap 1.0.0 driver=\"X_UTW2.real.dll\" driver_version=\"2.3.0.1\" process=\"host.exe\" pid=" +
           std::to_string(pid) + " started=\"2026-12-23 21:00:00.000\"\n";
}

std::string Send(double ms, int port, const char* data) {
    return Tap(ms, 7, "Drv_Send port=" + std::to_string(port) + " count=2 data=" + data + " -> 0 (5 us)");
}

std::string Without_Newline(std::string line) {
    line.pop_back();
    return line;
}

TEST(Stream, ChunkEdgesAnywhere) {
    std::string calls = Header(10) + Tap(1, 7, "Drv_Open name=\"HSL\" mode=1 ports=16 -> 0 (40 us)") +
                        Tap(2, 7, "Drv_Open_Port address=20 00 FE 00 00 00 -> 0 port=1 (9 us)") +
                        Send(3, 1, "36 06") + "\n\n" + "damaged\n" + Send(4, 1, "36 07");
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // the files, one piece each, read one after the other
    };
    const Case cases[] = {
        {"one file", {calls}},
        {"line ends of \\r\\n",
         {Header(10) + "x\r\n" + Without_Newline(Send(1, 1, "36 06")) + "\r\n" + Send(2, 1, "36 07")}},
        {"the last line without its newline", {calls + Without_Newline(Send(5, 1, "36 08"))}},
        {"the last line cut short", {calls + "2026-12-23 21:00:00.125 [  6.000 ms] thread=7 Drv_Send port=1 cou"}},
        {"a piece ending inside a line ends the line",
         {calls + Without_Newline(Send(5, 1, "36 08")), Header(20) + Send(1, 1, "36 09") + "garbage", "\n",
          Send(2, 1, "36 0A")}},
        {"empty pieces", {"", calls, "", Header(20) + Send(1, 2, "36 0B"), ""}},
        {"no newline at all", {"no newline at all"}},
    };
    // Plain files read by offset, compressed ones inflated in order, and both in one stream.
    enum Packing { kPlain, kCompressed, kEveryOther };
    Folder f;
    for (const Case& c : cases) {
        for (Packing packing : {kPlain, kCompressed, kEveryOther}) {
            std::vector<trace::TracePiece> pieces;
            std::string joined;
            for (size_t k = 0; k < c.pieces.size(); ++k) {
                trace::TracePiece p;
                std::string name = std::to_string(k) + ".trace";
                bool gz = packing == kCompressed || (packing == kEveryOther && k % 2 == 1);
                p.path = gz ? f.Write_Gzip(name + ".gz", c.pieces[k]) : f.Write(name, c.pieces[k]);
                pieces.push_back(p);
                if (!joined.empty() && joined.back() != '\n') {
                    joined += '\n';
                }
                joined += c.pieces[k];
            }
            std::vector<std::string> expected = Expected(joined);
            for (size_t chunk : {1, 2, 3, 7, 50, 0}) {
                for (unsigned threads : {1u, 2u, 5u}) {
                    Lines streamed;
                    trace::Session session;
                    std::string error;
                    trace::StreamOptions options;
                    options.threads = threads;
                    options.chunk_bytes = chunk;
                    ASSERT_TRUE(trace::Stream_Trace_Pieces(pieces, session, streamed, error, options)) << error;
                    SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk) + ", " +
                                 std::to_string(threads) + " threads, packing " + std::to_string(packing));
                    EXPECT_EQ(streamed.seen, expected);
                    trace::Session whole = trace::Parse_Trace(joined);
                    EXPECT_EQ(session.lines, whole.lines);
                    EXPECT_EQ(session.call_count, whole.call_count);
                    EXPECT_EQ(session.runs, whole.runs);
                    EXPECT_EQ(session.last_line_cut, whole.last_line_cut);
                }
            }
        }
    }
}

// A chunk's reader holds the whole lines that begin in it, wherever the
// last one ends: in what the first read took past the chunk, at its last
// byte, just past it, or further on.
TEST(Stream, ChunksHoldWholeLinesWhereverTheLastEnds) {
    std::string text;
    for (size_t n : {4094, 4095, 4096, 4097, 4098, 8193}) {
        text += std::string(n, 'x') + "\n" + Send(static_cast<double>(n), 1, "36 06");
    }
    text += "the last line, without its newline";
    Folder f;
    std::vector<trace::TracePiece> pieces(1);
    pieces[0].path = f.Write("long.trace", text);
    for (size_t chunk_bytes : {size_t(1), size_t(4096), size_t(4097), size_t(65536)}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk_bytes));
        trace::ChunkPlan plan;
        std::string error;
        ASSERT_TRUE(plan.Open(pieces, chunk_bytes, error)) << error;
        trace::ChunkReader reader;
        trace::ChunkText out;
        trace::Chunk chunk;
        std::string joined;
        while (plan.Next(chunk)) {
            ASSERT_TRUE(reader.Read(plan, chunk, out));
            std::string lines(out.text.data() + out.start, out.size - out.start);
            if (!lines.empty() && lines.back() != '\n') {
                EXPECT_TRUE(out.cut);
                EXPECT_EQ(out.size - out.start + joined.size(), text.size());
            }
            joined += lines;
        }
        EXPECT_EQ(joined, text);
    }
}

// A line longer than any trace line is one damaged line, and the reader
// holds only its start: the lines after it are read as ever.
TEST(Stream, LineTooLongIsDamagedAndNotHeld) {
    Folder f;
    std::string huge(trace::kLine_Limit + 300000, 'A');
    // Longer than what the reader keeps inflated of a compressed file.
    std::string longer(4 * trace::kLine_Limit, 'C');
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> seen;
        size_t long_bytes;
    };
    const Case cases[] = {
        {"in the middle",
         Send(1, 1, "36 06") + huge + "\n" + Send(2, 1, "36 07"),
         {"1 run 0 " + Without_Newline(Send(1, 1, "36 06")), "2 damaged",
          "3 run 0 " + Without_Newline(Send(2, 1, "36 07"))},
         huge.size()},
        {"at the end, cut short",
         Send(1, 1, "36 06") + huge,
         {"1 run 0 " + Without_Newline(Send(1, 1, "36 06")), "2 damaged (last)"},
         huge.size()},
        {"just under the limit", std::string(trace::kLine_Limit - 1, 'B') + "\n", {"1 damaged"}, 0},
        {"longer than the window",
         Send(1, 1, "36 06") + longer + "\n" + Send(2, 1, "36 07"),
         {"1 run 0 " + Without_Newline(Send(1, 1, "36 06")), "2 damaged",
          "3 run 0 " + Without_Newline(Send(2, 1, "36 07"))},
         longer.size()},
    };
    for (const Case& c : cases) {
        for (bool gz : {false, true}) {
            std::vector<trace::TracePiece> pieces(1);
            pieces[0].path = gz ? f.Write_Gzip("long.trace.gz", c.text) : f.Write("long.trace", c.text);
            for (unsigned threads : {1u, 3u}) {
                struct Why : Lines {
                    std::vector<std::string> whys;
                    size_t longest = 0;
                    void Damaged_Line(int line, const std::string& why, const char* text, size_t n) override {
                        Lines::Damaged_Line(line, why, text, n);
                        whys.push_back(why);
                        longest = std::max(longest, n);
                    }
                } streamed;
                trace::Session session;
                std::string error;
                ASSERT_TRUE(trace::Stream_Trace(pieces[0].path, session, streamed, error, threads)) << error;
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads" +
                             (gz ? ", compressed" : ""));
                EXPECT_EQ(streamed.seen, c.seen);
                EXPECT_LE(streamed.longest, trace::kLine_Limit);
                if (c.long_bytes != 0) {
                    ASSERT_EQ(streamed.whys.size(), 1u);
                    EXPECT_NE(streamed.whys[0].find("a line of " + std::to_string(c.long_bytes) + " bytes"),
                              std::string::npos)
                        << streamed.whys[0];
                }
            }
        }
    }
}

// Memory that runs out in the visitor comes out as what ran out where: the
// line reached and the memory held, not a guess at the cause.
TEST(Stream, OutOfMemorySaysWhereAndWhatWasHeld) {
    Folder f;
    std::string text = Header(10);
    for (int k = 1; k <= 500; ++k) {
        text += Send(k, 1, "36 06");
    }
    std::string path = f.Write("many.trace", text);
    struct Greedy : trace::TraceVisitor {
        void Call_Line(const trace::Call& c, const char*, size_t) override {
            if (c.line == 301) {
                throw std::bad_alloc();
            }
        }
    };
    for (unsigned threads : {1u, 3u}) {
        Greedy greedy;
        trace::Session session;
        std::string error, what;
        trace::StreamOptions options;
        options.threads = threads;
        options.chunk_bytes = 1000;
        try {
            trace::Stream_Trace_Pieces({{path, 0, UINT64_MAX}}, session, greedy, error, options);
        } catch (const trace::OutOfMemory& e) {
            what = e.what();
        }
        SCOPED_TRACE(std::to_string(threads) + " threads: " + what);
        EXPECT_NE(what.find("at line 301 ("), std::string::npos);
        EXPECT_NE(what.find("the process had reached "), std::string::npos);
        EXPECT_NE(what.find("the reader's own buffers"), std::string::npos);
        EXPECT_EQ(what.find("likely"), std::string::npos);
    }
}

// A large file's header lines are found by threads on parts of their own:
// one at each part's edge, just before it, just after it, or across it, is
// found once. Each process's run started before the one above it in the
// file, so a header missed would leave a run out of its place.
TEST(Stream, HeadersAtTheEdgesOfTheScannedParts) {
    Folder f;
    const size_t kSize = 9 << 20;  // large enough to be scanned in parts
    const size_t parts = trace::Stream_Threads();
    for (long delta : {0L, -1L, 1L, -60L}) {
        auto header = [&](size_t k) {
            char started[32], data[24];
            size_t minute = parts - k;
            snprintf(started, sizeof started, "%02zu:%02zu:00.000", 8 + minute / 60, minute % 60);
            snprintf(data, sizeof data, "36 %02zX", k);
            return "# plctap 1.0.0 driver=\"X_UTW2.real.dll\" driver_version=\"\" process=\"h.exe\" pid=" +
                   std::to_string(100 + k) + " started=\"2026-12-23 " + started + "\"\n" + Send(1, 1, data);
        };
        // Notes (lines of '#' that are no header) fill up to the next header's place.
        auto pad = [](std::string& text, size_t to) {
            size_t n = to - text.size();
            text += "# " + std::string(n - 3, 'x') + "\n";
        };
        std::string text = header(0);
        std::vector<std::string> expected;
        for (size_t k = 1; k < parts; ++k) {
            pad(text, static_cast<size_t>(static_cast<long>(kSize * k / parts) + delta));
            text += header(k);
        }
        pad(text, kSize);
        ASSERT_EQ(text.size(), kSize);
        for (size_t k = parts; k-- > 0;) {
            char data[24];
            snprintf(data, sizeof data, "%02zX", k);
            expected.push_back(data);
        }
        std::string path = f.Write("big.trace", text);
        struct Requests : trace::TraceVisitor {
            std::vector<std::string> seen;
            void Call_Line(const trace::Call& c, const char*, size_t) override {
                char data[16];
                snprintf(data, sizeof data, "%02X", c.data.size() > 1 ? c.data[1] : 0);
                seen.push_back(data);
            }
        } streamed;
        trace::Session session;
        std::string error;
        ASSERT_TRUE(trace::Stream_Trace_Set(path, session, streamed, error)) << error;
        SCOPED_TRACE(std::to_string(parts) + " parts, headers " + std::to_string(delta) + " from their edges");
        EXPECT_EQ(streamed.seen, expected);
        EXPECT_EQ(session.runs, static_cast<int>(parts));
    }
    // A header's words inside a line at a part's edge are no header.
    std::string text = Send(1, 1, "36 06");
    for (size_t k = 1; k < parts; ++k) {
        std::string note = "# note ";
        text += note + std::string(kSize * k / parts - text.size() - note.size(), 'x') + "# plctap 1.0.0 pid=9\n";
    }
    text += std::string(kSize - text.size() - 1, 'x') + "\n";
    std::string path = f.Write("big.trace", text);
    Lines streamed;
    trace::Session session;
    std::string error;
    ASSERT_TRUE(trace::Stream_Trace_Set(path, session, streamed, error)) << error;
    EXPECT_EQ(session.headers, 0);
    EXPECT_EQ(session.lines, static_cast<int>(parts) + 1);
}

TEST(Stream, ThreadsFromTheCoresTheProcessMayUse) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    unsigned cores = trace::Usable_Cores(), threads = trace::Stream_Threads();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(cores, 1u);
    EXPECT_EQ(threads, 1u);
    EXPECT_EQ(trace::Usable_Cores(), static_cast<unsigned>(CPU_COUNT(&before)));
    EXPECT_LE(trace::Stream_Threads(), 8u);
}

}  // namespace

namespace {

std::string Header_At(int pid, const char* started) {
    return "# plctap 1.0.0 driver=\"X_UTW2.real.dll\" driver_version=\"2.3.0.1\" process=\"host.exe\" pid=" +
           std::to_string(pid) + " started=\"2026-12-23 " + started + "\"\n";
}

// `n` sends of their own data, from `first` on.
std::string Sends(int first, int n) {
    std::string text;
    for (int k = first; k < first + n; ++k) {
        char data[16];
        snprintf(data, sizeof data, "%02X %02X", (k >> 8) & 0xff, k & 0xff);
        text += Send(k, 1, data);
    }
    return text;
}

// The pieces of a set streamed with a chunk size and a thread count.
Lines Stream_Set(const std::string& name, size_t chunk, unsigned threads, trace::Session& session) {
    std::vector<trace::TracePiece> pieces;
    std::string error;
    EXPECT_TRUE(trace::Trace_Set_Pieces(name, pieces, error)) << error;
    trace::StreamOptions options;
    options.threads = threads;
    options.chunk_bytes = chunk;
    Lines streamed;
    EXPECT_TRUE(trace::Stream_Trace_Pieces(pieces, session, streamed, error, options)) << error;
    return streamed;
}

}  // namespace

// A set whose closed generations are compressed reads as the same set
// uncompressed: runs in wall-clock order go from file to file and back
// into a compressed file at a run's header inside it.
TEST(Stream, CompressedGenerationsReadAsPlainOnes) {
    Folder f;
    fs::create_directories(f.dir / "plain");
    fs::create_directories(f.dir / "packed");
    struct File {
        const char* name;
        std::string text;
        bool closed;
    };
    // Writer 1: A (from 01) then C (from 05); writer 2: B (from 03) then D (from 07).
    const File files[] = {
        {"t.txt.1", Header_At(10, "12:00:01.000") + Sends(0, 40), true},
        {"t.txt.2", Header_At(10, "12:00:01.000") + Sends(40, 30) + Header_At(30, "12:00:05.000") + Sends(200, 30),
         true},
        {"t.txt", Header_At(30, "12:00:05.000") + Sends(230, 20), false},
        {"t.2.txt.1", Header_At(20, "12:00:03.000") + Sends(100, 50), true},
        {"t.2.txt", Header_At(20, "12:00:03.000") + Sends(150, 10) + Header_At(40, "12:00:07.000") + Sends(300, 5),
         false},
    };
    const int kSends = 40 + 30 + 30 + 20 + 50 + 10 + 5;
    for (const File& file : files) {
        f.Write("plain/" + std::string(file.name), file.text);
        if (file.closed) {
            f.Write_Gzip("packed/" + std::string(file.name) + ".gz", file.text);
        } else {
            f.Write("packed/" + std::string(file.name), file.text);
        }
    }
    trace::Session plain_session;
    Lines plain = Stream_Set((f.dir / "plain" / "t.txt").string(), 0, 1, plain_session);
    ASSERT_EQ(plain_session.call_count, kSends);
    ASSERT_EQ(plain_session.runs, 4);
    for (size_t chunk : {5, 64, 0}) {
        for (unsigned threads : {1u, 2u, 5u}) {
            SCOPED_TRACE("chunks of " + std::to_string(chunk) + ", " + std::to_string(threads) + " threads");
            trace::Session session;
            Lines packed = Stream_Set((f.dir / "packed" / "t.txt").string(), chunk, threads, session);
            EXPECT_EQ(packed.seen, plain.seen);
            EXPECT_EQ(session.call_count, kSends);
            EXPECT_EQ(session.lines, plain_session.lines);
            EXPECT_EQ(session.runs, 4);
            EXPECT_EQ(session.damaged_total, 0);
        }
    }
}

// A compressed generation cut short or damaged gives what it holds, then one
// damaged line that names the file and says so, and the files after it are
// read as ever; one that holds no text (an empty one) gives nothing.
TEST(Stream, CompressedGenerationCutShortSaysWhere) {
    Folder f;
    const std::string closed = Header_At(10, "12:00:01.000") + Sends(0, 300);
    const std::string current = Header_At(10, "12:00:01.000") + Sends(300, 3);
    std::string whole = File_Bytes(f.Write_Gzip("whole.gz", closed));
    struct Case {
        const char* name;
        std::string bytes;  // of t.txt.1.gz
        bool one_damaged;   // else inflated garbage may be damaged lines too
    };
    std::string flipped = whole;
    flipped[whole.size() / 2] = static_cast<char>(flipped[whole.size() / 2] ^ 0x55);
    const Case cases[] = {
        {"cut in the middle", whole.substr(0, whole.size() / 2), true},
        {"cut in its trailer", whole.substr(0, whole.size() - 3), true},
        {"only its gzip header", whole.substr(0, 10), true},
        {"a byte damaged", flipped, false},
    };
    for (const Case& c : cases) {
        std::string dir = std::string("case") + std::to_string(&c - cases);
        fs::create_directories(f.dir / dir);
        std::string gz = f.Write(dir + "/t.txt.1.gz", c.bytes);
        f.Write(dir + "/t.txt", current);
        for (size_t chunk : {7, 0}) {
            for (unsigned threads : {1u, 3u}) {
                SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk) + ", " +
                             std::to_string(threads) + " threads");
                struct Why : trace::TraceVisitor {
                    std::vector<std::string> calls;
                    std::vector<std::pair<int, std::string>> damaged;
                    int last_call = 0;
                    void Call_Line(const trace::Call& call, const char* text, size_t n) override {
                        calls.emplace_back(text, n);
                        last_call = call.line;
                    }
                    void Damaged_Line(int line, const std::string& why, const char*, size_t) override {
                        damaged.emplace_back(line, why);
                    }
                } seen;
                std::vector<trace::TracePiece> pieces;
                std::string error;
                ASSERT_TRUE(trace::Trace_Set_Pieces((f.dir / dir / "t.txt").string(), pieces, error)) << error;
                trace::StreamOptions options;
                options.threads = threads;
                options.chunk_bytes = chunk;
                trace::Session session;
                ASSERT_TRUE(trace::Stream_Trace_Pieces(pieces, session, seen, error, options)) << error;
                // The damage named once, at the end of what the file held.
                size_t named = 0;
                int named_at = 0;
                for (const auto& d : seen.damaged) {
                    if (d.second.rfind(gz + ": the compressed text ends here, ", 0) == 0 &&
                        d.second.find("cut short or damaged") != std::string::npos) {
                        ++named;
                        named_at = d.first;
                    }
                }
                EXPECT_EQ(named, 1u);
                if (c.one_damaged) {
                    EXPECT_EQ(seen.damaged.size(), 1u);
                    // What it held came first, each call whole, and the current file's after it.
                    ASSERT_GE(seen.calls.size(), 3u);
                    std::string expected = closed.substr(closed.find('\n') + 1);
                    for (size_t k = 0; k + 3 < seen.calls.size(); ++k) {
                        EXPECT_EQ(expected.compare(0, seen.calls[k].size() + 1, seen.calls[k] + "\n"), 0) << k;
                        expected.erase(0, seen.calls[k].size() + 1);
                    }
                    EXPECT_LE(seen.calls.size(), 303u);
                }
                std::string tail = Sends(300, 3);
                ASSERT_GE(seen.calls.size(), 3u);
                EXPECT_EQ(seen.calls.back() + "\n", tail.substr(tail.rfind('\n', tail.size() - 2) + 1));
                EXPECT_LT(named_at, seen.last_call);
            }
        }
    }
    // Empty ones: gzip's of no text, and a file of no bytes.
    fs::create_directories(f.dir / "empty");
    f.Write_Gzip("empty/t.txt.1.gz", "");
    f.Write("empty/t.txt.2.gz", "");
    f.Write("empty/t.txt", current);
    for (unsigned threads : {1u, 3u}) {
        trace::Session session;
        Lines seen = Stream_Set((f.dir / "empty" / "t.txt").string(), 0, threads, session);
        EXPECT_EQ(session.call_count, 3);
        EXPECT_EQ(session.damaged_total, 0);
    }
}
