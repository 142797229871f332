#include "settings.h"

#include <stddef.h>
#include <string.h>

#include "metrics/writer.h"

namespace plctap {

namespace {

const uint64_t CONF_SIZE_MAX = 1024 * 1024;  // larger is no settings file
const size_t LIMIT_TEXT = 32;
const size_t NOTES_ROOM = LINE_SIZE - 200;  // past this, one last note says more were cut

wchar_t self_path[PATH_SIZE];
wchar_t tap_dir[PATH_SIZE];  // with the trailing backslash

void Note(Settings& settings, const Line& note) {
    ++settings.unused;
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

// Looks at the first two characters only: `\\server\x`, `/x` and `C:\x` pass, `sub\x.dll` does
// not. The test of path[0] keeps path[1] from being read past the end of an empty string.
bool Is_Absolute(const wchar_t* path) {
    return path[0] == L'\\' || path[0] == L'/' || (path[0] != L'\0' && path[1] == L':');
}

// The variable `name` into `out`; false when unset. One too long for `out`
// is named rather than cut.
bool Get_Env(Settings& settings, const char* name, wchar_t* out) {
    wchar_t wide[32];
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 32);
    // The call returns the length without the terminator when the value fits, and the size needed
    // when it does not, so n >= PATH_SIZE means too long. A variable set to an empty value gives 0
    // and counts as unset.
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
    // Whole part and fraction are gathered as integers: "0.5" gives whole 0, fraction 5, scale 10,
    // and 5 * 1048576 / 10 = 524288 bytes.
    uint64_t whole = 0, fraction = 0, scale = 1;
    const char* p = text;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; ++p, digits = true) {
        // Tested before the next digit is added, so `whole` ends at 10000009 at most and its
        // product with 1048576 stays far inside 64 bits.
        if (whole > 1000000) {
            return false;
        }
        whole = whole * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (*p == '.') {
        for (++p; *p >= '0' && *p <= '9'; ++p, digits = true) {
            // Nine digits of fraction count; further ones are read but change nothing, which keeps
            // fraction * 1048576 from overflowing.
            if (scale < 1000000000ull) {
                fraction = fraction * 10 + static_cast<uint64_t>(*p - '0');
                scale *= 10;
            }
        }
    }
    // "5." and ".5" are numbers, "." alone is not, and neither is text with anything after the
    // digits, such as a unit.
    if (!digits || *p != '\0') {
        return false;
    }
    *bytes = whole * 1048576u + fraction * 1048576u / scale;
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
        // Note_Line takes a C string, so the built text needs its terminator put on by hand.
        note.text[note.n] = '\0';
        Note_Line(settings, origin.line, note.text);
    }
    origin.from = FROM_CONF;
    origin.line = number;
}

// The keys: one line each. A path is kept as it is given; megabytes as
// bytes; seconds (the metrics' period, 1 to 3600) as a whole number.
enum ValueKind { VALUE_PATH, VALUE_MEGABYTES, VALUE_SECONDS };

struct Key {
    const char* word;
    const char* variable;
    ValueKind kind;
    size_t value;   // offsetof the value in Settings
    size_t origin;  // ... and of its Origin
};

const Key KEYS[] = {
    {"driver", "PLCTAP_DRIVER", VALUE_PATH, offsetof(Settings, driver), offsetof(Settings, driver_from)},
    {"trace", "PLCTAP_TRACE", VALUE_PATH, offsetof(Settings, trace), offsetof(Settings, trace_from)},
    {"limit", "PLCTAP_LIMIT", VALUE_MEGABYTES, offsetof(Settings, limit), offsetof(Settings, limit_from)},
    {"budget", "PLCTAP_BUDGET", VALUE_MEGABYTES, offsetof(Settings, budget), offsetof(Settings, budget_from)},
    {"metrics", "PLCTAP_METRICS", VALUE_PATH, offsetof(Settings, metrics), offsetof(Settings, metrics_from)},
    {"metrics_period", "PLCTAP_METRICS_PERIOD", VALUE_SECONDS, offsetof(Settings, metrics_period),
     offsetof(Settings, metrics_period_from)},
};
const size_t KEY_COUNT = sizeof KEYS / sizeof KEYS[0];

Origin& Origin_Of(Settings& settings, const Key& key) {
    return *reinterpret_cast<Origin*>(reinterpret_cast<char*>(&settings) + key.origin);
}

// "the default" or "line N's" value, for a note on a value not used.
void Put_Stays(Line& note, const Settings& settings, const Key& key) {
    const Origin& origin = *reinterpret_cast<const Origin*>(reinterpret_cast<const char*>(&settings) + key.origin);
    if (origin.from == FROM_CONF) {
        Put(note, "line ");
        Put_Uint(note, static_cast<uint64_t>(origin.line));
        Put(note, "'s value stays");
    } else if (origin.from == FROM_ENVIRONMENT) {
        Put(note, key.variable);
        Put(note, "'s value stays");
    } else {
        Put(note, "the default stays");
    }
}

// `text` (UTF-8, n bytes) as the value of `key`; false when it is not one.
// `why` says what is wrong with it.
bool Set_Value(Settings& settings, const Key& key, const char* text, size_t n, Line& why) {
    char* at = reinterpret_cast<char*>(&settings) + key.value;
    if (key.kind == VALUE_PATH) {
        int m = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(n), nullptr, 0);
        if (m <= 0) {
            Put(why, "it is not UTF-8 (save plctap.conf as UTF-8, or UTF-16 with its mark)");
            return false;
        }
        if (static_cast<DWORD>(m) >= PATH_SIZE) {
            Put(why, "the path is longer than 1023 characters");
            return false;
        }
        wchar_t* out = reinterpret_cast<wchar_t*>(at);
        MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(n), out, PATH_SIZE - 1);
        out[m] = L'\0';
        return true;
    }
    char number[LIMIT_TEXT];
    size_t kept = n < LIMIT_TEXT - 1 ? n : LIMIT_TEXT - 1;
    memcpy(number, text, kept);
    number[kept] = '\0';
    if (key.kind == VALUE_SECONDS) {
        uint32_t seconds = 0;
        if (n >= LIMIT_TEXT || !Metrics_Parse_Period(number, seconds)) {
            Put(why, "\"");
            Put(why, number);
            Put(why, n >= LIMIT_TEXT ? "...\"" : "\"");
            Put(why, " is not a number of seconds (1 to 3600)");
            return false;
        }
        memcpy(at, &seconds, sizeof seconds);
        return true;
    }
    uint64_t bytes = 0;
    if (n >= LIMIT_TEXT || !Parse_Megabytes(number, &bytes)) {
        Put(why, "\"");
        Put(why, number);
        Put(why, n >= LIMIT_TEXT ? "...\"" : "\"");
        Put(why, memchr(number, ',', kept) != nullptr
                     ? " is not a number of megabytes (write a decimal point, not a comma)"
                     : " is not a number of megabytes");
        return false;
    }
    memcpy(at, &bytes, sizeof bytes);
    return true;
}

