#include "trace/read.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/decimal.h"
#include "common/hex.h"
#include "trace/chunks.h"
#include "trace/grammar.h"
#include "trace/line.h"
#include "trace/line_parser.h"
#include "trace/machine.h"

namespace trace {

const char* Source_Name(Source source) {
    switch (source) {
        case Source::Tap:
            return "tap";
        case Source::Simulator:
            return "simulator";
        case Source::Unknown:
            break;
    }
    return "unknown";
}

std::string Hex(const std::vector<uint8_t>& bytes) { return plclink_tools::Hex_Text(bytes.data(), bytes.size()); }

namespace {

using namespace line_parse;

// Where the reader's bytes come from, in order.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to n bytes; 0 at the end.
    virtual size_t Read(char* out, size_t n) = 0;
    virtual bool Failed() const = 0;
};

class IstreamSource : public ByteSource {
public:
    explicit IstreamSource(std::istream& in) : in_(in) {}
    size_t Read(char* out, size_t n) override {
        in_.read(out, static_cast<std::streamsize>(n));
        return static_cast<size_t>(in_.gcount());
    }
    bool Failed() const override { return in_.bad(); }

private:
    std::istream& in_;
};

// The builder of one Session: parses lines and hands the calls on to the
// exchanges, or to a visitor.
struct Reader {
    explicit Reader(Session& s) : session(s) {}

    Session& session;
    int run = 0;
    bool run_started = false;
    long long last_pid = -1;
    Parser parser;
    std::string& why = parser.why;  // why the current line is damaged
    bool keep_calls = true;
    std::map<int, Call> running;      // the last progress mark of each port's open run
    TraceVisitor* visitor = nullptr;  // a stream: each line handed on, no calls kept

    // Runs whose progress was marked end with the next line of their port
    // (the tap writes a run out before any other call on the port, and every
    // run before Drv_Close); those still open when a run ends never closed.
    void Settle_Runs(const Call& c) {
        if (c.driver_op == DriverOp::Close) {
            running.clear();
        } else {
            running.erase(c.driver_op == DriverOp::Open_Port ? c.opened_port : c.port);
        }
    }

    void Keep_Unfinished_Runs() {
        for (auto& entry : running) {
            session.unfinished_runs.push_back(entry.second);
        }
        running.clear();
    }

    void New_Run() {
        Keep_Unfinished_Runs();
        if (run_started) {
            ++run;
        }
        run_started = true;
    }

    // --- lines -----------------------------------------------------------

    TapHeader New_Header(View text) {
        TapHeader h;
        Parse_Header(text.p, text.n, h);
        if (session.headers == 0) {
            session.tap_version = h.version;
            session.driver = h.driver;
            session.driver_version = h.driver_version;
            session.process = h.process;
            session.started = h.started;
            session.pid = h.pid;
        } else if (h.pid != last_pid) {
            New_Run();  // another process's file
        }
        last_pid = h.pid;
        ++session.headers;
        if (session.source == Source::Unknown) {
            session.source = Source::Tap;
        }
        return h;
    }

    void Other(TraceVisitor::Other kind, View text) {
        if (visitor != nullptr) {
            visitor->Other_Line(number, kind, text.p, text.n);
        }
    }

    // What the line does to the session, in file order.
    void Apply(LineKind kind, View text, Call& c) {
        switch (kind) {
            case LineKind::Blank:
            case LineKind::Damaged:
                return;
            case LineKind::Note:
                Other(TraceVisitor::Other::Note, text);
                return;
            case LineKind::Header: {
                TapHeader h = New_Header(text);
                if (visitor != nullptr) {
                    visitor->Header(h, run);
                }
                Other(TraceVisitor::Other::Header, text);
                return;
            }
            case LineKind::Sim_Loaded:
                New_Run();
                // fall through
            case LineKind::Sim_Note:
                if (session.source == Source::Unknown) {
                    session.source = Source::Simulator;
                }
                Other(kind == LineKind::Sim_Loaded ? TraceVisitor::Other::Run_Start : TraceVisitor::Other::Note,
                      text);
                return;
            case LineKind::Call:
                break;
        }
        if (session.source == Source::Unknown) {
            session.source = c.wall.empty() ? Source::Simulator : Source::Tap;
        }
        run_started = true;
        c.run = run;
        if (c.progress) {
            ++session.progress_marks;
            running[c.port] = c;
            Other(TraceVisitor::Other::Progress, text);
            return;
        }
        if (!running.empty()) {
            Settle_Runs(c);
        }
        ++session.call_count;
        if (visitor != nullptr) {
            visitor->Call_Line(c, text.p, text.n);
        } else if (keep_calls) {
            session.calls.push_back(std::move(c));
        }
    }

