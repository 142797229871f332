/*
 * Turns a growing text file into whole, numbered lines on Windows and POSIX. Poll drives the rest:
 * it opens the path if no handle is held, reads to the present end, then compares the file behind
 * the handle with the one the path names now, and on a difference finishes the old file and starts
 * the new one. Offset, line number and unfinished tail belong to the open handle and start over in
 * Open, while the file index runs on. A null handle means that no file is open.
 */
#include "follow.h"

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace plctrace_wireshark {

namespace {

// Equality leaves out the size, because a followed file grows between two looks; the size is
// compared with the read offset instead.
struct Identity {
    uint64_t volume = 0, index = 0, size = 0;
    bool operator==(const Identity& o) const { return volume == o.volume && index == o.index; }
};

#ifdef _WIN32

// Shared for all three so that the tap goes on writing, rotates (renames
// the file to NAME.1) and removes an old NAME.1 while it is followed.
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void* Open_File(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void Close_File(void* handle) { CloseHandle(static_cast<HANDLE>(handle)); }

bool Identity_Of(void* handle, Identity& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(static_cast<HANDLE>(handle), &info)) return false;
    id.volume = info.dwVolumeSerialNumber;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1 and low 2
    // give 0x100000002.
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

bool Identity_Of_Path(const std::string& path, Identity& id) {
    HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = Identity_Of(h, id);
    CloseHandle(h);
    return ok;
}

long Read_File(void* handle, char* buffer, size_t size) {
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle), buffer, static_cast<DWORD>(size), &got, nullptr)) return -1;
    return static_cast<long>(got);
}


#else

// Boxed on the heap so that descriptor 0, which is valid, does not become a null pointer.
// Close_File frees the box.
struct Fd {
    int fd;
};

void* Open_File(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd < 0 ? nullptr : new Fd{fd};
}

void Close_File(void* handle) {
    close(static_cast<Fd*>(handle)->fd);
    delete static_cast<Fd*>(handle);
}

void From_Stat(const struct stat& st, Identity& id) {
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<uint64_t>(st.st_size);
}

bool Identity_Of(void* handle, Identity& id) {
    struct stat st;
    if (fstat(static_cast<Fd*>(handle)->fd, &st) != 0) return false;
    From_Stat(st, id);
    return true;
}

bool Identity_Of_Path(const std::string& path, Identity& id) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    From_Stat(st, id);
    return true;
}

long Read_File(void* handle, char* buffer, size_t size) {
    return static_cast<long>(read(static_cast<Fd*>(handle)->fd, buffer, size));
}


#endif

}  // namespace

Follower::Follower(std::string path) : path_(std::move(path)) {}

Follower::~Follower() { Close(); }

void Follower::Close() {
    if (handle_ != nullptr) Close_File(handle_);
    handle_ = nullptr;
}

// Expects no handle to be held, as the old one would be overwritten. A failed open leaves the
// counters alone, so it can be tried again at the next Poll.
bool Follower::Open() {
    handle_ = Open_File(path_);
    if (handle_ == nullptr) return false;
    if (opened_once_) ++file_;
    offset_ = 0;
    number_ = 0;
    partial_.clear();
    if (!opened_once_ && skip_existing_) {
        // From the end, counting the lines passed so that numbers stay the file's.
        std::vector<Line> skipped;
        Read_More(skipped);
    }
    // Set last, because both tests above ask whether an earlier open succeeded.
    opened_once_ = true;
    return true;
}

// Reading "ab\r\ncd" yields the line "ab" and keeps "cd" in partial_; a later "e\n" completes it
// to "cde". offset_ counts raw bytes, line ends included, so that it compares with the file's
// size.
bool Follower::Read_More(std::vector<Line>& lines) {
    bool any = false;
    char buffer[1 << 16];
    while (true) {
        long got = Read_File(handle_, buffer, sizeof buffer);
        if (got <= 0) break;
        any = true;
        offset_ += static_cast<uint64_t>(got);
        size_t start = 0;
        for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
            if (buffer[i] != '\n') continue;
            partial_.append(buffer + start, i - start);
            // Checked after the join, so a '\r' that ended the previous block is removed too.
            if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
            lines.push_back({std::move(partial_), ++number_, file_});
            partial_.clear();
            start = i + 1;
        }
        partial_.append(buffer + start, static_cast<size_t>(got) - start);
    }
    return any;
}

void Follower::Flush_Partial(std::vector<Line>& lines) {
    if (partial_.empty()) return;
    lines.push_back({std::move(partial_), ++number_, file_});
    partial_.clear();
}

// A size below the offset means the same file was cut short, such as 120 bytes after 500 were
// read.
bool Follower::Replaced() const {
    Identity now, held;
    if (!Identity_Of_Path(path_, now) || !Identity_Of(handle_, held)) return false;  // not there: wait
    return !(now == held) || now.size < offset_;
}

void Follower::Poll(std::vector<Line>& lines) {
    if (handle_ == nullptr && !Open()) return;
    Read_More(lines);
    if (!Replaced()) return;
    // Renamed away or replaced: what was written before is read to its end,
    // a line cut at the end of the old file is passed on as it is, and the
    // new file is read from its start.
    Identity held;
    bool truncated = Identity_Of(handle_, held) && held.size < offset_;
    // A second read, for what the writer added between the first read and the rename. After a
    // truncation the read position lies past the end, so it is left out.
    if (!truncated) Read_More(lines);
    Flush_Partial(lines);
    Close();
    // If the new file is not there yet, the handle stays null and the next Poll tries again.
    if (Open()) Read_More(lines);
}

}  // namespace plctrace_wireshark
