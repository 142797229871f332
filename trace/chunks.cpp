#include "trace/chunks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace trace {

namespace {

// The windows on compressed files kept open at once, and the most one holds
// past what a chunk reads (a line over kLine_Limit goes on; the next chunk
// then inflates its file again from the start).
const size_t kWindows = 4;
const size_t kWindow_Most = 2 * kLine_Limit + (1 << 20);

// What a plain chunk reads past its end in the same read: its last line
// most often ends there (a trace line is short, and what is read past its
// newline is read again by the next chunk).
const size_t kPast_Chunk = 4096;

// The window holding [at, at + n) as far as the text goes; false on a read error.
bool Fill(std::vector<char>& held, uint64_t& base, GenerationText& text, uint64_t at, size_t n) {
    if (at > base + held.size()) {
        held.clear();
        text.Skip_To(at);
        base = text.At();
    }
    while (base + held.size() < at + n && !text.Ended()) {
        size_t old = held.size();
        size_t want = std::max<size_t>(64 * 1024, static_cast<size_t>(at + n - (base + old)));
        held.resize(old + want);
        held.resize(old + text.Read(held.data() + old, want));
    }
    return !text.Failed();
}

void Drop_Front(std::vector<char>& held, uint64_t& base, uint64_t to) {
    if (to > base) {
        size_t front = static_cast<size_t>(std::min<uint64_t>(to - base, held.size()));
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(front));
        base += front;
    }
}

}  // namespace

bool ChunkPlan::Open(const std::vector<TracePiece>& pieces, size_t chunk_bytes, std::string& error) {
    pieces_ = pieces;
    compressed_.assign(pieces_.size(), 0);
    windows_.clear();
    turns_ = turn_ = 0;
    told_ = SIZE_MAX;
    given_ = false;
    for (size_t i = 0; i < pieces_.size(); ++i) {
        TracePiece& p = pieces_[i];
        std::ifstream in(p.path.c_str(), std::ios::binary | std::ios::ate);
        if (!in) {
            error = p.path + ": cannot read the file";
            return false;
        }
        bool same = i > 0 && pieces_[i - 1].path == p.path;
        compressed_[i] = same ? compressed_[i - 1] : Is_Compressed(p.path) ? 1 : 0;
        if (compressed_[i] == 0) {
            // The size now: a trace still written to is read as far as it was.
            p.end = std::min(p.end, static_cast<uint64_t>(in.tellg()));
        } else if (p.end == UINT64_MAX) {
            // Its text's size is known only by inflating it: once, where no end was given.
            GenerationText text;
            std::vector<char> block(1 << 16);
            if (!text.Open(p.path)) {
                error = p.path + ": cannot read the file";
                return false;
            }
            while (text.Read(block.data(), block.size()) != 0) {
            }
            p.end = text.At();
        }
        p.begin = std::min(p.begin, p.end);
    }
    // A chunk within the line limit, so that only a chunk's last line can pass it.
    chunk_bytes_ = std::max<size_t>(1, std::min(chunk_bytes, kLine_Limit));
    piece_ = 0;
    at_ = pieces_.empty() ? 0 : pieces_[0].begin;
    return true;
}

bool ChunkPlan::Next(Chunk& chunk) {
    while (piece_ < pieces_.size()) {
        const TracePiece& p = pieces_[piece_];
        at_ = std::max(at_, p.begin);
        // A compressed piece of no text still gives a chunk: its file may end there before its whole.
        bool empty_turn = Compressed(piece_) && !given_ && at_ >= p.end;
        if (at_ >= p.end && !empty_turn) {
            ++piece_;
            at_ = 0;
            given_ = false;
            continue;
        }
        given_ = true;
        chunk.piece = piece_;
        chunk.begin = at_;
        chunk.end = std::min<uint64_t>(p.end, at_ + chunk_bytes_);
        chunk.turn = Compressed(piece_) ? turns_++ : SIZE_MAX;
        at_ = chunk.end;
        return true;
    }
    return false;
}

void ChunkPlan::Wait_Turn(size_t turn) {
    std::unique_lock<std::mutex> lock(turn_lock_);
    turn_done_.wait(lock, [&] { return turn_ == turn; });
}

