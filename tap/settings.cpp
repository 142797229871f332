#include "settings.h"

#include <string.h>

#include "metrics/writer.h"

namespace plctap {

namespace {

const uint64_t DEFAULT_LIMIT = 64ull * 1024 * 1024;
const uint64_t CONF_SIZE_MAX = 1024 * 1024;  // larger is no settings file
const size_t LIMIT_TEXT = 32;
const size_t NOTES_ROOM = LINE_SIZE - 200;   // past this, one last note says more were cut

wchar_t self_path[PATH_SIZE];
wchar_t tap_dir[PATH_SIZE];  // with the trailing backslash

void Note(Settings& settings, const Line& note) {
    if (settings.notes.n > NOTES_ROOM) {
        return;
    }
    if (settings.notes.n + note.n + 1 > NOTES_ROOM) {
        Put(settings.notes, "more notes than fit here; plctap.exe check names them all\n");
        settings.notes.n = NOTES_ROOM + 1;
        return;
    }
    Put(settings.notes, note.text, note.n);
    Put(settings.notes, "\n");
}

// "plctap.conf line N " and `text`.
void Note_Line(Settings& settings, int number, const char* text) {
    Line note;
    note.n = 0;
    Put(note, "plctap.conf line ");
    Put_Uint(note, static_cast<uint64_t>(number));
    Put(note, " ");
    Put(note, text);
    Note(settings, note);
}

bool Is_Absolute(const wchar_t* path) {
    return path[0] == L'\\' || path[0] == L'/' || (path[0] != L'\0' && path[1] == L':');
}

// The variable `name` into `out`; false when unset. One too long for `out`
// is named rather than cut.
bool Get_Env(Settings& settings, const char* name, wchar_t* out) {
    wchar_t wide[32];
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 32);
    DWORD n = GetEnvironmentVariableW(wide, out, PATH_SIZE);
    if (n >= PATH_SIZE) {
        Line note;
        note.n = 0;
        Put(note, name);
        Put(note, " is longer than 1023 characters; not used");
        Note(settings, note);
        return false;
    }
    return n > 0;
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

// A path of plctap.conf line `number` into `out`, or why not as a note.
bool Set_Path(Settings& settings, int number, const char* text, size_t n, wchar_t* out) {
    int m = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(n), nullptr, 0);
    if (m <= 0) {
        Note_Line(settings, number, "not used: it is not UTF-8 (save plctap.conf as UTF-8, or UTF-16 with its mark)");
        return false;
    }
    if (static_cast<DWORD>(m) >= PATH_SIZE) {
        Note_Line(settings, number, "not used: the path is longer than 1023 characters");
        return false;
    }
    MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(n), out, PATH_SIZE - 1);
    out[m] = L'\0';
    return true;
}

// A setting taken from `number`: a line that set it before is not used.
void Take(Settings& settings, Origin& origin, int number) {
    if (origin.from == FROM_CONF) {
        Line note;
        note.n = 0;
        Put(note, "not used: line ");
        Put_Uint(note, static_cast<uint64_t>(number));
        Put(note, " sets it again");
        note.text[note.n] = '\0';
        Note_Line(settings, origin.line, note.text);
    }
    origin.from = FROM_CONF;
    origin.line = number;
}

// One line of plctap.conf, in UTF-8 without its line end.
void Take_Line(Settings& settings, int number, const char* line, const char* end, char* limit) {
    const char* hash = line;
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
    const char* word_end = line;
    while (word_end < end && *word_end != ' ' && *word_end != '\t') {
        ++word_end;
    }
    const char* value = word_end;
    while (value < end && (*value == ' ' || *value == '\t')) {
        ++value;
    }
    size_t word = static_cast<size_t>(word_end - line), n = static_cast<size_t>(end - value);
    if (word == 0) {
        return;  // blank or comment
    }
    if (word == 6 && memcmp(line, "driver", 6) == 0 && n > 0) {
        if (Set_Path(settings, number, value, n, settings.driver)) {
            Take(settings, settings.driver_from, number);
        }
    } else if (word == 5 && memcmp(line, "trace", 5) == 0 && n > 0) {
        if (Set_Path(settings, number, value, n, settings.trace)) {
            settings.trace_relative_to_tap = true;
            Take(settings, settings.trace_from, number);
        }
    } else if (word == 5 && memcmp(line, "limit", 5) == 0 && n > 0) {
        // Longer than any number of megabytes: kept cut, and found no number.
        size_t kept = n < LIMIT_TEXT - 2 ? n : LIMIT_TEXT - 2;
        memcpy(limit, value, kept);
        limit[kept] = n > kept ? '?' : '\0';
        limit[kept + 1] = '\0';
        Take(settings, settings.limit_from, number);
    } else if (word == 7 && memcmp(line, "metrics", 7) == 0 && n > 0) {
        if (Set_Path(settings, number, value, n, settings.metrics)) {
            Take(settings, settings.metrics_from, number);
        }
    } else if (word == 14 && memcmp(line, "metrics_period", 14) == 0 && n > 0) {
        // An invalid period never replaces a valid one.
        char text[LIMIT_TEXT];
        size_t kept = n < sizeof text - 1 ? n : sizeof text - 1;
        memcpy(text, value, kept);
        text[kept] = '\0';
        uint32_t period = 0;
        if (n == kept && Metrics_Parse_Period(text, period)) {
            settings.metrics_period = period;
            Take(settings, settings.metrics_period_from, number);
        } else {
            Note_Line(settings, number, "not used: metrics_period is not a number of seconds (1 to 3600)");
        }
    } else {
        Note_Line(settings, number,
                  "not understood, ignored (driver PATH, trace PATH, limit MB, metrics FOLDER, "
                  "metrics_period SECONDS)");
    }
}