// One line of plctap.conf, in UTF-8 without its line end.
void Take_Line(Settings& settings, int number, const char* line, const char* end) {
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
    for (size_t k = 0; k < KEY_COUNT; ++k) {
        const Key& key = KEYS[k];
        if (word != strlen(key.word) || memcmp(line, key.word, word) != 0 || n == 0) {
            continue;
        }
        Line why;
        why.n = 0;
        Put(why, "not used: ");
        if (!Set_Value(settings, key, value, n, why)) {
            Put(why, "; ");
            Put_Stays(why, settings, key);
            why.text[why.n] = '\0';
            Note_Line(settings, number, why.text);
            return;
        }
        Take(settings, Origin_Of(settings, key), number);
        return;
    }
    Line note;
    note.n = 0;
    Put(note, "not understood, ignored (");
    for (size_t k = 0; k < KEY_COUNT; ++k) {
        Put(note, k == 0 ? "" : ", ");
        Put(note, KEYS[k].word);
        Put(note, KEYS[k].kind == VALUE_PATH ? " PATH" : KEYS[k].kind == VALUE_MEGABYTES ? " MB" : " SECONDS");
    }
    Put(note, ")");
    note.text[note.n] = '\0';
    Note_Line(settings, number, note.text);
}

void Take_Utf8(Settings& settings, const char* text, size_t size) {
    const char* end = text + size;
    for (const char* line = text; line < end;) {
        const char* stop = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
        if (stop == nullptr) {
            stop = end;
        }
        Take_Line(settings, ++settings.conf_lines, line, stop);
        line = stop + 1;
    }
}