    void Damage(View text, bool last_cut) {
        if (last_cut) {
            why = "the last line, cut short: the file ends inside it (" + why + ")";
            session.last_line_cut = number;
        }
        ++session.damaged_total;
        if (visitor != nullptr) {
            visitor->Damaged_Line(number, why, text.p, text.n);
        }
        if (visitor == nullptr || session.damaged.size() < kDamaged_Kept) {
            session.damaged.push_back({number, why});
        }
    }

    Call call;  // the line's call, its buffers kept from line to line
    int number = 0;

    // One line without its newline; `last_cut`: the file ends inside it.
    void Line(View raw, bool last_cut) {
        ++number;
        if (raw.n > 0 && raw[raw.n - 1] == '\r') {
            --raw.n;
        }
        why.clear();
        LineKind kind = parser.Parse(raw, number, call);
        if (kind == LineKind::Damaged) {
            Damage(raw, last_cut);
        } else {
            Apply(kind, raw, call);
        }
    }

    // The lines of `text` up to its last newline; what follows it is left
    // for more text, or (`end`) is the last line, cut short.
    size_t Lines(const char* text, size_t n, bool end) {
        size_t at = 0;
        while (at < n) {
            const char* newline = static_cast<const char*>(memchr(text + at, '\n', n - at));
            if (newline == nullptr) {
                break;
            }
            size_t len = static_cast<size_t>(newline - (text + at));
            Line(View(text + at, len), false);
            at += len + 1;
        }
        if (end && at < n) {
            Line(View(text + at, n - at), true);
            at = n;
        }
        return at;
    }

    void Finish() {
        session.lines = number;
        Keep_Unfinished_Runs();
        session.runs = run_started ? run + 1 : 0;
    }

    // A chunk's lines, read and parsed apart from the applying; the calls
    // and their buffers are kept from one use of the block to the next.
    struct ParsedLine {
        LineKind kind = LineKind::Blank;
        size_t at = 0, length = 0;
        bool cut = false;
        std::string why;
    };
    struct Block {
        ChunkText chunk;
        bool parsed = false;
        bool failed = false;         // a read error
        bool out_of_memory = false;  // in its reading or parse
        std::vector<ParsedLine> lines;
        std::vector<Call> calls;
        size_t count = 0;

        size_t Held() const {
            return chunk.text.capacity() + lines.capacity() * sizeof(ParsedLine) + calls.capacity() * sizeof(Call);
        }
    };

    static void Parse_Block(Parser& parser, Block& b) {
        b.count = 0;
        const ChunkText& t = b.chunk;
        size_t at = t.start;
        while (at < t.size) {
            const char* newline = static_cast<const char*>(memchr(t.text.data() + at, '\n', t.size - at));
            size_t length = newline != nullptr ? static_cast<size_t>(newline - (t.text.data() + at)) : t.size - at;
            if (b.count == b.lines.size()) {
                b.lines.emplace_back();
                b.calls.emplace_back();
            }
            ParsedLine& line = b.lines[b.count];
            View raw(t.text.data() + at, length);
            if (raw.n > 0 && raw[raw.n - 1] == '\r') {
                --raw.n;
            }
            line.at = at;
            line.length = raw.n;
            line.cut = newline == nullptr && t.cut;
            if (at == t.long_at) {
                line.kind = LineKind::Damaged;
                line.why = "a line of " + std::to_string(t.long_bytes) + " bytes, longer than any trace line";
            } else {
                parser.why.clear();
                line.kind = parser.Parse(raw, 0, b.calls[b.count]);
                if (line.kind == LineKind::Damaged) {
                    line.why = parser.why;
                }
            }
            ++b.count;
            at += length + 1;
        }
        if (!t.damage.empty()) {
            // A compressed file's text ends early: a line it cut is named so,
            // else the end itself is a damaged line of no text.
            bool cut_line = t.size > t.start && t.text[t.size - 1] != '\n';
            if (!cut_line) {
                if (b.count == b.lines.size()) {
                    b.lines.emplace_back();
                    b.calls.emplace_back();
                }
                b.lines[b.count].at = t.size;
                b.lines[b.count].length = 0;
                b.lines[b.count].cut = false;
                ++b.count;
            }
            b.lines[b.count - 1].kind = LineKind::Damaged;
            b.lines[b.count - 1].why = t.damage;
        }
    }

