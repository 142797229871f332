// A reader that holds the metrics file as windows_exporter does: open with
// sharing of reading and writing but not deletion, read it whole, keep it
// open a while. While it holds the file the writer cannot rename over it.
//
//   holding_reader FILE SECONDS HOLD_MS
//
// Prints "reads N torn T caught_up_ms C": every read must be whole (ends in a
// line feed, holds the file's last series), and once the reader lets go the
// file must be written again within the writer's next turns (C, the ms from
// letting go to a newer write; -1 when none came within 5 s).
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

bool Read(const wchar_t* path, std::string& text, HANDLE* keep) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    text.clear();
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    if (keep != nullptr) {
        *keep = file;
    } else {
        CloseHandle(file);
    }
    return true;
}

bool Whole(const std::string& text) {
    return !text.empty() && text.back() == '\n' && text.find("plclink_writer_info") != std::string::npos;
}

std::string Written(const std::string& text) {
    size_t at = text.find("\nplclink_metrics_written_timestamp_seconds{");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at + 1) - at);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: holding_reader FILE SECONDS HOLD_MS\n");
        return 2;
    }
    const wchar_t* path = argv[1];
    ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(_wtoi(argv[2])) * 1000u;
    DWORD hold = static_cast<DWORD>(_wtoi(argv[3]));
    long reads = 0, torn = 0;
    std::string text, last;
    while (GetTickCount64() < until) {
        HANDLE file = INVALID_HANDLE_VALUE;
        if (!Read(path, text, &file)) {
            Sleep(5);
            continue;
        }
        ++reads;
        if (!Whole(text)) {
            ++torn;
        }
        last = text;
        Sleep(hold);
        CloseHandle(file);
        Sleep(1);
    }
    // Let go, and see the writer catch up.
    ULONGLONG released = GetTickCount64();
    long caught_up = -1;
    while (GetTickCount64() - released < 5000) {
        if (Read(path, text, nullptr)) {
            ++reads;
            if (!Whole(text)) {
                ++torn;
            } else if (Written(text) != Written(last)) {
                caught_up = static_cast<long>(GetTickCount64() - released);
                break;
            }
        }
        Sleep(10);
    }
    printf("reads %ld torn %ld caught_up_ms %ld\n", reads, torn, caught_up);
    return 0;
}
