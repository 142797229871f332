#include "settings.h"

#include <string.h>

namespace plctap {

namespace {

const uint64_t DEFAULT_LIMIT = 64ull * 1024 * 1024;

wchar_t self_path[PATH_SIZE];
wchar_t tap_dir[PATH_SIZE];  // with the trailing backslash

void Note(Settings& settings, const Line& note) {
    Put(settings.notes, note.text, note.n);
    Put(settings.notes, "\n");
}

bool Is_Absolute(const wchar_t* path) {
    return path[0] == L'\\' || path[0] == L'/' || (path[0] != L'\0' && path[1] == L':');
}

bool Get_Env(const wchar_t* name, wchar_t* out) {
    DWORD n = GetEnvironmentVariableW(name, out, PATH_SIZE);
    return n > 0 && n < PATH_SIZE;
}

// "0.5" megabytes, as bytes; false when it is not a number.
bool Parse_Megabytes(const char* text, uint64_t* bytes) {
    uint64_t whole = 0, fraction = 0, scale = 1;
    const char* p = text;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; ++p, digits = true) {
        if (whole > 1000000) {
            return false;
        }
        whole = whole * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (*p == '.') {
        for (++p; *p >= '0' && *p <= '9'; ++p, digits = true) {
            if (scale < 1000000000ull) {
                fraction = fraction * 10 + static_cast<uint64_t>(*p - '0');
                scale *= 10;
            }
        }
    }
    if (!digits || *p != '\0') {
        return false;
    }
    *bytes = whole * 1048576u + fraction * 1048576u / scale;
    return true;
}

void Set_Wide(const char* text, size_t n, wchar_t* out) {
    int m = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(n), out, PATH_SIZE - 1);
    out[m > 0 ? m : 0] = L'\0';
}

// plctap.conf, into `settings`; `limit` gets the text of its limit.
void Read_Conf(Settings& settings, char* limit, size_t limit_size) {
    wchar_t path[PATH_SIZE];
    if (!Resolve(L"plctap.conf", path)) {
        return;
    }
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    static char text[16384];
    DWORD size = 0;
    BOOL ok = ReadFile(file, text, sizeof text - 1, &size, nullptr);
    CloseHandle(file);
    if (!ok) {
        return;
    }
    text[size] = '\0';
    int number = 0;
    for (char* line = text; *line != '\0';) {
        char* end = line;
        while (*end != '\0' && *end != '\n') {
            ++end;
        }
        char* next = *end == '\0' ? end : end + 1;
        ++number;
        char* hash = line;
        while (hash < end && *hash != '#') {
            ++hash;
        }
        end = hash;
        while (end > line && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) {
            --end;
        }
        while (line < end && (*line == ' ' || *line == '\t')) {
            ++line;
        }
        char* word_end = line;
        while (word_end < end && *word_end != ' ' && *word_end != '\t') {
            ++word_end;
        }
        char* value = word_end;
        while (value < end && (*value == ' ' || *value == '\t')) {
            ++value;
        }
        size_t word = static_cast<size_t>(word_end - line), n = static_cast<size_t>(end - value);
        if (word == 0) {
            // blank or comment
        } else if (word == 6 && memcmp(line, "driver", 6) == 0 && n > 0) {
            Set_Wide(value, n, settings.driver);
        } else if (word == 5 && memcmp(line, "trace", 5) == 0 && n > 0) {
            Set_Wide(value, n, settings.trace);
            settings.trace_relative_to_tap = true;
        } else if (word == 5 && memcmp(line, "limit", 5) == 0 && n > 0 && n < limit_size) {
            memcpy(limit, value, n);
            limit[n] = '\0';
        } else {
            Line note;
            note.n = 0;
            Put(note, "plctap.conf line ");
            Put_Uint(note, static_cast<uint64_t>(number));
            Put(note, " not understood, ignored (driver PATH, trace PATH, limit MB)");
            Note(settings, note);
        }
        line = next;
    }
}

}  // namespace

void Read_Settings(HMODULE self, Settings& settings) {
    DWORD n = GetModuleFileNameW(self, self_path, PATH_SIZE);
    self_path[n < PATH_SIZE ? n : PATH_SIZE - 1] = L'\0';
    lstrcpynW(tap_dir, self_path, PATH_SIZE);
    wchar_t* slash = wcsrchr(tap_dir, L'\\');
    if (slash != nullptr) {
        slash[1] = L'\0';
    }

    settings.notes.n = 0;
    char limit[32] = "";
    Read_Conf(settings, limit, sizeof limit);
    wchar_t env[PATH_SIZE];
    if (Get_Env(L"PLCTAP_DRIVER", env)) {
        lstrcpynW(settings.driver, env, PATH_SIZE);
    }
    if (Get_Env(L"PLCTAP_TRACE", env)) {
        lstrcpynW(settings.trace, env, PATH_SIZE);
        settings.trace_relative_to_tap = false;
    }
    if (Get_Env(L"PLCTAP_LIMIT", env)) {
        int m = WideCharToMultiByte(CP_UTF8, 0, env, -1, limit, sizeof limit, nullptr, nullptr);
        if (m <= 0) {
            lstrcpynA(limit, "?", sizeof limit);
        }
    }
    // Never a search: an absolute path, or one taken from the tap's folder.
    wchar_t given[PATH_SIZE];
    lstrcpynW(given, settings.driver, PATH_SIZE);
    if (!Resolve(given[0] != L'\0' ? given : L"X_UTW2.real.dll", settings.driver)) {
        lstrcpynW(settings.driver, given, PATH_SIZE);
    }

    settings.limit = DEFAULT_LIMIT;
    if (limit[0] != '\0' && !Parse_Megabytes(limit, &settings.limit)) {
        Line note;
        note.n = 0;
        Put(note, "limit ");
        Put(note, limit);
        Put(note, " is not a number of megabytes; 64 it is");
        Note(settings, note);
        settings.limit = DEFAULT_LIMIT;
    }
}

const wchar_t* Tap_Path() { return self_path; }

bool Resolve(const wchar_t* path, wchar_t* out) {
    wchar_t joined[PATH_SIZE * 2];
    if (Is_Absolute(path)) {
        lstrcpynW(joined, path, PATH_SIZE * 2);
    } else {
        lstrcpynW(joined, tap_dir, PATH_SIZE * 2);
        size_t n = wcslen(joined);
        lstrcpynW(joined + n, path, static_cast<int>(PATH_SIZE * 2 - n));
    }
    DWORD n = GetFullPathNameW(joined, PATH_SIZE, out, nullptr);
    return n > 0 && n < PATH_SIZE;
}

}  // namespace plctap