    uint64_t bytes_applied = 0;  // of the stream, for the out-of-memory text

    // A parsed block to the session, in file order.
    void Apply_Block(Block& b) {
        for (size_t k = 0; k < b.count; ++k) {
            ParsedLine& line = b.lines[k];
            View raw(b.chunk.text.data() + line.at, line.length);
            ++number;
            if (line.kind == LineKind::Damaged) {
                why = line.why;
                Damage(raw, line.cut);
            } else {
                b.calls[k].line = number;
                Apply(line.kind, raw, b.calls[k]);
            }
        }
        const ChunkText& t = b.chunk;
        bytes_applied += t.size - t.start + (t.long_at != SIZE_MAX ? t.long_bytes - kLine_Limit : 0);
    }

    std::vector<Block> blocks;  // of a stream: those in flight
    const char* ran_out_where = "in the pass over the trace";

    OutOfMemory Ran_Out(const char* where) const {
        size_t held = 0;
        for (const Block& b : blocks) {
            held += b.Held();
        }
        char text[400];
        snprintf(
            text, sizeof text,
            "out of memory %s, at line %d (%.1f MiB into the trace): the process had reached %.1f MiB, and "
            "held %.1f MiB after the failed request; the reader's own buffers (%zu blocks of lines) held %.1f MiB",
            where, number, static_cast<double>(bytes_applied) / 1048576.0,
            static_cast<double>(Memory_Peak()) / 1048576.0, static_cast<double>(Address_Space_In_Use()) / 1048576.0,
            blocks.size(), static_cast<double>(held) / 1048576.0);
        return OutOfMemory(text);
    }

    // The chunks of `plan`, each read and parsed by one of `threads`
    // workers and applied here in order; false on a read error. Memory that
    // runs out here or in the visitor is told as what ran out where.
    bool Chunks(ChunkPlan& plan, unsigned threads) {
        bool ok = false;
        try {
            ok = threads <= 1 ? Chunks_Alone(plan) : Chunks_In_Threads(plan, threads);
        } catch (const OutOfMemory&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw Ran_Out(ran_out_where);
        }
        if (ok) {
            Finish();
        }
        return ok;
    }

    bool Chunks_Alone(ChunkPlan& plan) {
        blocks.resize(1);
        ChunkReader reader;
        Chunk chunk;
        while (plan.Next(chunk)) {
            if (!reader.Read(plan, chunk, blocks[0].chunk)) {
                return false;
            }
            Parse_Block(parser, blocks[0]);
            Apply_Block(blocks[0]);
        }
        return true;
    }