void Take_Utf8(Settings& settings, const char* text, size_t size, char* limit) {
    const char* end = text + size;
    for (const char* line = text; line < end;) {
        const char* stop = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
        if (stop == nullptr) {
            stop = end;
        }
        Take_Line(settings, ++settings.conf_lines, line, stop, limit);
        line = stop + 1;
    }
}

// UTF-16 of either order, a line at a time into UTF-8.
void Take_Utf16(Settings& settings, const uint8_t* bytes, size_t units, bool big_endian, char* limit) {
    static wchar_t wide[8192];
    static char utf8[sizeof wide / sizeof wide[0] * 3];
    const size_t wide_room = sizeof wide / sizeof wide[0];
    size_t at = 0;
    while (at < units) {
        size_t n = 0;
        bool too_long = false;
        for (; at < units; ++at) {
            wchar_t unit = static_cast<wchar_t>(big_endian ? (bytes[2 * at] << 8) | bytes[2 * at + 1]
                                                           : bytes[2 * at] | (bytes[2 * at + 1] << 8));
            if (unit == L'\n') {
                ++at;
                break;
            }
            if (n < wide_room) {
                wide[n++] = unit;
            } else {
                too_long = true;
            }
        }
        int number = ++settings.conf_lines;
        int m = n == 0 ? 0 : WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), utf8, sizeof utf8, nullptr, nullptr);
        if (too_long) {
            Note_Line(settings, number, "not used: longer than 8192 characters");
        } else if (n > 0 && m <= 0) {
            Note_Line(settings, number, "not used: it is not UTF-16");
        } else {
            Take_Line(settings, number, utf8, utf8 + m, limit);
        }
    }
}

// plctap.conf, into `settings`; `limit` gets the text of its limit.
void Read_Conf(Settings& settings, char* limit) {
    if (!Resolve(L"plctap.conf", settings.conf)) {
        return;
    }
    HANDLE file = CreateFileW(settings.conf, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            settings.conf_found = true;
            Line note;
            note.n = 0;
            Put(note, "plctap.conf cannot be read:");
            Put_Error(note, error);
            Put(note, "; none of its settings is used");
            Note(settings, note);
        }
        return;
    }
    settings.conf_found = true;
    LARGE_INTEGER size;
    HANDLE mapping = nullptr;
    const uint8_t* bytes = nullptr;
    bool sized = GetFileSizeEx(file, &size) != 0;
    if (sized && size.QuadPart > 0 && static_cast<uint64_t>(size.QuadPart) <= CONF_SIZE_MAX) {
        mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        bytes = mapping != nullptr ? static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))
                                   : nullptr;
    }
    size_t n = bytes != nullptr ? static_cast<size_t>(size.QuadPart) : 0;
    if (sized && size.QuadPart == 0) {
        settings.conf_encoding = "UTF-8";
    } else if (bytes == nullptr) {
        Line note;
        note.n = 0;
        if (sized && static_cast<uint64_t>(size.QuadPart) > CONF_SIZE_MAX) {
            Put(note, "plctap.conf is larger than 1 MB, no settings file; none of it is used");
        } else {
            Put(note, "plctap.conf cannot be read:");
            Put_Error(note, GetLastError());
            Put(note, "; none of its settings is used");
        }
        Note(settings, note);
    } else if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        settings.conf_encoding = "UTF-8 with a byte-order mark";
        Take_Utf8(settings, reinterpret_cast<const char*>(bytes + 3), n - 3, limit);
    } else if (n >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        bool big = bytes[0] == 0xFE;
        settings.conf_encoding = big ? "UTF-16 BE with its mark" : "UTF-16 LE with its mark";
        Take_Utf16(settings, bytes + 2, (n - 2) / 2, big, limit);
    } else if (memchr(bytes, 0, n) != nullptr) {
        Line note;
        note.n = 0;
        Put(note, "plctap.conf holds NUL bytes (UTF-16 without its byte-order mark?); none of it is used: "
                  "save it as UTF-8");
        Note(settings, note);
    } else {
        settings.conf_encoding = "UTF-8";
        Take_Utf8(settings, reinterpret_cast<const char*>(bytes), n, limit);
    }
    if (bytes != nullptr) {
        UnmapViewOfFile(bytes);
    }
    if (mapping != nullptr) {
        CloseHandle(mapping);
    }
    CloseHandle(file);
}

