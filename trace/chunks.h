// A stream's text (pieces of files one after the other, trace/read.h) cut
// in chunks of bytes that threads read on their own. A line belongs to the
// chunk it begins in: the chunk's reader skips the end of a line begun
// before it and reads past its end to finish its own last line. A piece
// that ends inside a line ends that line, as a newline would (a set's
// joined text has it so); only the last piece's last line can be cut short.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "trace/read.h"

namespace trace {

// No trace line comes near this (the longest, a long send with notes, is a
// few KiB); one as long is damaged, and only this much of it is held.
constexpr size_t kLine_Limit = 1 << 20;

// Bytes [begin, end) of the plan's piece `piece`.
struct Chunk {
    size_t piece = 0;
    uint64_t begin = 0, end = 0;
};

// The pieces with their sizes known, and the chunks handed out in order.
class Chunk_Plan {
public:
    // False (and `error`) when a piece's file cannot be read.
    bool Open(const std::vector<Trace_Piece>& pieces, size_t chunk_bytes, std::string& error);
    // The next chunk; false after the last. One caller at a time.
    bool Next(Chunk& chunk);

    const Trace_Piece& Piece(size_t i) const { return pieces_[i]; }
    bool Last_Piece(size_t i) const { return i + 1 == pieces_.size(); }

private:
    std::vector<Trace_Piece> pieces_;  // ends clamped to the files' sizes
    size_t chunk_bytes_ = 0;
    size_t piece_ = 0;
    uint64_t at_ = 0;
};

// The whole lines of one chunk.
struct Chunk_Text {
    std::vector<char> text;   // grows to the chunk plus one line at most
    size_t start = 0;         // the lines are text[start, size)
    size_t size = 0;
    bool cut = false;         // the last line ends the stream without a newline
    size_t long_at = SIZE_MAX;  // a last line over kLine_Limit begins here (held up to it) ...
    uint64_t long_bytes = 0;    // ... and is this long
};

// One thread's reading: its own file handle, kept from chunk to chunk.
class Chunk_Reader {
public:
    // False on a read error.
    bool Read(const Chunk_Plan& plan, const Chunk& chunk, Chunk_Text& out);

private:
    bool Read_At(const Chunk_Plan& plan, size_t piece, uint64_t at, char* to, size_t n, size_t& got);

    std::ifstream in_;
    size_t open_ = SIZE_MAX;  // the piece `in_` is open on
};

}  // namespace trace
