#include "trace/read.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/decimal.h"
#include "common/hex.h"
#include "trace/grammar.h"
#include "trace/line.h"
#include "trace/line_parser.h"

namespace trace {

const char* Source_Name(Source source) {
    switch (source) {
    case Source::Tap: return "tap";
    case Source::Simulator: return "simulator";
    case Source::Unknown: break;
    }
    return "unknown";
}

std::string Hex(const std::vector<uint8_t>& bytes) { return plclink_tools::Hex_Text(bytes.data(), bytes.size()); }

namespace {

using namespace line_parse;

// Where the reader's bytes come from, in order.
class Byte_Source {
public:
    virtual ~Byte_Source() = default;
    // Up to n bytes; 0 at the end.
    virtual size_t Read(char* out, size_t n) = 0;
    virtual bool Failed() const = 0;
};

class Istream_Source : public Byte_Source {
public:
    explicit Istream_Source(std::istream& in) : in_(in) {}
    size_t Read(char* out, size_t n) override {
        in_.read(out, static_cast<std::streamsize>(n));
        return static_cast<size_t>(in_.gcount());
    }
    bool Failed() const override { return in_.bad(); }

private:
    std::istream& in_;
};

// Pieces of files one after the other, a piece ending inside a line ended
// by a newline (as a set's joined text has it), but for the last.
class Pieces_Source : public Byte_Source {
public:
    explicit Pieces_Source(const std::vector<Trace_Piece>& pieces) : pieces_(pieces) {}
    size_t Read(char* out, size_t n) override {
        while (true) {
            if (pending_newline_) {
                pending_newline_ = false;
                if (n == 0) return 0;
                out[0] = '\n';
                return 1;
            }
            if (!in_.is_open()) {
                if (next_ >= pieces_.size()) return 0;
                const Trace_Piece& p = pieces_[next_];
                in_.open(p.path.c_str(), std::ios::binary);
                if (!in_) {
                    failed_ = true;
                    return 0;
                }
                in_.seekg(static_cast<std::streamoff>(p.begin));
                left_ = p.end - p.begin;
                last_ = '\n';
            }
            size_t want = static_cast<size_t>(std::min<uint64_t>(n, left_));
            in_.read(out, static_cast<std::streamsize>(want));
            size_t got = static_cast<size_t>(in_.gcount());
            if (in_.bad()) {
                failed_ = true;
                return 0;
            }
            left_ -= got;
            if (got > 0) {
                last_ = out[got - 1];
                return got;
            }
            in_.close();
            ++next_;
            pending_newline_ = last_ != '\n' && next_ < pieces_.size();
        }
    }
    bool Failed() const override { return failed_; }

private:
    const std::vector<Trace_Piece>& pieces_;
    size_t next_ = 0;
    std::ifstream in_;
    uint64_t left_ = 0;
    char last_ = '\n';
    bool pending_newline_ = false;
    bool failed_ = false;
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
    std::map<int, Call> running;  // the last progress mark of each port's open run
    Trace_Visitor* visitor = nullptr;  // a stream: each line handed on, no calls kept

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
        for (auto& entry : running) session.unfinished_runs.push_back(entry.second);
        running.clear();
    }

    void New_Run() {
        Keep_Unfinished_Runs();
        if (run_started) ++run;
        run_started = true;
    }


    // --- lines -----------------------------------------------------------

    Tap_Header New_Header(View text) {
        Tap_Header h;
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
        if (session.source == Source::Unknown) session.source = Source::Tap;
        return h;
    }

    // What the line does to the session, in file order.
    void Apply(Line_Kind kind, View text, Call& c) {
        switch (kind) {
        case Line_Kind::Blank:
        case Line_Kind::Note:
        case Line_Kind::Damaged:
            return;
        case Line_Kind::Header: {
            Tap_Header h = New_Header(text);
            if (visitor != nullptr) visitor->Header(h, run);
            return;
        }
        case Line_Kind::Sim_Loaded:
            New_Run();
            // fall through
        case Line_Kind::Sim_Note:
            if (session.source == Source::Unknown) session.source = Source::Simulator;
            return;
        case Line_Kind::Call:
            break;
        }
        if (session.source == Source::Unknown) session.source = c.wall.empty() ? Source::Simulator : Source::Tap;
        run_started = true;
        c.run = run;
        if (c.progress) {
            ++session.progress_marks;
            running[c.port] = c;
            return;
        }
        if (!running.empty()) Settle_Runs(c);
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
        if (visitor != nullptr) visitor->Damaged_Line(number, why, text.p, text.n);
        if (visitor == nullptr || session.damaged.size() < kDamaged_Kept) session.damaged.push_back({number, why});
    }