// The variable `name` wins over plctap.conf's line: that line is not used.
bool Take_Env(Settings& settings, const char* name, Origin& origin, wchar_t* out) {
    if (!Get_Env(settings, name, out)) {
        return false;
    }
    if (origin.from == FROM_CONF) {
        Line note;
        note.n = 0;
        Put(note, "not used: ");
        Put(note, name);
        Put(note, " is set and wins");
        note.text[note.n] = '\0';
        Note_Line(settings, origin.line, note.text);
    }
    origin.from = FROM_ENVIRONMENT;
    origin.line = 0;
    return true;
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

    memset(&settings, 0, sizeof settings);
    char limit[LIMIT_TEXT] = "";
    Read_Conf(settings, limit);
    wchar_t env[PATH_SIZE];
    if (Take_Env(settings, "PLCTAP_DRIVER", settings.driver_from, env)) {
        lstrcpynW(settings.driver, env, PATH_SIZE);
    }
    if (Take_Env(settings, "PLCTAP_TRACE", settings.trace_from, env)) {
        lstrcpynW(settings.trace, env, PATH_SIZE);
        settings.trace_relative_to_tap = false;
    }
    if (Take_Env(settings, "PLCTAP_LIMIT", settings.limit_from, env)) {
        int m = WideCharToMultiByte(CP_UTF8, 0, env, -1, limit, sizeof limit, nullptr, nullptr);
        if (m <= 0) {
            lstrcpynA(limit, "?", sizeof limit);
        }
    }
    if (Take_Env(settings, "PLCTAP_METRICS", settings.metrics_from, env)) {
        lstrcpynW(settings.metrics, env, PATH_SIZE);
    }
    if (Get_Env(settings, "PLCTAP_METRICS_PERIOD", env)) {
        char text[LIMIT_TEXT];
        uint32_t period = 0;
        int m = WideCharToMultiByte(CP_UTF8, 0, env, -1, text, sizeof text, nullptr, nullptr);
        if (m > 0 && Metrics_Parse_Period(text, period)) {
            Take_Env(settings, "PLCTAP_METRICS_PERIOD", settings.metrics_period_from, env);
            settings.metrics_period = period;
        } else {
            Line note;
            note.n = 0;
            Put(note, "PLCTAP_METRICS_PERIOD is not a number of seconds (1 to 3600); not used");
            note.text[note.n] = '\0';
            Note(settings, note);
        }
    }
    if (settings.metrics_period == 0) {
        settings.metrics_period = METRICS_PERIOD_DEFAULT_S;
    }
    // A folder of plctap.conf is taken from the tap's folder, as the trace is.
    if (settings.metrics[0] != L'\0') {
        wchar_t folder[PATH_SIZE];
        lstrcpynW(folder, settings.metrics, PATH_SIZE);
        if (!Resolve(folder, settings.metrics)) {
            lstrcpynW(settings.metrics, folder, PATH_SIZE);
        }
        size_t end = wcslen(settings.metrics);
        while (end > 3 && (settings.metrics[end - 1] == L'\\' || settings.metrics[end - 1] == L'/')) {
            settings.metrics[--end] = L'\0';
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
        Put(note, settings.limit_from.from == FROM_CONF ? "not used: limit " : "PLCTAP_LIMIT ");
        Put(note, limit);
        Put(note, " is not a number of megabytes; 64 it is");
        note.text[note.n] = '\0';
        if (settings.limit_from.from == FROM_CONF) {
            Note_Line(settings, settings.limit_from.line, note.text);
        } else {
            Note(settings, note);
        }
        settings.limit = DEFAULT_LIMIT;
        settings.limit_from.from = FROM_DEFAULT;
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
