// A stream's text (pieces of files one after the other, trace/read.h) cut
// in chunks of bytes that threads read on their own. A line belongs to the
// chunk it begins in: the chunk's reader skips the end of a line begun
// before it and reads past its end to finish its own last line. A piece
// that ends inside a line ends that line, as a newline would (a set's
// joined text has it so); only the last piece's last line can be cut short.
//
// A compressed piece cannot be read by offset: its chunks are inflated by
// one thread at a time in their order (each chunk's turn), through a window
// that keeps what the next chunk needs of the one before, then parsed apart
// as the rest are. A few chunks are in flight, so memory stays bounded. Where
// its text ends early (cut short, damaged) the chunk says so at that point.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "trace/generations.h"
#include "trace/read.h"

namespace trace {

// No trace line comes near this (the longest, a long send with notes, is a
// few KiB); one as long is damaged, and only this much of it is held.
constexpr size_t kLine_Limit = 1 << 20;

// Bytes [begin, end) of the plan's piece `piece`.
struct Chunk {
    size_t piece = 0;
    uint64_t begin = 0, end = 0;
    size_t turn = SIZE_MAX;  // of a compressed piece: its place in the inflating order
};

// The pieces with their sizes known, and the chunks handed out in order.
class ChunkPlan {
public:
    // False (and `error`) when a piece's file cannot be read.
    bool Open(const std::vector<TracePiece>& pieces, size_t chunk_bytes, std::string& error);
    // The next chunk; false after the last. One caller at a time.
    bool Next(Chunk& chunk);

    const TracePiece& Piece(size_t i) const { return pieces_[i]; }
    bool Last_Piece(size_t i) const { return i + 1 == pieces_.size(); }
    bool Compressed(size_t i) const { return compressed_[i] != 0; }

    // A compressed piece's bytes from `at`, by the chunk whose turn it is;
    // what the window keeps for the next chunk starts at `keep` at most.
    bool Inflated_At(size_t piece, uint64_t at, uint64_t keep, char* to, size_t n, size_t& got);
    // Where the compressed piece's file ends at `at` before its whole: why; "" otherwise.
    std::string Damage_At(size_t piece, uint64_t at);
    // True the first time it is asked for `piece` (in the chunks' turns).
    bool First_To_Tell(size_t piece);

    // The chunks' turns at the inflating, in the order Next gave them.
    void Wait_Turn(size_t turn);
    void End_Turn(size_t turn);

private:
    // What was inflated of one compressed file: bytes [base, base + held.size()).
    struct Window {
        GenerationText text;
        std::vector<char> held;
        uint64_t base = 0;
        uint64_t used = 0;  // when last used, for reuse of the oldest
    };
    Window* Window_At(const std::string& path, uint64_t at);

    std::vector<TracePiece> pieces_;  // ends clamped to the files' sizes
    std::vector<char> compressed_;
    size_t chunk_bytes_ = 0;
    size_t piece_ = 0;
    uint64_t at_ = 0;
    size_t turns_ = 0;
    bool given_ = false;      // a chunk of the piece `piece_`
    size_t told_ = SIZE_MAX;  // the piece whose end was told

    // A few files open at once: the runs of a set go from file to file and back.
    std::vector<std::unique_ptr<Window>> windows_;
    uint64_t uses_ = 0;
    std::mutex turn_lock_;
    std::condition_variable turn_done_;
    size_t turn_ = 0;
};

// The whole lines of one chunk.
struct ChunkText {
    std::vector<char> text;  // grows to the chunk plus one line at most
    size_t start = 0;        // the lines are text[start, size)
    size_t size = 0;
    bool cut = false;           // the last line ends the stream without a newline
    size_t long_at = SIZE_MAX;  // a last line over kLine_Limit begins here (held up to it) ...
    uint64_t long_bytes = 0;    // ... and is this long
    std::string damage;         // a compressed file's text ends early after the lines: why
};

// A file read by offset: one call a read where the system has one (pread),
// else a seek and a read.
class FileAt {
public:
    FileAt() = default;
    FileAt(const FileAt&) = delete;
    FileAt& operator=(const FileAt&) = delete;
    ~FileAt() { Close(); }

    bool Open(const std::string& path);
    void Close();
    // Up to n bytes from `at`, fewer only at the file's end; false on a read error.
    bool Read(uint64_t at, char* to, size_t n, size_t& got);

private:
#if defined(_WIN32)
    std::ifstream in_;
#else
    int fd_ = -1;
#endif
};

// One thread's reading: its own file handle, kept from chunk to chunk.
class ChunkReader {
public:
    // False on a read error.
    bool Read(ChunkPlan& plan, const Chunk& chunk, ChunkText& out);

private:
    bool Read_Lines(ChunkPlan& plan, const Chunk& chunk, ChunkText& out);
    bool Read_At(ChunkPlan& plan, size_t piece, uint64_t at, char* to, size_t n, size_t& got);

    FileAt in_;
    size_t open_ = SIZE_MAX;    // the piece `in_` is open on
    uint64_t keep_ = 0;         // of a compressed chunk: where the next one starts reading
    bool reached_end_ = false;  // the chunk's last line read on to its piece's end
};

}  // namespace trace