    Call call;  // the line's call, its buffers kept from line to line
    int number = 0;

    // One line without its newline; `last_cut`: the file ends inside it.
    void Line(View raw, bool last_cut) {
        ++number;
        if (raw.n > 0 && raw[raw.n - 1] == '\r') --raw.n;
        why.clear();
        Line_Kind kind = parser.Parse(raw, number, call);
        if (kind == Line_Kind::Damaged) {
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
            if (newline == nullptr) break;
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

    // A block of whole lines, parsed apart from the reading; the calls and
    // their buffers are kept from one use of the block to the next.
    struct Parsed_Line {
        Line_Kind kind = Line_Kind::Blank;
        size_t at = 0, length = 0;
        bool cut = false;
        std::string why;
    };
    struct Block {
        std::vector<char> text;
        size_t size = 0;
        bool end = false;   // the file's last: its last line may lack the newline
        bool parsed = false;
        std::vector<Parsed_Line> lines;
        std::vector<Call> calls;
        size_t count = 0;
    };

    static void Parse_Block(Parser& parser, Block& b) {
        b.count = 0;
        size_t at = 0;
        while (at < b.size) {
            const char* newline = static_cast<const char*>(memchr(b.text.data() + at, '\n', b.size - at));
            size_t length = newline != nullptr ? static_cast<size_t>(newline - (b.text.data() + at)) : b.size - at;
            if (b.count == b.lines.size()) {
                b.lines.emplace_back();
                b.calls.emplace_back();
            }
            Parsed_Line& line = b.lines[b.count];
            View raw(b.text.data() + at, length);
            if (raw.n > 0 && raw[raw.n - 1] == '\r') --raw.n;
            parser.why.clear();
            line.kind = parser.Parse(raw, 0, b.calls[b.count]);
            line.at = at;
            line.length = raw.n;
            line.cut = newline == nullptr;
            if (line.kind == Line_Kind::Damaged) line.why = parser.why;
            ++b.count;
            at += length + 1;
        }
    }

    // The file in blocks that `threads` workers parse while this thread reads
    // the next and applies the parsed ones, in order; false on a read error.
    bool File_In_Threads(Byte_Source& in, unsigned threads) {
        const size_t kBlock = 256 * 1024;
        std::vector<Block> blocks(2 * threads);
        std::vector<Parser> parsers(threads, parser);
        std::mutex mutex;
        std::condition_variable work, ready;
        std::deque<size_t> queue;
        bool stop = false;
        std::vector<std::thread> workers;
        // The workers end and are joined however this ends: a visitor may
        // throw to stop the reading.
        struct Join {
            std::mutex& mutex;
            std::condition_variable& work;
            bool& stop;
            std::vector<std::thread>& workers;
            ~Join() {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    stop = true;
                }
                work.notify_all();
                for (std::thread& t : workers) t.join();
            }
        } join{mutex, work, stop, workers};
        for (unsigned w = 0; w < threads; ++w) {
            workers.emplace_back([&, w] {
                std::unique_lock<std::mutex> lock(mutex);
                while (true) {
                    work.wait(lock, [&] { return stop || !queue.empty(); });
                    if (queue.empty()) return;
                    size_t i = queue.front();
                    queue.pop_front();
                    lock.unlock();
                    Parse_Block(parsers[w], blocks[i]);
                    lock.lock();
                    blocks[i].parsed = true;
                    ready.notify_all();
                }
            });
        }
        std::vector<char> carry;  // a line begun at the end of the last block
        bool eof = false, failed = false;
        size_t filled = 0, applied = 0;
        while (true) {
            // Read ahead while a block is free.
            while (!eof && filled - applied < blocks.size()) {
                Block& b = blocks[filled % blocks.size()];
                b.text.resize(std::max(kBlock, carry.size() * 2));
                if (!carry.empty()) memcpy(b.text.data(), carry.data(), carry.size());
                b.size = carry.size();
                carry.clear();
                size_t last_newline = 0;
                bool found = false;
                while (!eof && !found) {
                    if (b.size == b.text.size()) b.text.resize(b.text.size() * 2);  // a line longer than the block
                    size_t got = in.Read(b.text.data() + b.size, b.text.size() - b.size);
                    if (in.Failed()) failed = true;
                    eof = got == 0 || failed;
                    for (size_t k = b.size + got; k > b.size; --k) {
                        if (b.text[k - 1] == '\n') {
                            last_newline = k;
                            found = true;
                            break;
                        }
                    }
                    b.size += got;
                }
                if (found && !eof) {
                    carry.assign(b.text.begin() + static_cast<long>(last_newline), b.text.begin() + static_cast<long>(b.size));
                    b.size = last_newline;
                }
                b.end = eof;
                b.parsed = false;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    queue.push_back(filled % blocks.size());
                }
                work.notify_one();
                ++filled;
            }
            if (applied == filled) break;
            Block& b = blocks[applied % blocks.size()];
            {
                std::unique_lock<std::mutex> lock(mutex);
                ready.wait(lock, [&] { return b.parsed; });
            }
            for (size_t k = 0; k < b.count; ++k) {
                Parsed_Line& line = b.lines[k];
                View raw(b.text.data() + line.at, line.length);
                ++number;
                if (line.kind == Line_Kind::Damaged) {
                    why = line.why;
                    Damage(raw, line.cut && b.end);
                } else {
                    b.calls[k].line = number;
                    Apply(line.kind, raw, b.calls[k]);
                }
            }
            ++applied;
        }
        if (failed) return false;
        Finish();
        return true;
    }

