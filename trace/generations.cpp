#include "trace/generations.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "trace/trace_set.h"
#include "trace/trace_set_names.h"

namespace trace {

namespace fs = std::filesystem;

namespace {

const char kNote[] = "# plctap: ";
const char kOff[] = "tracing was off from ";
const char kUntraced[] = "process ";

bool Is_Gap(const std::string& line) {
    const size_t n = sizeof kNote - 1;
    if (line.compare(0, n, kNote) != 0) {
        return false;
    }
    if (line.compare(n, sizeof kOff - 1, kOff) == 0) {
        return true;
    }
    return line.compare(n, sizeof kUntraced - 1, kUntraced) == 0 &&
           (line.find(" ran untraced from ", n) != std::string::npos ||
            line.find(" runs untraced from ", n) != std::string::npos);
}

}  // namespace

void Gap_Of_Note(const char* text, size_t n, std::vector<std::string>& gaps) {
    if (n > 0 && text[n - 1] == '\r') {
        --n;
    }
    std::string line(text, n);
    if (Is_Gap(line)) {
        gaps.push_back(line.substr(sizeof kNote - 1));
    }
}

namespace {

// Only note lines can name a gap: the text is searched for line starts of
// '#' rather than split into every line (a day's trace holds a few).
void Gaps_Of(const std::string& path, std::vector<std::string>& gaps) {
    GenerationText file;  // a compressed generation inflated as it is read
    if (!file.Open(path)) {
        return;
    }
    std::vector<char> text(1 << 20);
    size_t held = 0;  // the start of a line not yet ended, kept at the front
    while (true) {
        if (held == text.size()) {
            text.resize(text.size() * 2);
        }
        size_t got = file.Read(text.data() + held, text.size() - held);
        size_t n = held + got;
        bool end = got == 0;
        // The whole lines in text[0, whole); at the file's end all of it.
        size_t whole = n;
        if (!end) {
            while (whole > 0 && text[whole - 1] != '\n') {
                --whole;
            }
        }
        const char* p = text.data();
        for (size_t at = 0; at < whole;) {
            const char* line = p + at;
            if (*line == '#') {
                const void* nl = memchr(line, '\n', whole - at);
                size_t length = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - line) : whole - at;
                Gap_Of_Note(line, length, gaps);
            }
            // The next line that is a note.
            const char* next = static_cast<const char*>(memchr(line, '\n', whole - at));
            while (next != nullptr && next + 1 < p + whole && next[1] != '#') {
                next = static_cast<const char*>(memchr(next + 1, '\n', static_cast<size_t>(p + whole - next - 1)));
            }
            if (next == nullptr) {
                break;
            }
            at = static_cast<size_t>(next + 1 - p);
        }
        if (end) {
            break;
        }
        memmove(text.data(), text.data() + whole, n - whole);
        held = n - whole;
    }
}

}  // namespace

std::vector<Generation> Trace_Generations(const std::string& current) {
    std::vector<Generation> found;
    fs::path file(current);
    std::error_code ec;
    fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::string own = file.filename().string();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() <= own.size() || name.compare(0, own.size(), own) != 0) {
            continue;
        }
        Generation g;
        if (!Trace_Set_Generation_Of(name.c_str() + own.size(), name.size() - own.size(), &g.number, &g.compressed)) {
            continue;
        }
        g.path = (dir / name).string();
        if (!file.has_parent_path()) {
            g.path = name;
        }
        found.push_back(g);
    }
    std::sort(found.begin(), found.end(), [](const Generation& a, const Generation& b) {
        return a.number != b.number ? a.number < b.number : !a.compressed && b.compressed;
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const Generation& a, const Generation& b) { return a.number == b.number; }),
                found.end());
    return found;
}

