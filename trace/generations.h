// A writer's closed generations as the tap leaves them (trace_set_names.h):
// NAME.1, NAME.2, ... in the order they were closed, each compressed in time
// into NAME.N.gz. A compressed one is read as the rest are, inflated in
// order as it is read (GenerationText): nothing is unpacked to disk, so a
// week's set needs no room beyond its own.
//
// And the marks of the time the tap did not trace: a note in a writer's
// file when tracing came back ("tracing was off from ... for ..., N calls
// unrecorded (CAUSE)"), and the lines of the set's file of untraced
// processes ("process ... pid=N ran untraced from ... to ..., N calls
// unrecorded: CAUSE").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trace {

struct Generation {
    std::string path;     // as found: NAME.N or NAME.N.gz
    unsigned number = 0;  // N
    bool compressed = false;
};

// The generations of the writer's file `current` that are there, oldest
// first; where both NAME.N and NAME.N.gz are there (the tap compressing it
// now) the plain one.
std::vector<Generation> Trace_Generations(const std::string& current);

// Whether the file at `path` is gzip's (by its first bytes, not its name: a
// set named x.gz has plain files named so).
bool Is_Compressed(const std::string& path);

// A file's text from its start in order, inflated as it is read when it is
// compressed. A compressed one cut short or damaged gives what it holds and
// then ends; Damage() then says so.
class GenerationText {
public:
    GenerationText() = default;
    GenerationText(const GenerationText&) = delete;
    GenerationText& operator=(const GenerationText&) = delete;
    ~GenerationText() { Close(); }

    // False when it cannot be read at all.
    bool Open(const std::string& path);
    void Close();
    // Up to n bytes; 0 at the end (or after a read error: Failed()).
    size_t Read(char* to, size_t n);
    // Reads on to `at` (never back: open it again for that); false if the text ends first.
    bool Skip_To(uint64_t at);

    const std::string& Path() const { return path_; }
    uint64_t At() const { return at_; }
    bool Ended() const { return ended_; }
    bool Failed() const { return failed_; }
    // After the end: why a compressed text ended before its whole (the words
    // plctrace shows as the damaged line at that point), "" when it is whole.
    const std::string& Damage() const { return damage_; }

private:
    void End();

    void* gz_ = nullptr;  // gzFile: zlib's header stays out of the readers'
    // Inflated in blocks of one size whatever the caller asks: where the text
    // is damaged, zlib drops what the failing call had inflated, so the same
    // blocks give every reader of the file the same text.
    std::vector<char> block_;
    size_t block_at_ = 0, block_held_ = 0;
    std::string path_, damage_;
    uint64_t at_ = 0;
    bool ended_ = false, failed_ = false;
};

// One line at a time of a plain or compressed file, without its newline.
class GenerationLines {
public:
    bool Open(const std::string& path) { return text_.Open(path); }
    // False at the end.
    bool Next(std::string& line);
    const GenerationText& Text() const { return text_; }

private:
    GenerationText text_;
    std::vector<char> block_ = std::vector<char>(1 << 16);
    size_t at_ = 0, held_ = 0;
};

// The marks of untraced time in the set `name`: the notes of its writers'
// files and the lines of its file of untraced processes, each as written
// after "# plctap: ", in the order found.
std::vector<std::string> Trace_Set_Gaps(const std::string& name);
// The same in parts, for a reader that streams the set anyway: a note line
// (as the stream hands it on) that marks untraced time adds its text; the
// set's file of untraced processes gives the rest.
void Gap_Of_Note(const char* text, size_t n, std::vector<std::string>& gaps);
std::vector<std::string> Trace_Set_Untraced_Gaps(const std::string& name);

}  // namespace trace