// UTF-16 of either order, a line at a time into UTF-8.
void Take_Utf16(Settings& settings, const uint8_t* bytes, size_t units, bool big_endian) {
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
        int m = n == 0
                    ? 0
                    : WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), utf8, sizeof utf8, nullptr, nullptr);
        if (too_long) {
            Note_Line(settings, number, "not used: longer than 8192 characters");
        } else if (n > 0 && m <= 0) {
            Note_Line(settings, number, "not used: it is not UTF-16");
        } else {
            Take_Line(settings, number, utf8, utf8 + m);
        }
    }
}

// plctap.conf, into `settings`; `limit` gets the text of its limit.
void Read_Conf(Settings& settings) {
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
            settings.conf_ignored = true;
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
        settings.conf_ignored = true;
    } else if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        settings.conf_encoding = "UTF-8 with a byte-order mark";
        Take_Utf8(settings, reinterpret_cast<const char*>(bytes + 3), n - 3);
    } else if (n >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        bool big = bytes[0] == 0xFE;
        settings.conf_encoding = big ? "UTF-16 BE with its mark" : "UTF-16 LE with its mark";
        Take_Utf16(settings, bytes + 2, (n - 2) / 2, big);
    } else if (memchr(bytes, 0, n) != nullptr) {
        Line note;
        note.n = 0;
        Put(note,
            "plctap.conf holds NUL bytes (UTF-16 without its byte-order mark?); none of it is used: "
            "save it as UTF-8");
        Note(settings, note);
        settings.conf_ignored = true;
    } else {
        settings.conf_encoding = "UTF-8";
        Take_Utf8(settings, reinterpret_cast<const char*>(bytes), n);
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
void Take_Env(Settings& settings, const char* name, Origin& origin) {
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
}

}  // namespace

void Read_Settings(HMODULE self, Settings& settings) {
    wchar_t path[PATH_SIZE];
    DWORD n = GetModuleFileNameW(self, path, PATH_SIZE);
    path[n < PATH_SIZE ? n : PATH_SIZE - 1] = L'\0';
    Read_Settings_Of(path, settings);
}

void Read_Settings_Of(const wchar_t* tap, Settings& settings) {
    lstrcpynW(self_path, tap, PATH_SIZE);
    lstrcpynW(tap_dir, self_path, PATH_SIZE);
    wchar_t* slash = wcsrchr(tap_dir, L'\\');
    if (slash != nullptr) {
        slash[1] = L'\0';
    }

    memset(&settings, 0, sizeof settings);
    settings.limit = DEFAULT_LIMIT;
    settings.budget = DEFAULT_BUDGET;
    settings.metrics_period = METRICS_PERIOD_DEFAULT_S;
    Read_Conf(settings);
    for (size_t k = 0; k < KEY_COUNT; ++k) {
        const Key& key = KEYS[k];
        wchar_t env[PATH_SIZE];
        if (!Get_Env(settings, key.variable, env)) {
            continue;
        }
        char utf8[PATH_SIZE * 3];
        int m = WideCharToMultiByte(CP_UTF8, 0, env, -1, utf8, sizeof utf8, nullptr, nullptr);
        Line why;
        why.n = 0;
        Put(why, key.variable);
        Put(why, " not used: ");
        if (m <= 0 || !Set_Value(settings, key, utf8, static_cast<size_t>(m - 1), why)) {
            Put(why, "; ");
            Put_Stays(why, settings, key);
            Note(settings, why);
            continue;
        }
        Take_Env(settings, key.variable, Origin_Of(settings, key));
    }
    settings.trace_relative_to_tap = settings.trace_from.from == FROM_CONF;
    // The metrics folder, as the trace, is taken from the tap's folder; no separator at its end.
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
}

const wchar_t* Tap_Path() { return self_path; }

bool Resolve(const wchar_t* path, wchar_t* out) {
    // Twice PATH_SIZE holds the tap's folder and a path of full length together; the size test
    // comes after the dots are folded.
    wchar_t joined[PATH_SIZE * 2];
    if (Is_Absolute(path)) {
        lstrcpynW(joined, path, PATH_SIZE * 2);
    } else {
        lstrcpynW(joined, tap_dir, PATH_SIZE * 2);
        size_t n = wcslen(joined);
        lstrcpynW(joined + n, path, static_cast<int>(PATH_SIZE * 2 - n));
    }
    // Also folds `.` and `..`: from C:\tap\, `..\d\x.dll` becomes C:\d\x.dll. A result that does
    // not fit returns the size needed, hence the upper test.
    DWORD n = GetFullPathNameW(joined, PATH_SIZE, out, nullptr);
    return n > 0 && n < PATH_SIZE;
}

}  // namespace plctap
