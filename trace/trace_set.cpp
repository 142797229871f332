#include "trace/trace_set.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "trace/generations.h"
#include "trace/line.h"
#include "trace/read.h"
#include "trace/trace_set_names.h"

namespace trace {

namespace {

const char kHeaderStart[] = "# plctap ";

bool Readable(const std::string& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return in.good();
}

bool Ends_With(const std::string& s, const char* end) {
    size_t n = std::char_traits<char>::length(end);
    return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

// A run's marks from its header line: when its process started, its pid.
void Header_Marks(const std::string& line, std::string& started, std::string& pid) {
    TapHeader h;
    size_t n = line.size() > 0 && line.back() == '\r' ? line.size() - 1 : line.size();
    Parse_Header(line.data(), n, h);
    started = h.started;
    pid = std::to_string(h.pid);
}

// One process's lines of one writer: from a header to the next header of
// another process (or of the host started again).
struct Run {
    std::string started;  // the header's, "" before any header
    std::string pid;
    unsigned writer = 0;
    size_t order = 0;  // in the writer's files
    std::vector<TraceSetPart> parts;
    std::string text;
};

void Add_Line(Run& run, const std::string& path, int number, const std::string& line) {
    if (run.parts.empty() || run.parts.back().path != path ||
        run.parts.back().first_line + run.parts.back().lines != number) {
        TraceSetPart part;
        part.path = path;
        part.first_line = number;
        run.parts.push_back(part);
    }
    ++run.parts.back().lines;
    run.text += line;
    run.text += '\n';
}

}  // namespace

std::vector<TraceSetFile> Trace_Set_Files(const std::string& name) {
    std::vector<TraceSetFile> files;
    // A generation is read alone: its own set's names would be NAME.1.2...
    unsigned number = 0;
    bool compressed = false;
    size_t dot = name.rfind(
        '.', name.size() > 3 && Ends_With(name, TRACE_SET_COMPRESSED_SUFFIX) ? name.size() - 4 : std::string::npos);
    bool rotated_given = dot != std::string::npos &&
                         Trace_Set_Generation_Of(name.c_str() + dot, name.size() - dot, &number, &compressed);
    if (rotated_given && compressed) {
        if (Readable(name)) {
            return {{name, 1, true}};
        }
        return {};
    }
    for (unsigned writer = 1; writer <= (rotated_given ? 1u : TRACE_SET_WRITERS_MAX); ++writer) {
        std::vector<char> path(name.size() + 16);
        if (Trace_Set_Writer_Name(name.c_str(), name.size(), writer, path.data(), path.size()) == 0) {
            break;
        }
        std::string current(path.data());
        // Its closed generations first, oldest first; a compressed one read as it is.
        for (const Generation& g : rotated_given ? std::vector<Generation>() : Trace_Generations(current)) {
            if (Readable(g.path)) {
                files.push_back({g.path, writer, true});
            }
        }
        if (Readable(current)) {
            files.push_back({current, writer, rotated_given});
        }
    }
    return files;
}

bool Read_Trace_Set(const std::string& name, TraceSetText& set, std::string& error) {
    set = TraceSetText();
    set.files = Trace_Set_Files(name);
    if (set.files.empty()) {
        error = name + ": cannot read the file";
        return false;
    }
    std::vector<Run> runs;
    for (const TraceSetFile& file : set.files) {
        GenerationLines in;
        if (!in.Open(file.path)) {
            error = file.path + ": cannot read the file";
            return false;
        }
        std::string line;
        int number = 0;
        // The runs of this writer so far: a rotated file's last run goes on
        // in the current file after the header written again.
        bool same_writer = !runs.empty() && runs.back().writer == file.writer;
        while (in.Next(line)) {
            ++number;
            bool header = Line_Shape(line.data(), line.size()) == LineKind::Header;
            if (header || runs.empty() || !same_writer) {
                std::string started, pid;
                if (header) {
                    Header_Marks(line, started, pid);
                }
                bool goes_on = same_writer && !runs.empty() &&
                               (!header || (runs.back().pid == pid && runs.back().started == started));
                if (!goes_on) {
                    Run run;
                    run.started = started;
                    run.pid = pid;
                    run.writer = file.writer;
                    run.order = runs.size();
                    runs.push_back(run);
                }
                same_writer = true;
            }
            Add_Line(runs.back(), file.path, number, line);
        }
    }
    // Wall-clock order of the runs' starts; a run without a header (a
    // simulator's trace) keeps its place before them.
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.started < b.started; });
    int at = 1;
    for (const Run& run : runs) {
        set.text += run.text;
        for (TraceSetPart part : run.parts) {
            part.at_line = at;
            at += part.lines;
            set.parts.push_back(part);
        }
    }
    return true;
}

