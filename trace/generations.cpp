#include "trace/generations.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "trace/trace_set.h"
#include "trace/trace_set_names.h"

#ifdef _WIN32
#include <process.h>
#define PLCTRACE_PID _getpid()
#else
#include <unistd.h>
#define PLCTRACE_PID getpid()
#endif

namespace trace {

namespace fs = std::filesystem;

namespace {

// The temporary files made, removed at the program's end.
struct Unpacked {
    std::mutex lock;
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::string>> made;  // gz, its plain copy: unpacked once
    ~Unpacked() {
        for (const std::string& path : paths) std::remove(path.c_str());
    }
};

Unpacked& Unpacked_Files() {
    static Unpacked files;
    return files;
}

const char kNote[] = "# plctap: ";
const char kOff[] = "tracing was off from ";
const char kUntraced[] = "process ";

bool Is_Gap(const std::string& line) {
    const size_t n = sizeof kNote - 1;
    if (line.compare(0, n, kNote) != 0) return false;
    if (line.compare(n, sizeof kOff - 1, kOff) == 0) return true;
    return line.compare(n, sizeof kUntraced - 1, kUntraced) == 0 &&
           (line.find(" ran untraced from ", n) != std::string::npos ||
            line.find(" runs untraced from ", n) != std::string::npos);
}

void Gap_Line(const char* text, size_t n, std::vector<std::string>& gaps) {
    if (n > 0 && text[n - 1] == '\r') --n;
    std::string line(text, n);
    if (Is_Gap(line)) gaps.push_back(line.substr(sizeof kNote - 1));
}

// Only note lines can name a gap: the text is searched for line starts of
// '#' rather than split into every line (a day's trace holds a few).
void Gaps_Of(const std::string& path, std::vector<std::string>& gaps) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return;
    std::vector<char> text(1 << 20);
    size_t held = 0;  // the start of a line not yet ended, kept at the front
    while (true) {
        if (held == text.size()) {
            text.resize(text.size() * 2);
        }
        size_t got = fread(text.data() + held, 1, text.size() - held, file);
        size_t n = held + got;
        bool end = got == 0;
        // The whole lines in text[0, whole); at the file's end all of it.
        size_t whole = n;
        if (!end) {
            while (whole > 0 && text[whole - 1] != '\n') --whole;
        }
        const char* p = text.data();
        for (size_t at = 0; at < whole;) {
            const char* line = p + at;
            if (*line == '#') {
                const void* nl = memchr(line, '\n', whole - at);
                size_t length = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - line) : whole - at;
                Gap_Line(line, length, gaps);
            }
            // The next line that is a note.
            const char* next = static_cast<const char*>(memchr(line, '\n', whole - at));
            while (next != nullptr && next + 1 < p + whole && next[1] != '#') {
                next = static_cast<const char*>(memchr(next + 1, '\n', static_cast<size_t>(p + whole - next - 1)));
            }
            if (next == nullptr) break;
            at = static_cast<size_t>(next + 1 - p);
        }
        if (end) break;
        memmove(text.data(), text.data() + whole, n - whole);
        held = n - whole;
    }
    fclose(file);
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
        if (name.size() <= own.size() || name.compare(0, own.size(), own) != 0) continue;
        Generation g;
        if (!Trace_Set_Generation_Of(name.c_str() + own.size(), name.size() - own.size(), &g.number, &g.compressed)) {
            continue;
        }
        g.path = (dir / name).string();
        if (!file.has_parent_path()) g.path = name;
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

bool Unpack_Generation(const std::string& gz, std::string& plain, std::string& error) {
    static std::atomic<unsigned> made{0};
    {
        Unpacked& files = Unpacked_Files();
        std::lock_guard<std::mutex> hold(files.lock);
        for (const auto& done : files.made) {
            if (done.first == gz) {
                plain = done.second;
                return true;
            }
        }
    }
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = fs::path(".");
    plain = (temp / ("plctrace-" + std::to_string(PLCTRACE_PID) + "-" + std::to_string(made++) + ".txt")).string();
    gzFile in = gzopen(gz.c_str(), "rb");
    if (in == nullptr) {
        error = gz + ": cannot read the file";
        return false;
    }
    std::FILE* out = std::fopen(plain.c_str(), "wb");
    if (out == nullptr) {
        gzclose(in);
        error = gz + ": cannot unpack it into " + plain;
        return false;
    }
    {
        Unpacked& files = Unpacked_Files();
        std::lock_guard<std::mutex> hold(files.lock);
        files.paths.push_back(plain);
    }
    std::vector<char> block(1 << 20);
    bool ok = true;
    for (int n; ok && (n = gzread(in, block.data(), static_cast<unsigned>(block.size()))) != 0;) {
        ok = n > 0 && std::fwrite(block.data(), 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
    }
    int errnum = Z_OK;
    gzerror(in, &errnum);
    ok = ok && errnum == Z_OK;
    gzclose(in);
    ok = std::fclose(out) == 0 && ok;
    // A copy cut short keeps what it holds: its last line, cut, is named
    // damaged by the reader as any cut line is.
    if (!ok) error = gz + ": cut short or damaged (not a whole gzip file)";
    Unpacked& files = Unpacked_Files();
    std::lock_guard<std::mutex> hold(files.lock);
    files.made.emplace_back(gz, plain);
    return true;
}

std::vector<std::string> Trace_Set_Gaps(const std::string& name) {
    std::vector<std::string> gaps;
    for (const TraceSetFile& file : Trace_Set_Files(name)) Gaps_Of(file.path, gaps);
    std::vector<char> marks(name.size() + 16);
    if (Trace_Set_Marks_Name(name.c_str(), name.size(), marks.data(), marks.size()) != 0) {
        Gaps_Of(marks.data(), gaps);
    }
    return gaps;
}

}  // namespace trace
