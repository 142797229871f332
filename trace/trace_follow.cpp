#include "trace/trace_follow.h"

#include "trace/trace_set_names.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace trace {

namespace {

// What a file is, whatever its name: so that a name leading elsewhere is seen.
struct FileId {
    uint64_t volume = 0, index = 0;
    bool operator==(const FileId& o) const { return volume == o.volume && index == o.index; }
};

#ifdef _WIN32
typedef HANDLE Native;
const Native kNone = INVALID_HANDLE_VALUE;

std::wstring Wide(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<size_t>(n) : 1u, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &out[0], n);
    out.resize(out.size() - 1);
    return out;
}

Native Open(const std::string& path, DWORD access) {
    return CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

Native Open_File(const std::string& path) { return Open(path, GENERIC_READ); }

bool Id_Of(Native file, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
        return false;
    }
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool Id_Of_Name(const std::string& path, FileId& id) {
    Native file = Open(path, FILE_READ_ATTRIBUTES);
    if (file == kNone) {
        return false;
    }
    bool ok = Id_Of(file, id);
    CloseHandle(file);
    return ok;
}

long long Read_Some(Native file, char* buffer, size_t room) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, static_cast<DWORD>(room), &n, nullptr)) {
        return -1;
    }
    return n;
}

uint64_t Size_Of(Native file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0u;
}

void Seek(Native file, uint64_t at) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(at);
    SetFilePointerEx(file, to, nullptr, FILE_BEGIN);
}

void Close(Native file) { CloseHandle(file); }
#else
typedef int Native;
const Native kNone = -1;

Native Open_File(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

bool Id_From(const struct stat& st, FileId& id) {
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool Id_Of(Native file, FileId& id) {
    struct stat st;
    return fstat(file, &st) == 0 && Id_From(st, id);
}

bool Id_Of_Name(const std::string& path, FileId& id) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && Id_From(st, id);
}

long long Read_Some(Native file, char* buffer, size_t room) { return read(file, buffer, room); }

uint64_t Size_Of(Native file) {
    struct stat st;
    return fstat(file, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0u;
}

void Seek(Native file, uint64_t at) { lseek(file, static_cast<off_t>(at), SEEK_SET); }

void Close(Native file) { close(file); }
#endif

}  // namespace

struct TraceFollower::Held {
    unsigned writer = 1;
    std::string path;
    Native file = kNone;
    FileId id;
    uint64_t offset = 0;  // read so far
    std::string partial;  // the bytes of a line whose "\n" has not come yet
    int number = 0;       // lines of the file handed on; -1: joined at its end, not counted

    ~Held() { Let_Go(); }

    void Let_Go() {
        if (file != kNone) {
            Close(file);
        }
        file = kNone;
        partial.clear();
        offset = 0;
    }

    // Opens the name; from its end only for the files there when following began.
    void Take(bool at_end) {
        file = Open_File(path);
        if (file == kNone) {
            return;
        }
        if (!Id_Of(file, id)) {
            id = FileId();
        }
        offset = 0;
        number = 0;
        if (at_end) {
            number = -1;
            offset = Size_Of(file);
            // Inside a line unless the file ends with one: the rest of a cut
            // line is no line of its own.
            char last = '\n';
            if (offset != 0) {
                Seek(file, offset - 1);
                if (Read_Some(file, &last, 1) != 1) {
                    last = '\n';
                }
            }
            Seek(file, offset);
            skip_to_line = last != '\n';
        }
    }

    // Reads what was written since, handing on the whole lines.
    void Read(std::vector<FollowedLine>& out) {
        char buffer[65536];
        if (Size_Of(file) < offset) {  // cut shorter: another file under the handle's name
            Seek(file, 0);
            offset = 0;
            partial.clear();
            number = 0;
        }
        for (;;) {
            long long n = Read_Some(file, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            offset += static_cast<uint64_t>(n);
            partial.append(buffer, static_cast<size_t>(n));
        }
        size_t start = 0;
        for (size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n', start)) {
            std::string line = partial.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            start = end + 1;
            if (skip_to_line) {  // began inside a line
                skip_to_line = false;
                continue;
            }
            if (number >= 0) {
                ++number;
            }
            out.push_back({writer, line, number > 0 ? number : 0});
        }
        partial.erase(0, start);
    }

    bool skip_to_line = false;
};

TraceFollower::TraceFollower(const std::string& name, FollowFrom from) : name_(name) {
    for (unsigned writer = 1; writer <= TRACE_SET_WRITERS_MAX; ++writer) {
        std::unique_ptr<Held> held(new Held);
        held->writer = writer;
        std::vector<char> path(name.size() + 16);
        if (Trace_Set_Writer_Name(name.c_str(), name.size(), writer, path.data(), path.size()) == 0) {
            break;
        }
        held->path = path.data();
        held->Take(from == FOLLOW_FROM_END);
        writers_.push_back(std::move(held));
    }
}

TraceFollower::~TraceFollower() = default;

std::vector<FollowedLine> TraceFollower::Poll() {
    std::vector<FollowedLine> lines;
    for (const std::unique_ptr<Held>& held : writers_) {
        if (held->file == kNone) {
            held->Take(false);  // a writer that appeared, or a name made again
            if (held->file == kNone) {
                continue;
            }
        }
        held->Read(lines);
        FileId now;
        if (!Id_Of_Name(held->path, now) || !(now == held->id)) {
            // Rotated or moved away: the held file was read to its end; what
            // stands at the name now is a file of its own, from its start.
            held->Read(lines);
            held->Let_Go();
            held->Take(false);
            if (held->file != kNone) {
                held->Read(lines);
            }
        }
    }
    return lines;
}

}  // namespace trace