TraceSetPlace Trace_Set_Place(const TraceSetText& set, int line) {
    TraceSetPlace place;
    for (const TraceSetPart& part : set.parts) {
        if (line >= part.at_line && line < part.at_line + part.lines) {
            place.path = part.path;
            place.line = part.first_line + (line - part.at_line);
        }
    }
    return place;
}

namespace {

// The offsets in [from, to) of `path` where a header line begins, found by
// their '#' alone (a call line holds none before a note).
bool Scan_Headers(const std::string& path, uint64_t from, uint64_t to, std::vector<uint64_t>& at) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) {
        return false;
    }
    const size_t n_start = sizeof kHeaderStart - 1, kBlock = 1 << 17;
    std::vector<char> block(kBlock + n_start + 1);
    for (uint64_t pos = from; pos < to; pos += kBlock) {
        // With the byte before the block (a header begins a line) and the
        // start of a header cut by its end.
        uint64_t first = pos > 0 ? pos - 1 : 0, end = std::min<uint64_t>(to, pos + kBlock);
        in.clear();
        in.seekg(static_cast<std::streamoff>(first));
        in.read(block.data(), static_cast<std::streamsize>(end + n_start - first));
        if (in.bad()) {
            return false;
        }
        size_t got = static_cast<size_t>(in.gcount());
        size_t stop = static_cast<size_t>(std::min<uint64_t>(got, end - first));
        for (size_t i = static_cast<size_t>(pos - first); i < stop;) {
            const char* hash = static_cast<const char*>(memchr(block.data() + i, '#', stop - i));
            if (hash == nullptr) {
                break;
            }
            size_t k = static_cast<size_t>(hash - block.data());
            if ((k == 0 || block[k - 1] == '\n') && got - k >= n_start && memcmp(hash, kHeaderStart, n_start) == 0) {
                at.push_back(first + k);
            }
            i = k + 1;
        }
    }
    return true;
}

// Where the set's header lines stand in a file; a large file is scanned by
// as many threads as the stream after it uses, each on a part of its own.
std::vector<uint64_t> Header_Offsets(const std::string& path, bool& ok) {
    std::ifstream probe(path.c_str(), std::ios::binary | std::ios::ate);
    ok = static_cast<bool>(probe);
    if (!ok) {
        return {};
    }
    uint64_t size = static_cast<uint64_t>(probe.tellg());
    const uint64_t kAlone = 8 << 20;
    size_t parts = size < kAlone ? 1 : Stream_Threads();
    std::vector<std::vector<uint64_t>> found(parts);
    std::vector<char> part_ok(parts, 0);
    auto scan = [&](size_t k) {
        part_ok[k] = Scan_Headers(path, size * k / parts, size * (k + 1) / parts, found[k]) ? 1 : 0;
    };
    std::vector<std::thread> threads;
    for (size_t k = 1; k < parts; ++k) {
        threads.emplace_back(scan, k);
    }
    scan(0);
    for (std::thread& t : threads) {
        t.join();
    }
    std::vector<uint64_t> at;
    for (size_t k = 0; k < parts; ++k) {
        ok = ok && part_ok[k] != 0;
        at.insert(at.end(), found[k].begin(), found[k].end());
    }
    return at;
}

// The same of a compressed file, inflated once from end to end: the header
// lines too (it cannot be read at an offset), and the size of its text.
bool Compressed_Headers(const std::string& path, std::vector<uint64_t>& at, std::vector<std::string>& lines,
                        uint64_t& size) {
    GenerationLines in;
    if (!in.Open(path)) {
        return false;
    }
    const size_t n_start = sizeof kHeaderStart - 1;
    uint64_t offset = 0;
    for (std::string line; in.Next(line);) {
        uint64_t next = offset + line.size() + 1;
        if (line.compare(0, n_start, kHeaderStart) == 0) {
            at.push_back(offset);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(line);
        }
        offset = next;
    }
    size = in.Text().At();
    return !in.Text().Failed();
}