    // The file in blocks; false on a read error.
    bool File(Byte_Source& in) {
        std::vector<char> buffer(1 << 20);
        size_t held = 0;
        while (true) {
            if (held == buffer.size()) buffer.resize(buffer.size() * 2);  // a line longer than the block
            size_t got = in.Read(buffer.data() + held, buffer.size() - held);
            if (in.Failed()) return false;
            bool end = got == 0;
            held += got;
            size_t used = Lines(buffer.data(), held, end);
            memmove(buffer.data(), buffer.data() + used, held - used);
            held -= used;
            if (end) break;
        }
        Finish();
        return true;
    }
};

}  // namespace

Session Parse_Trace(const std::string& text, const Read_Options& options) {
    Session session;
    Reader reader(session);
    reader.keep_calls = options.keep_calls;
    reader.Lines(text.data(), text.size(), true);
    reader.Finish();
    return session;
}

bool Read_Trace(const std::string& path, Session& session, std::string& error, const Read_Options& options) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read the file";
        return false;
    }
    Session read;
    Reader reader(read);
    reader.keep_calls = options.keep_calls;
    Istream_Source source(in);
    if (!reader.File(source)) {
        error = path + ": read error";
        return false;
    }
    session = std::move(read);
    return true;
}

bool Stream_Trace_Pieces(const std::vector<Trace_Piece>& pieces, Session& session, Trace_Visitor& visitor,
                         std::string& error, unsigned threads) {
    for (const Trace_Piece& p : pieces) {
        std::ifstream probe(p.path.c_str(), std::ios::binary);
        if (!probe) {
            error = p.path + ": cannot read the file";
            return false;
        }
    }
    Session read;
    Reader reader(read);
    reader.visitor = &visitor;
    reader.parser.keep_args = false;
    Pieces_Source source(pieces);
    if (threads == 0) threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency() / 2));
    if (threads > 1 ? !reader.File_In_Threads(source, threads) : !reader.File(source)) {
        error = (pieces.empty() ? std::string("the trace") : pieces[0].path) + ": read error";
        return false;
    }
    session = std::move(read);
    return true;
}

bool Stream_Trace(const std::string& path, Session& session, Trace_Visitor& visitor, std::string& error,
                  unsigned threads) {
    Trace_Piece whole;
    whole.path = path;
    return Stream_Trace_Pieces({whole}, session, visitor, error, threads);
}

}  // namespace trace
