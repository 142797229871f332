#include "trace/chunks.h"

#include <algorithm>
#include <cstring>

namespace trace {

bool Chunk_Plan::Open(const std::vector<Trace_Piece>& pieces, size_t chunk_bytes, std::string& error) {
    pieces_ = pieces;
    for (Trace_Piece& p : pieces_) {
        std::ifstream in(p.path.c_str(), std::ios::binary | std::ios::ate);
        if (!in) {
            error = p.path + ": cannot read the file";
            return false;
        }
        // The size now: a trace still written to is read as far as it was.
        uint64_t size = static_cast<uint64_t>(in.tellg());
        p.end = std::min(p.end, size);
        p.begin = std::min(p.begin, p.end);
    }
    // A chunk within the line limit, so that only a chunk's last line can pass it.
    chunk_bytes_ = std::max<size_t>(1, std::min(chunk_bytes, kLine_Limit));
    piece_ = 0;
    at_ = pieces_.empty() ? 0 : pieces_[0].begin;
    return true;
}

bool Chunk_Plan::Next(Chunk& chunk) {
    while (piece_ < pieces_.size()) {
        const Trace_Piece& p = pieces_[piece_];
        at_ = std::max(at_, p.begin);
        if (at_ >= p.end) {
            ++piece_;
            at_ = 0;
            continue;
        }
        chunk.piece = piece_;
        chunk.begin = at_;
        chunk.end = std::min<uint64_t>(p.end, at_ + chunk_bytes_);
        at_ = chunk.end;
        return true;
    }
    return false;
}

bool Chunk_Reader::Read_At(const Chunk_Plan& plan, size_t piece, uint64_t at, char* to, size_t n, size_t& got) {
    const Trace_Piece& p = plan.Piece(piece);
    got = 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, p.end > at ? p.end - at : 0));
    if (n == 0) {
        return true;
    }
    if (open_ != piece) {
        bool same_file = open_ != SIZE_MAX && plan.Piece(open_).path == p.path;
        if (!same_file) {
            in_.close();
            in_.clear();
            in_.open(p.path.c_str(), std::ios::binary);
            if (!in_) {
                open_ = SIZE_MAX;
                return false;
            }
        }
        open_ = piece;
    }
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    in_.read(to, static_cast<std::streamsize>(n));
    got = static_cast<size_t>(in_.gcount());
    return !in_.bad();
}

bool Chunk_Reader::Read(const Chunk_Plan& plan, const Chunk& chunk, Chunk_Text& out) {
    out.size = 0;
    out.start = 0;
    out.cut = false;
    out.long_at = SIZE_MAX;
    out.long_bytes = 0;
    const Trace_Piece& p = plan.Piece(chunk.piece);
    // The byte before the chunk says whether a line begins at its first.
    uint64_t from = chunk.begin > p.begin ? chunk.begin - 1 : chunk.begin;
    size_t want = static_cast<size_t>(chunk.end - from);
    if (out.text.size() < want + 1) {
        out.text.resize(want + 1);
    }
    size_t got = 0;
    if (!Read_At(plan, chunk.piece, from, out.text.data(), want, got)) {
        return false;
    }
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
    // The last line goes on past the chunk: read on to its newline.
    size_t last = out.size;
    while (last > out.start && out.text[last - 1] != '\n') {
        --last;
    }
    uint64_t at = chunk.begin + (out.size - (from < chunk.begin ? 1 : 0));
    // Small steps past the chunk: a trace line is short, and what is read
    // past its newline is read again by the next chunk.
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
            return true;
        }
        const void* newline = memchr(out.text.data() + into, '\n', got);
        size_t used = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - (out.text.data() + into)) + 1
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