void ChunkPlan::End_Turn(size_t turn) {
    {
        std::lock_guard<std::mutex> lock(turn_lock_);
        turn_ = turn + 1;
    }
    turn_done_.notify_all();
}

ChunkPlan::Window* ChunkPlan::Window_At(const std::string& path, uint64_t at) {
    Window* oldest = nullptr;
    for (std::unique_ptr<Window>& w : windows_) {
        if (w->text.Path() == path && w->base <= at) {
            w->used = ++uses_;
            return w.get();
        }
        if (oldest == nullptr || w->used < oldest->used) {
            oldest = w.get();
        }
    }
    // Not open, or open past `at`: from the start of the file again.
    if (windows_.size() < kWindows) {
        windows_.push_back(std::make_unique<Window>());
        oldest = windows_.back().get();
    }
    oldest->held.clear();
    oldest->base = 0;
    oldest->used = ++uses_;
    if (!oldest->text.Open(path)) {
        oldest->text.Close();
        return nullptr;
    }
    return oldest;
}

bool ChunkPlan::Inflated_At(size_t piece, uint64_t at, uint64_t keep, char* to, size_t n, size_t& got) {
    Window* w = Window_At(pieces_[piece].path, at);
    if (w == nullptr) {
        return false;
    }
    Drop_Front(w->held, w->base, std::min(at, keep));
    if (!Fill(w->held, w->base, w->text, at, n)) {
        return false;
    }
    uint64_t held_to = w->base + w->held.size();
    got = held_to > at ? static_cast<size_t>(std::min<uint64_t>(n, held_to - at)) : 0;
    if (got > 0) {
        memcpy(to, w->held.data() + (at - w->base), got);
    }
    if (w->held.size() > kWindow_Most) {
        // A long line: what it held is let go, read again if it is wanted.
        Drop_Front(w->held, w->base, at + got);
    }
    return true;
}

bool ChunkPlan::First_To_Tell(size_t piece) {
    bool first = told_ != piece;
    told_ = piece;
    return first;
}

std::string ChunkPlan::Damage_At(size_t piece, uint64_t at) {
    Window* w = Window_At(pieces_[piece].path, at);
    if (w == nullptr || !Fill(w->held, w->base, w->text, at, 1)) {
        return "";
    }
    return w->base + w->held.size() > at ? std::string() : w->text.Damage();
}

#if defined(_WIN32)

bool FileAt::Open(const std::string& path) {
    in_.close();
    in_.clear();
    in_.open(path.c_str(), std::ios::binary);
    return static_cast<bool>(in_);
}

void FileAt::Close() { in_.close(); }

bool FileAt::Read(uint64_t at, char* to, size_t n, size_t& got) {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    in_.read(to, static_cast<std::streamsize>(n));
    got = static_cast<size_t>(in_.gcount());
    return !in_.bad();
}

#else

