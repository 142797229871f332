#include "history.h"

#include <atomic>
#include <string.h>

#include <zlib.h>

#include "settings.h"
#include "trace_file.h"
#include "trace/trace_set_names.h"

namespace plctap {

namespace {

const size_t NAME_ROOM = PATH_SIZE + 64;
const DWORD LOOK_MS = 1000;

wchar_t set_base[PATH_SIZE];
std::atomic<uint64_t> budget_bytes{0};
std::atomic<uint64_t> seen_bytes{0};
std::atomic<uint32_t> seen_generations{0};
HANDLE wake = nullptr;
HANDLE started = nullptr;
const DWORD THREAD_START_MS = 1000;

// One file of the set, as found.
enum FileKind { KIND_CURRENT, KIND_PLAIN, KIND_COMPRESSED, KIND_PART, KIND_MARKS };

struct SetFile {
    wchar_t path[NAME_ROOM];
    FileKind kind;
    unsigned generation;
    uint64_t size;
    uint64_t created, written;  // UTC FILETIME
    DWORD owner;                // KIND_PART: the process compressing it
    unsigned writer;            // of the set; 0 for the file of untraced processes
};

const size_t FILES_MAX = 1024;  // beyond it the set is pruned a round at a time
SetFile files[FILES_MAX];       // the thread's (and the check's) only
size_t file_count;
uint64_t unlisted_bytes;  // of the files past FILES_MAX: counted for the budget all the same

uint64_t Wide_Time(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The folder of `path` (with its backslash) and where its file name starts.
size_t Name_At(const wchar_t* path) {
    const wchar_t* slash = wcsrchr(path, L'\\');
    const wchar_t* other = wcsrchr(path, L'/');
    if (other != nullptr && (slash == nullptr || other > slash)) {
        slash = other;
    }
    return slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
}

bool Parse_Part(const wchar_t* suffix, size_t n, unsigned* generation, DWORD* owner) {
    // ".N.gz.PID.tmp"
    static const wchar_t tail[] = L".tmp";
    if (n < 4 || wcscmp(suffix + n - 4, tail) != 0) {
        return false;
    }
    size_t end = n - 4, dot = end;
    while (dot > 0 && suffix[dot - 1] >= L'0' && suffix[dot - 1] <= L'9') {
        --dot;
    }
    if (dot == end || dot == 0 || suffix[dot - 1] != L'.') {
        return false;
    }
    DWORD pid = 0;
    for (size_t i = dot; i < end; ++i) {
        pid = pid * 10 + static_cast<DWORD>(suffix[i] - L'0');
    }
    bool compressed = false;
    if (!Trace_Set_Generation_Of(suffix, dot - 1, generation, &compressed) || !compressed) {
        return false;
    }
    *owner = pid;
    return true;
}

void Add_File(const wchar_t* dir, size_t dir_n, const WIN32_FIND_DATAW& found, FileKind kind, unsigned generation,
              DWORD owner, unsigned writer) {
    if (file_count == FILES_MAX || dir_n + wcslen(found.cFileName) + 1 > NAME_ROOM) {
        unlisted_bytes += (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        return;
    }
    SetFile& file = files[file_count++];
    memcpy(file.path, dir, dir_n * sizeof(wchar_t));
    lstrcpynW(file.path + dir_n, found.cFileName, static_cast<int>(NAME_ROOM - dir_n));
    file.kind = kind;
    file.generation = generation;
    file.size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    file.created = Wide_Time(found.ftCreationTime);
    file.written = Wide_Time(found.ftLastWriteTime);
    file.owner = owner;
    file.writer = writer;
}

// Every file of the set `base` into `files`.
void List_Set(const wchar_t* base) {
    file_count = 0;
    unlisted_bytes = 0;
    size_t n = wcslen(base), dir_n = Name_At(base);
    wchar_t name[NAME_ROOM], pattern[NAME_ROOM];
    for (unsigned writer = 0; writer <= TRACE_SET_WRITERS_MAX; ++writer) {
        size_t m = writer == 0 ? Trace_Set_Marks_Name(base, n, name, NAME_ROOM - 2)
                               : Trace_Set_Writer_Name(base, n, writer, name, NAME_ROOM - 2);
        if (m == 0) {
            return;
        }
        lstrcpynW(pattern, name, static_cast<int>(NAME_ROOM));
        lstrcpynW(pattern + m, L"*", 2);
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW(pattern, &found);
        if (find == INVALID_HANDLE_VALUE) {
            continue;
        }
        const size_t own = m - dir_n;  // the file name's length
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || wcslen(found.cFileName) < own ||
                CompareStringOrdinal(found.cFileName, static_cast<int>(own), name + dir_n, static_cast<int>(own),
                                     TRUE) != CSTR_EQUAL) {
                continue;
            }
            const wchar_t* suffix = found.cFileName + own;
            size_t suffix_n = wcslen(suffix);
            unsigned generation = 0;
            bool compressed = false;
            DWORD owner = 0;
            if (suffix_n == 0) {
                Add_File(base, dir_n, found, writer == 0 ? KIND_MARKS : KIND_CURRENT, 0, 0, writer);
            } else if (writer != 0 && Trace_Set_Generation_Of(suffix, suffix_n, &generation, &compressed)) {
                Add_File(base, dir_n, found, compressed ? KIND_COMPRESSED : KIND_PLAIN, generation, 0, writer);
            } else if (writer != 0 && Parse_Part(suffix, suffix_n, &generation, &owner)) {
                Add_File(base, dir_n, found, KIND_PART, generation, owner, writer);
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
}

// The size a gzip file held before: its trailer's last four bytes (mod 4 GB,
// and a generation is far smaller).
uint64_t Gzip_Original(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    uint8_t tail[4] = {0, 0, 0, 0};
    DWORD got = 0;
    LARGE_INTEGER back;
    back.QuadPart = -4;
    if (!SetFilePointerEx(file, back, nullptr, FILE_END) || !ReadFile(file, tail, 4, &got, nullptr) || got != 4) {
        got = 0;
    }
    CloseHandle(file);
    uint32_t original = tail[0] | tail[1] << 8 | tail[2] << 16 | static_cast<uint32_t>(tail[3]) << 24;
    return got == 4 ? original : 0;
}

void Figures_Of_List(SetFigures& figures, bool originals) {
    memset(&figures, 0, sizeof figures);
    figures.bytes = unlisted_bytes;
    for (size_t i = 0; i < file_count; ++i) {
        const SetFile& file = files[i];
        figures.bytes += file.size;
        ++figures.files;
        if (file.kind == KIND_PLAIN || file.kind == KIND_COMPRESSED) {
            ++figures.generations;
        }
        if (file.kind == KIND_COMPRESSED) {
            figures.compressed_bytes += file.size;
            figures.compressed_from += originals ? Gzip_Original(file.path) : 0;
        } else if (file.kind != KIND_PART) {
            figures.plain_bytes += file.size;
        }
        // (Where the file system keeps no creation time, the last write stands for it.)
        uint64_t began = file.created != 0 && file.created < file.written ? file.created : file.written;
        if (file.kind != KIND_MARKS && (figures.first_wall == 0 || began < figures.first_wall)) {
            figures.first_wall = began;
        }
        if (file.written > figures.last_wall) {
            figures.last_wall = file.written;
        }
    }
}

// ---- compression: zlib's memory from a fixed arena, no heap ---------------

alignas(16) uint8_t arena[512 * 1024];
size_t arena_used;

voidpf Arena_Alloc(voidpf, uInt items, uInt size) {
    size_t n = (static_cast<size_t>(items) * size + 15) & ~static_cast<size_t>(15);
    if (n > sizeof arena - arena_used) {
        return Z_NULL;
    }
    void* p = arena + arena_used;
    arena_used += n;
    return p;
}

void Arena_Free(voidpf, voidpf) {}

uint8_t in_block[64 * 1024], out_block[64 * 1024];

bool Write_All(HANDLE file, const uint8_t* data, size_t n) {
    DWORD written = 0;
    return WriteFile(file, data, static_cast<DWORD>(n), &written, nullptr) && written == n;
}

// `from` into gzip at `to`; false (and `to` gone) on any failure.
bool Gzip_File(const wchar_t* from, const wchar_t* to) {
    HANDLE in = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        return false;
    }
    HANDLE out = CreateFileW(to, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        CloseHandle(in);
        return false;
    }
    z_stream z;
    memset(&z, 0, sizeof z);
    z.zalloc = Arena_Alloc;
    z.zfree = Arena_Free;
    arena_used = 0;
    bool ok = deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    int flush = Z_NO_FLUSH;
    while (ok && flush != Z_FINISH) {
        DWORD got = 0;
        if (!ReadFile(in, in_block, sizeof in_block, &got, nullptr)) {
            ok = false;
            break;
        }
        flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = in_block;
        z.avail_in = got;
        do {
            z.next_out = out_block;
            z.avail_out = sizeof out_block;
            int rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            ok = Write_All(out, out_block, sizeof out_block - z.avail_out);
        } while (ok && z.avail_out == 0);
    }
    deflateEnd(&z);
    FILETIME created, accessed, written;
    if (ok && GetFileTime(in, &created, &accessed, &written)) {
        SetFileTime(out, &created, &accessed, &written);  // the generation keeps its age for the pruning
    }
    ok = FlushFileBuffers(out) && ok;
    CloseHandle(out);
    CloseHandle(in);
    if (!ok) {
        DeleteFileW(to);
    }
    return ok;
}

// A plain generation into NAME.N.gz: made under a name of its own, renamed
// whole, then the plain one goes. Another process that did it first wins.
void Compress(const SetFile& file) {
    wchar_t done[NAME_ROOM], part[NAME_ROOM];
    size_t n = wcslen(file.path);
    if (n + 32 > NAME_ROOM) {
        return;
    }
    lstrcpynW(done, file.path, static_cast<int>(NAME_ROOM));
    lstrcpynW(done + n, L".gz", 4);
    wsprintfW(part, L"%s.%lu.tmp", done, static_cast<unsigned long>(GetCurrentProcessId()));
    // Compressed already, its plain file kept by a reader that held it: only that goes.
    if (GetFileAttributesW(done) != INVALID_FILE_ATTRIBUTES) {
        DeleteFileW(file.path);
        return;
    }
    if (!Gzip_File(file.path, part)) {
        return;
    }
    if (!MoveFileExW(part, done, MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(part);
        if (GetFileAttributesW(done) == INVALID_FILE_ATTRIBUTES) {
            return;
        }
    }
    DeleteFileW(file.path);
}

bool Alive(DWORD pid) {
    if (pid == GetCurrentProcessId()) {
        return true;
    }
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// The oldest closed generation of the list, or none.
SetFile* Oldest_Generation() {
    SetFile* oldest = nullptr;
    for (size_t i = 0; i < file_count; ++i) {
        SetFile& file = files[i];
        if ((file.kind == KIND_PLAIN || file.kind == KIND_COMPRESSED) && file.size != UINT64_MAX &&
            (oldest == nullptr || file.written < oldest->written)) {
            oldest = &file;
        }
    }
    return oldest;
}

// Whether another live process writes writer `writer`'s file now: it holds
// it without sharing writing. Its generations are then its own to compress.
bool Written_By_Another(unsigned writer, unsigned own) {
    wchar_t name[NAME_ROOM];
    if (writer == own || Trace_Set_Writer_Name(set_base, wcslen(set_base), writer, name, NAME_ROOM) == 0) {
        return false;
    }
    HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// One round: compress what is closed (this process's own generations, and
// those no live writer owns), drop what a dead process left half made, and
// delete the oldest generations while the set is over its budget.
void Look_After_Set() {
    unsigned own = Own_Writer();
    List_Set(set_base);
    for (size_t i = 0; i < file_count; ++i) {
        if (files[i].kind == KIND_PLAIN && !Written_By_Another(files[i].writer, own)) {
            Compress(files[i]);
        } else if (files[i].kind == KIND_PART && !Alive(files[i].owner)) {
            DeleteFileW(files[i].path);
        }
    }
    List_Set(set_base);
    SetFigures figures;
    Figures_Of_List(figures, false);
    uint64_t budget = budget_bytes.load(std::memory_order_relaxed);
    while (budget != 0 && figures.bytes > budget) {
        SetFile* oldest = Oldest_Generation();
        if (oldest == nullptr) {
            break;
        }
        if (DeleteFileW(oldest->path) || GetLastError() == ERROR_FILE_NOT_FOUND) {
            figures.bytes -= oldest->size;
            --figures.generations;
        }
        oldest->size = UINT64_MAX;  // tried: not again this round
    }
    seen_bytes.store(figures.bytes, std::memory_order_relaxed);
    seen_generations.store(figures.generations, std::memory_order_relaxed);
}

DWORD WINAPI History_Thread(void*) {
    SetEvent(started);
    // Below the host's threads, and its disk reads and writes too where Windows has that.
    if (!SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN)) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
    }
    for (;;) {
        Retry_Trace();
        Look_After_Set();
        WaitForSingleObject(wake, LOOK_MS);
    }
}

}  // namespace

void Start_History(const wchar_t* base, uint64_t budget) {
    if (base[0] == L'\0' || wake != nullptr) {
        return;
    }
    lstrcpynW(set_base, base, PATH_SIZE);
    budget_bytes.store(budget, std::memory_order_relaxed);
    // The thread runs the tap's code to the end of the process: the tap stays loaded.
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&Start_History), &pinned);
    wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread =
        CreateThread(nullptr, 64 * 1024, History_Thread, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread != nullptr) {
        CloseHandle(thread);
        // Until it runs its own code: a process that ends while one of its
        // threads is still being started can crash in that thread under
        // Wine (x86). Bounded, for a start the loader holds up.
        WaitForSingleObject(started, THREAD_START_MS);
    }
}

bool Next_Generation_Name(const wchar_t* path, wchar_t* out, size_t room) {
    size_t n = wcslen(path), dir_n = Name_At(path);
    if (n + 16 > room) {
        return false;
    }
    wchar_t pattern[NAME_ROOM];
    lstrcpynW(pattern, path, static_cast<int>(NAME_ROOM - 3));
    lstrcpynW(pattern + n, L".*", 3);
    unsigned last = 0;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern, &found);
    if (find != INVALID_HANDLE_VALUE) {
        const size_t own = n - dir_n;
        do {
            size_t m = wcslen(found.cFileName);
            unsigned generation = 0;
            bool compressed = false;
            DWORD owner = 0;
            if (m > own &&
                (Trace_Set_Generation_Of(found.cFileName + own, m - own, &generation, &compressed) ||
                 Parse_Part(found.cFileName + own, m - own, &generation, &owner)) &&
                generation > last) {
                last = generation;
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    wsprintfW(out, L"%s.%u", path, last + 1);
    return true;
}

void Generation_Closed() {
    if (wake != nullptr) {
        SetEvent(wake);
    }
}

void History_Figures(uint64_t& set_bytes, uint32_t& generations, uint64_t& budget) {
    set_bytes = seen_bytes.load(std::memory_order_relaxed);
    generations = seen_generations.load(std::memory_order_relaxed);
    budget = budget_bytes.load(std::memory_order_relaxed);
}

void Look_At_Set(const wchar_t* base, SetFigures& figures) {
    List_Set(base);
    Figures_Of_List(figures, true);
}

void Append_Mark(const wchar_t* base, const char* text, size_t n, bool last) {
    static HANDLE file = INVALID_HANDLE_VALUE;
    wchar_t marks[NAME_ROOM];
    if (file == INVALID_HANDLE_VALUE && base[0] != L'\0' &&
        Trace_Set_Marks_Name(base, wcslen(base), marks, NAME_ROOM) != 0) {
        // Appends of one write each land whole, whatever other processes append.
        file =
            CreateFileW(marks, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(n), &written, nullptr);
    if (last) {
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
}

}  // namespace plctap