    bool Chunks_In_Threads(ChunkPlan& plan, unsigned threads) {
        // Two blocks a worker: one being read while the other waits its turn.
        blocks.resize(2 * threads);
        std::mutex mutex;
        std::condition_variable free_block, parsed;
        size_t taken = 0, applied = 0;  // chunks handed to workers, applied here
        bool stop = false, all_taken = false;
        // Each worker's parser copied here, before the applying changes this one's.
        std::vector<Parser> parsers(threads, parser);
        std::vector<std::thread> workers;
        // The workers end and are joined however this ends: a visitor may
        // throw to stop the reading.
        struct Join {
            std::mutex& mutex;
            std::condition_variable& free_block;
            bool& stop;
            std::vector<std::thread>& workers;
            ~Join() {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    stop = true;
                }
                free_block.notify_all();
                for (std::thread& t : workers) {
                    t.join();
                }
            }
        } join{mutex, free_block, stop, workers};
        for (unsigned w = 0; w < threads; ++w) {
            workers.emplace_back([&, w] {
                Parser& own = parsers[w];
                ChunkReader reader;
                std::unique_lock<std::mutex> lock(mutex);
                while (true) {
                    free_block.wait(lock, [&] { return stop || all_taken || taken - applied < blocks.size(); });
                    if (stop || all_taken) {
                        return;
                    }
                    Chunk chunk;
                    if (!plan.Next(chunk)) {
                        all_taken = true;
                        parsed.notify_one();
                        free_block.notify_all();
                        return;
                    }
                    Block& b = blocks[taken++ % blocks.size()];
                    lock.unlock();
                    bool ok = false, out_of_memory = false;
                    try {
                        ok = reader.Read(plan, chunk, b.chunk);
                        if (ok) {
                            Parse_Block(own, b);
                        }
                    } catch (const std::bad_alloc&) {
                        out_of_memory = true;
                    }
                    lock.lock();
                    b.failed = !ok;
                    b.out_of_memory = out_of_memory;
                    b.parsed = true;
                    parsed.notify_one();
                }
            });
        }
        while (true) {
            Block* b = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                parsed.wait(
                    lock, [&] { return blocks[applied % blocks.size()].parsed || (all_taken && applied == taken); });
                if (!blocks[applied % blocks.size()].parsed) {
                    break;
                }
                b = &blocks[applied % blocks.size()];
            }
            if (b->out_of_memory) {
                // Told once the workers are joined: they still write their blocks.
                ran_out_where = "reading the trace";
                throw std::bad_alloc();
            }
            if (b->failed) {
                return false;
            }
            Apply_Block(*b);
            {
                std::lock_guard<std::mutex> lock(mutex);
                b->parsed = false;
                ++applied;
            }
            free_block.notify_one();
        }
        return true;
    }

    // The file in blocks; false on a read error.
    bool File(ByteSource& in) {
        std::vector<char> buffer(1 << 20);
        size_t held = 0;
        while (true) {
            if (held == buffer.size()) {
                buffer.resize(buffer.size() * 2);  // a line longer than the block
            }
            size_t got = in.Read(buffer.data() + held, buffer.size() - held);
            if (in.Failed()) {
                return false;
            }
            bool end = got == 0;
            held += got;
            size_t used = Lines(buffer.data(), held, end);
            memmove(buffer.data(), buffer.data() + used, held - used);
            held -= used;
            if (end) {
                break;
            }
        }
        Finish();
        return true;
    }
};

}  // namespace

Session Parse_Trace(const std::string& text, const ReadOptions& options) {
    Session session;
    Reader reader(session);
    reader.keep_calls = options.keep_calls;
    reader.Lines(text.data(), text.size(), true);
    reader.Finish();
    return session;
}

bool Read_Trace(const std::string& path, Session& session, std::string& error, const ReadOptions& options) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read the file";
        return false;
    }
    Session read;
    Reader reader(read);
    reader.keep_calls = options.keep_calls;
    IstreamSource source(in);
    if (!reader.File(source)) {
        error = path + ": read error";
        return false;
    }
    session = std::move(read);
    return true;
}

unsigned Stream_Threads() { return std::min(8u, Usable_Cores()); }

bool Stream_Trace_Pieces(const std::vector<TracePiece>& pieces, Session& session, TraceVisitor& visitor,
                         std::string& error, const StreamOptions& options) {
    // A chunk a thread parses in well under a millisecond: enough to keep the
    // locking rare, few enough bytes that 8 threads' blocks stay small.
    const size_t kChunk = 64 * 1024;
    ChunkPlan plan;
    if (!plan.Open(pieces, options.chunk_bytes != 0 ? options.chunk_bytes : kChunk, error)) {
        return false;
    }
    Session read;
    Reader reader(read);
    reader.visitor = &visitor;
    reader.parser.keep_args = false;
    if (!reader.Chunks(plan, options.threads != 0 ? options.threads : Stream_Threads())) {
        error = (pieces.empty() ? std::string("the trace") : pieces[0].path) + ": read error";
        return false;
    }
    session = std::move(read);
    return true;
}

bool Stream_Trace_Pieces(const std::vector<TracePiece>& pieces, Session& session, TraceVisitor& visitor,
                         std::string& error, unsigned threads) {
    StreamOptions options;
    options.threads = threads;
    return Stream_Trace_Pieces(pieces, session, visitor, error, options);
}

bool Stream_Trace(const std::string& path, Session& session, TraceVisitor& visitor, std::string& error,
                  unsigned threads) {
    TracePiece whole;
    whole.path = path;
    return Stream_Trace_Pieces({whole}, session, visitor, error, threads);
}

}  // namespace trace