bool FileAt::Open(const std::string& path) {
    Close();
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

void FileAt::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

bool FileAt::Read(uint64_t at, char* to, size_t n, size_t& got) {
    got = 0;
    while (got < n) {
        ssize_t r = pread(fd_, to + got, n - got, static_cast<off_t>(at + got));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return false;
        }
        if (r == 0) {
            break;  // the file's end
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

#endif

bool ChunkReader::Read_At(ChunkPlan& plan, size_t piece, uint64_t at, char* to, size_t n, size_t& got) {
    const TracePiece& p = plan.Piece(piece);
    got = 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, p.end > at ? p.end - at : 0));
    if (n == 0) {
        return true;
    }
    if (plan.Compressed(piece)) {
        return plan.Inflated_At(piece, at, keep_, to, n, got);
    }
    if (open_ != piece) {
        bool same_file = open_ != SIZE_MAX && plan.Piece(open_).path == p.path;
        if (!same_file && !in_.Open(p.path)) {
            open_ = SIZE_MAX;
            return false;
        }
        open_ = piece;
    }
    return in_.Read(at, to, n, got);
}

bool ChunkReader::Read(ChunkPlan& plan, const Chunk& chunk, ChunkText& out) {
    out.damage.clear();
    if (chunk.turn == SIZE_MAX) {
        return Read_Lines(plan, chunk, out);
    }
    // The turn passes on however this ends (memory may run out in it).
    struct Turn {
        ChunkPlan& plan;
        size_t turn;
        ~Turn() { plan.End_Turn(turn); }
    };
    plan.Wait_Turn(chunk.turn);
    Turn hold{plan, chunk.turn};
    const TracePiece& p = plan.Piece(chunk.piece);
    // The next chunk reads from the last byte of this one.
    keep_ = chunk.end > p.begin ? chunk.end - 1 : chunk.end;
    reached_end_ = false;
    if (!Read_Lines(plan, chunk, out)) {
        return false;
    }
    // The first chunk whose text reaches the piece's end tells where the file
    // ends early: the one whose last line reads on to it, else the last.
    if ((reached_end_ || chunk.end == p.end) && plan.First_To_Tell(chunk.piece)) {
        out.damage = plan.Damage_At(chunk.piece, p.end);
    }
    return true;
}

bool ChunkReader::Read_Lines(ChunkPlan& plan, const Chunk& chunk, ChunkText& out) {
    out.size = 0;
    out.start = 0;
    out.cut = false;
    out.long_at = SIZE_MAX;
    out.long_bytes = 0;
    const TracePiece& p = plan.Piece(chunk.piece);
    // The byte before the chunk says whether a line begins at its first.
    uint64_t from = chunk.begin > p.begin ? chunk.begin - 1 : chunk.begin;
    size_t want = static_cast<size_t>(chunk.end - from);
    size_t past = plan.Compressed(chunk.piece) ? 0 : kPast_Chunk;
    if (out.text.size() < want + past + 1) {
        out.text.resize(want + past + 1);
    }
    size_t got = 0;
    if (!Read_At(plan, chunk.piece, from, out.text.data(), want + past, got)) {
        return false;
    }
    past = got > want ? got - want : 0;  // read past the chunk
    if (got < want) {
        // The file shrank since the plan was made: what is there is all.
        want = got;
    }
    if (from < chunk.begin) {
        if (want == 0) {
            return true;
        }
        const void* newline = memchr(out.text.data(), '\n', want - 1);
        if (newline == nullptr) {
            return true;  // inside a line begun before the chunk
        }
        out.start = static_cast<size_t>(static_cast<const char*>(newline) - out.text.data()) + 1;
    }
    out.size = want;
    if (out.size == out.start || out.text[out.size - 1] == '\n') {
        return true;
    }
    // The last line goes on past the chunk: to its newline in what was read
    // past it, else read on to it.
    const void* end = memchr(out.text.data() + out.size, '\n', past);
    if (end != nullptr) {
        out.size = static_cast<size_t>(static_cast<const char*>(end) - out.text.data()) + 1;
        return true;
    }
    size_t last = out.size;
    while (last > out.start && out.text[last - 1] != '\n') {
        --last;
    }
    out.size += past;
    uint64_t at = from + out.size;
    // Small steps on from there, for the same reason.
    size_t step_bytes = 1024;
    while (true) {
        size_t held = out.size - last;
        bool holding = out.long_at == SIZE_MAX;
        if (holding && held >= kLine_Limit) {
            // Too long for a trace line: keep its start, count the rest.
            out.long_at = last;
            out.long_bytes = held;
            out.size = last + kLine_Limit;
            holding = false;
        }
        size_t into = holding ? out.size : last + kLine_Limit;
        size_t step = holding ? std::min(step_bytes, kLine_Limit - held) : step_bytes;
        step_bytes = std::min<size_t>(step_bytes * 2, 64 * 1024);
        if (out.text.size() < into + step) {
            out.text.resize(into + step);
        }
        if (!Read_At(plan, chunk.piece, at, out.text.data() + into, step, got)) {
            return false;
        }
        at += got;
        if (got == 0) {
            // The piece ends inside the line: that ends it, or the stream.
            out.cut = plan.Last_Piece(chunk.piece);
            reached_end_ = true;
            return true;
        }
        const void* newline = memchr(out.text.data() + into, '\n', got);
        size_t used = newline != nullptr
                          ? static_cast<size_t>(static_cast<const char*>(newline) - (out.text.data() + into)) + 1
                          : got;
        if (holding) {
            out.size += used;
        } else {
            out.long_bytes += newline != nullptr ? used - 1 : used;
        }
        if (newline != nullptr) {
            return true;
        }
    }
}

}  // namespace trace