bool Is_Compressed(const std::string& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    unsigned char magic[2] = {0, 0};
    in.read(reinterpret_cast<char*>(magic), 2);
    return in.gcount() == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

bool GenerationText::Open(const std::string& path) {
    Close();
    path_ = path;
    damage_.clear();
    at_ = 0;
    block_at_ = block_held_ = 0;
    ended_ = failed_ = false;
    gzFile gz = gzopen(path.c_str(), "rb");
    if (gz == nullptr) {
        return false;
    }
    // Large reads from the disk: a generation is read from end to end.
    gzbuffer(gz, 256 * 1024);
    gz_ = gz;
    return true;
}

void GenerationText::Close() {
    if (gz_ != nullptr) {
        gzclose(static_cast<gzFile>(gz_));
        gz_ = nullptr;
    }
}

size_t GenerationText::Read(char* to, size_t n) {
    if (gz_ == nullptr || n == 0) {
        return 0;
    }
    if (block_at_ == block_held_ && !ended_) {
        block_.resize(64 * 1024);
        int got = gzread(static_cast<gzFile>(gz_), block_.data(), static_cast<unsigned>(block_.size()));
        block_at_ = 0;
        block_held_ = got > 0 ? static_cast<size_t>(got) : 0;
        if (got <= 0) {
            End();
        }
    }
    size_t given = std::min(n, block_held_ - block_at_);
    memcpy(to, block_.data() + block_at_, given);
    block_at_ += given;
    at_ += given;
    return given;
}

void GenerationText::End() {
    gzFile gz = static_cast<gzFile>(gz_);
    ended_ = true;
    int errnum = Z_OK;
    const char* what = gzerror(gz, &errnum);
    if (errnum == Z_ERRNO) {
        failed_ = true;
    } else if (errnum != Z_OK) {
        // Cut short (a disk error, a copy stopped early) or damaged: what came
        // before is read, the rest is lost, and the reader is told where.
        std::string why = what != nullptr ? what : "zlib";
        if (why.compare(0, path_.size() + 2, path_ + ": ") == 0) {
            why.erase(0, path_.size() + 2);
        }
        damage_ = path_ + ": the compressed text ends here, " + std::to_string(at_) +
                  " bytes of text in, cut short or damaged (" + why + "); the rest of the file is lost";
    }
}

bool GenerationText::Skip_To(uint64_t at) {
    std::vector<char> scratch(64 * 1024);
    while (at_ < at) {
        if (Read(scratch.data(), static_cast<size_t>(std::min<uint64_t>(scratch.size(), at - at_))) == 0) {
            return false;
        }
    }
    return true;
}

bool GenerationLines::Next(std::string& line) {
    line.clear();
    while (true) {
        const char* from = block_.data() + at_;
        const void* newline = memchr(from, '\n', held_ - at_);
        if (newline != nullptr) {
            size_t n = static_cast<size_t>(static_cast<const char*>(newline) - from);
            line.append(from, n);
            at_ += n + 1;
            return true;
        }
        line.append(from, held_ - at_);
        at_ = held_ = 0;
        held_ = text_.Read(block_.data(), block_.size());
        if (held_ == 0) {
            return !line.empty();
        }
    }
}

std::vector<std::string> Trace_Set_Gaps(const std::string& name) {
    std::vector<std::string> gaps;
    for (const TraceSetFile& file : Trace_Set_Files(name)) {
        Gaps_Of(file.path, gaps);
    }
    std::vector<std::string> untraced = Trace_Set_Untraced_Gaps(name);
    gaps.insert(gaps.end(), untraced.begin(), untraced.end());
    return gaps;
}

std::vector<std::string> Trace_Set_Untraced_Gaps(const std::string& name) {
    std::vector<std::string> gaps;
    std::vector<char> marks(name.size() + 16);
    if (Trace_Set_Marks_Name(name.c_str(), name.size(), marks.data(), marks.size()) != 0) {
        Gaps_Of(marks.data(), gaps);
    }
    return gaps;
}

}  // namespace trace