// The header line at `offset` of `path`.
std::string Line_At(const std::string& path, uint64_t offset) {
    std::ifstream in(path.c_str(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

}  // namespace

bool Trace_Set_Pieces(const std::string& name, std::vector<TracePiece>& pieces, std::string& error) {
    pieces.clear();
    std::vector<TraceSetFile> files = Trace_Set_Files(name);
    if (files.empty()) {
        error = name + ": cannot read the file";
        return false;
    }
    // The runs as Read_Trace_Set makes them, as pieces of the files.
    struct PieceRun {
        std::string started, pid;
        unsigned writer = 0;
        std::vector<TracePiece> pieces;
    };
    std::vector<PieceRun> runs;
    // The compressed files scanned first, a thread a file: each is inflated from end to end.
    struct Scanned {
        bool compressed = false, ok = true;
        std::vector<uint64_t> headers;
        std::vector<std::string> lines;
        uint64_t size = UINT64_MAX;
    };
    std::vector<Scanned> scanned(files.size());
    std::vector<size_t> packed;
    for (size_t i = 0; i < files.size(); ++i) {
        scanned[i].compressed = Is_Compressed(files[i].path);
        if (scanned[i].compressed) {
            packed.push_back(i);
        }
    }
    std::atomic<size_t> next_packed{0};
    auto scan_packed = [&] {
        for (size_t k; (k = next_packed++) < packed.size();) {
            Scanned& s = scanned[packed[k]];
            s.ok = Compressed_Headers(files[packed[k]].path, s.headers, s.lines, s.size);
        }
    };
    std::vector<std::thread> scanners;
    for (size_t t = 1; t < std::min<size_t>(Stream_Threads(), packed.size()); ++t) {
        scanners.emplace_back(scan_packed);
    }
    scan_packed();
    for (std::thread& t : scanners) {
        t.join();
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const TraceSetFile& file = files[i];
        bool ok = scanned[i].ok;
        bool compressed = scanned[i].compressed;
        std::vector<uint64_t> headers = std::move(scanned[i].headers);
        const std::vector<std::string>& header_lines = scanned[i].lines;
        uint64_t size = scanned[i].size;
        if (!compressed) {
            headers = Header_Offsets(file.path, ok);
        }
        if (!ok) {
            error = file.path + ": cannot read the file";
            return false;
        }
        bool same_writer = !runs.empty() && runs.back().writer == file.writer;
        uint64_t from = 0;
        auto close_piece = [&](uint64_t to) {
            if (to > from && !runs.empty()) {
                runs.back().pieces.push_back({file.path, from, to});
            }
            from = to;
        };
        // A file's first line starts a run unless it goes on its writer's
        // last (the rotated file's); each header may start another.
        std::vector<uint64_t> points;
        if (runs.empty() || !same_writer) {
            points.push_back(0);
        }
        for (uint64_t h : headers) {
            if (points.empty() || points.back() != h) {
                points.push_back(h);
            }
        }
        for (uint64_t point : points) {
            close_piece(point);
            auto found = std::find(headers.begin(), headers.end(), point);
            bool header = found != headers.end();
            std::string line;
            if (header) {
                line = compressed ? header_lines[static_cast<size_t>(found - headers.begin())]
                                  : Line_At(file.path, point);
            }
            std::string started, pid;
            if (header) {
                Header_Marks(line, started, pid);
            }
            bool goes_on = same_writer && !runs.empty() &&
                           (!header || (runs.back().pid == pid && runs.back().started == started));
            if (!goes_on) {
                PieceRun run;
                run.started = started;
                run.pid = pid;
                run.writer = file.writer;
                runs.push_back(run);
            }
            same_writer = true;
        }
        TracePiece rest;
        rest.path = file.path;
        rest.begin = from;
        rest.end = size;
        if (!runs.empty()) {
            runs.back().pieces.push_back(rest);
        }
    }
    // Wall-clock order of the runs' starts; a run without a header (a
    // simulator's trace) keeps its place before them.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const PieceRun& a, const PieceRun& b) { return a.started < b.started; });
    for (const PieceRun& run : runs) {
        pieces.insert(pieces.end(), run.pieces.begin(), run.pieces.end());
    }
    return true;
}

bool Stream_Trace_Set(const std::string& name, Session& session, TraceVisitor& visitor, std::string& error,
                      unsigned threads) {
    std::vector<TracePiece> pieces;
    if (!Trace_Set_Pieces(name, pieces, error)) {
        return false;
    }
    return Stream_Trace_Pieces(pieces, session, visitor, error, threads);
}

bool Read_Trace_Set_Session(const std::string& name, Session& session, std::string& error) {
    TraceSetText set;
    if (!Read_Trace_Set(name, set, error)) {
        return false;
    }
    session = Parse_Trace(set.text);
    return true;
}

}  // namespace trace
