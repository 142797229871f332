/*
 * Writes a plain-text report on how the tap is set up, and returns a verdict as a number.
 * plctap_check reads the settings once, then runs one check after another over them, each adding
 * lines to a shared Report that holds the caller's buffer and the counts of problems and warnings.
 * The trace check comes before the budget check because it fills the TracePlace that the budget
 * check reads. The last line and the return value are both drawn from the counts, so they come
 * after every check. The large settings objects are static, so calls must not overlap.
 */
#include "check.h"

#include <math.h>
#include <string.h>

#include "lines.h"
#include "load.h"
#include "pe_image.h"
#include "history.h"
#include "settings.h"
#include "trace_file.h"
#include "trace/trace_set_names.h"

namespace plctap {

namespace {

// The caller's buffer, filled a line at a time.
struct Report {
    char* text;
    // Size of the buffer in bytes, terminator included. With 0 the buffer is not touched, so
    // `text` may then be null.
    size_t room;
    // Characters written so far, without the terminator. While `room` is above 0 this stays at
    // most `room` - 1.
    size_t n;
    int problems;
    int warnings;
};

// Appends one line to the caller's buffer. Once the buffer is full, further text is dropped
// without an error, and the buffer stays terminated.
void Add(Report& report, Line& line) {
    End_Line(line);
    size_t n = line.n;
    if (report.room == 0) {
        return;
    }
    // The subtraction cannot wrap, as `room` is at least 1 here and `n` at most `room` - 1. With
    // room 100 and 90 characters written, 9 are left, so a line of 20 is cut to its first 9.
    if (n > report.room - 1 - report.n) {
        n = report.room - 1 - report.n;
    }
    memcpy(report.text + report.n, line.text, n);
    report.n += n;
    report.text[report.n] = '\0';
}

// "NAME:" padded, so that the answers stand in a column.
void Begin(Line& line, const char* name) {
    // Starting from zero lets a check use the same Line again for its next answer. The padding
    // runs to column 14: "tap:" gets ten spaces and "plctap.conf:" two, while a name of 13
    // characters or more would get none.
    line.n = 0;
    Put(line, name);
    Put(line, ":");
    for (size_t i = strlen(name) + 1; i < 14; ++i) {
        Put(line, " ");
    }
}

// "  KIND: WHAT WHY", counted in `count`.
void Mark(Report& report, const char* kind, int& count, const char* what, const Line& why) {
    Line line;
    line.n = 0;
    Put(line, kind);
    Put(line, what);
    Put(line, why.text, why.n);
    // Counted apart from the writing, so the totals and the return value hold even when the buffer
    // is too small for the text.
    ++count;
    Add(report, line);
}

// For what makes the verdict "not ready": a single problem is enough, however many warnings there
// are.
void Problem(Report& report, const char* what, const Line& why) {
    Mark(report, "  PROBLEM: ", report.problems, what, why);
}

// For what leaves the verdict at "ready": warnings are counted in the result line and returned as
// a negative number when there is no problem.
void Warning(Report& report, const char* what, const Line& why) {
    Mark(report, "  WARNING: ", report.warnings, what, why);
}

// Adds in brackets where a setting came from, so that the reader knows where to change it.
// `variable` is shown for a value from the environment, and `fallback` for one that came from
// neither place.
void Put_From(Line& line, const Origin& origin, const char* variable, const char* fallback) {
    Put(line, " (");
    if (origin.from == FROM_CONF) {
        Put(line, "plctap.conf line ");
        Put_Uint(line, static_cast<uint64_t>(origin.line));
    } else if (origin.from == FROM_ENVIRONMENT) {
        Put(line, variable);
        Put(line, ", set here: the host's own environment may differ");
    } else {
        Put(line, fallback);
    }
    Put(line, ")");
}

// Tells three states apart: no file, a file that was read (it has an encoding), and a file that is
// there but was not read (its encoding is null).
void Check_Conf(Report& report, const Settings& settings) {
    Line line;
    Begin(line, "plctap.conf");
    Put_Wide(line, settings.conf);
    if (!settings.conf_found) {
        Put(line, ": not there, so the environment and the defaults apply");
    } else if (settings.conf_encoding != nullptr) {
        Put(line, ": ");
        Put(line, settings.conf_encoding);
        Put(line, ", ");
        Put_Uint(line, static_cast<uint64_t>(settings.conf_lines));
        Put(line, settings.conf_lines == 1 ? " line" : " lines");
    } else {
        Put(line, ": not read");
    }
    Add(report, line);
    // Added straight to the count, not through Warning, because the texts that go with the
    // settings are already in `notes` and are printed below.
    report.warnings += settings.unused;
    const Line& notes = settings.notes;
    // Splits the notes at each newline, so that every piece is indented and ended like the other
    // report lines. The last piece needs no newline: `end` stops at `notes.n`, and `at` then
    // passes it and ends the loop.
    for (size_t at = 0; at < notes.n;) {
        size_t end = at;
        while (end < notes.n && notes.text[end] != '\n') {
            ++end;
        }
        line.n = 0;
        Put(line, "  ");
        Put(line, notes.text + at, end - at);
        Add(report, line);
        at = end + 1;
    }
    // An ignored file counts as a problem, where single unused entries above count as warnings:
    // here every setting in it is lost.
    if (settings.conf_ignored) {
        Line why;
        why.n = 0;
        Put(why, "the host would run without what it says (see above)");
        Problem(report, "none of plctap.conf is used: ", why);
    }
}

// How many taps after this one are followed before the walk gives up.
const int CHAIN_MAX = 8;

// Fetches the volume and file index that identify a file, so that two spellings of one path
// compare as the same file. On false, `id` must not be used.
bool Same_File_Id(const wchar_t* path, BY_HANDLE_FILE_INFORMATION& id) {
    // Asks for attributes alone and shares everything, so that a DLL in use by another process can
    // still be identified.
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BOOL ok = GetFileInformationByHandle(file, &id);
    CloseHandle(file);
    return ok != 0;
}

// The driver named is another tap: where each tap of the chain forwards, to
// the end. Taps that name each other in a loop leave the host no driver (its
// open fails); a chain that ends at a driver works, each tap tracing.
void Follow_Chain(Report& report, const Settings& first) {
    static Settings next;  // large
    // One place for this tap and one for each of the CHAIN_MAX taps that may follow; the hop test
    // below comes before the store, so the array cannot overflow.
    BY_HANDLE_FILE_INFORMATION seen[CHAIN_MAX + 1];
    int n = 0;
    // This tap goes in first, so a chain that leads back to it is caught. If A names B and B names
    // A, hop 0 stores B, and hop 1 finds A in the first place.
    if (Same_File_Id(Tap_Path(), seen[n])) {
        ++n;
    }
    wchar_t own[PATH_SIZE], tap[PATH_SIZE];
    // A copy of this tap's path, kept for the whole walk. Every way out reads the settings of this
    // path again, so that the settings read last are this tap's own and not those of another tap.
    lstrcpynW(own, Tap_Path(), PATH_SIZE);
    lstrcpynW(tap, first.driver, PATH_SIZE);
    Line line, why;
    for (int hop = 0;; ++hop) {
        BY_HANDLE_FILE_INFORMATION id;
        bool known = Same_File_Id(tap, id);
        // Runs before the hop limit is tested, so a loop that closes on the last hop is still
        // reported as a loop. With `known` false there is no identity to compare, and the search
        // is skipped.
        for (int k = 0; known && k < n; ++k) {
            if (seen[k].dwVolumeSerialNumber == id.dwVolumeSerialNumber &&
                seen[k].nFileIndexHigh == id.nFileIndexHigh && seen[k].nFileIndexLow == id.nFileIndexLow) {
                why.n = 0;
                Put_Wide(why, tap);
                Put(why,
                    " again: the taps name each other, so no call reaches a driver and the host's open fails. "
                    "Name the real driver in one of them");
                Problem(report, "it is a tap, and its chain comes back to ", why);
                Read_Settings_Of(own, next);
                return;
            }
        }
        // The driver named first is hop 0, so hops 0 to 7 follow eight taps and a ninth ends the
        // walk here.
        if (hop == CHAIN_MAX || !known) {
            why.n = 0;
            Put(why, "more than 8 taps, or one that cannot be read: name the real driver");
            Problem(report, "it is a tap that forwards to a tap ...: ", why);
            Read_Settings_Of(own, next);
            return;
        }
        seen[n++] = id;
        Read_Settings_Of(tap, next);
        line.n = 0;
        Put(line, "  it is a tap, which forwards to ");
        Put_Wide(line, next.driver);
        Add(report, line);
        DllImage image;
        // The chain ends at the first file that cannot be read or is not a tap. What is left to
        // settle is whether that file is a usable driver.
        if (!Read_Dll_Image(next.driver, &image) || !image.tap) {
            why.n = 0;
            // A usable end is a DLL that has every operation and to which Not_A_Driver has no
            // objection.
            bool driver = image.pe && image.dll && !image.tap;
            for (int op = 0; driver && op < kDriverOpCount; ++op) {
                driver = image.has_op[op];
            }
            char text[256];
            if (driver && Not_A_Driver(image, text, sizeof text) == nullptr) {
                Put(why, "every call is traced by each tap of the chain; name the real driver to trace once");
                // A warning and not a problem, because the host's calls do reach a driver; they
                // are traced more than once on the way.
                Warning(report, "a tap forwards to a tap: ", why);
            } else {
                Put(why, " is no driver it can load: name the real driver");
                Problem(report, "the chain's last tap forwards to what", why);
            }
            Read_Settings_Of(own, next);
            return;
        }
        // Copied out because the next round reads that tap's settings into `next`, which would
        // overwrite the path while it is in use.
        lstrcpynW(tap, next.driver, PATH_SIZE);
    }
}

// Goes from the coarse to the fine: can the file be read, is it plainly something else, does it
// have the operations, and is it a tap itself. The first two failures end the check, since the
// later answers would mean nothing.
void Check_Driver(Report& report, const Settings& settings) {
    Line line;
    Begin(line, "driver");
    Put_Wide(line, settings.driver);
    Put_From(line, settings.driver_from, "PLCTAP_DRIVER", "the default: X_UTW2.real.dll beside the tap");
    Add(report, line);

    DllImage image;
    Line why;
    why.n = 0;
    if (!Read_Dll_Image(settings.driver, &image)) {
        // Tells a wrong path from a file that is there but cannot be opened or understood, as the
        // reader has to act differently on each.
        bool missing = image.error == ERROR_FILE_NOT_FOUND || image.error == ERROR_PATH_NOT_FOUND;
        Put_Error(why, image.error);
        Put(why,
            ". Put the real driver there (as X_UTW2.real.dll beside the tap), or name where it is: "
            "`driver PATH` in plctap.conf, or PLCTAP_DRIVER");
        Problem(report, missing ? "it is not there:" : "it cannot be read:", why);
        return;
    }
    FileVersion version;
    line.n = 0;
    Put(line, "  version:   ");
    if (Get_Version(settings.driver, &version)) {
        for (int i = 0; i < 4; ++i) {
            if (i != 0) {
                Put(line, ".");
            }
            Put_Uint(line, version.part[i]);
        }
    } else {
        Put(line, "none (the file has no version resource)");
    }
    Add(report, line);
    // `why` is still empty here, because the branch above that fills it returns. Not_The_Driver
    // writes its reason there, and the advice is added to it.
    if (Not_The_Driver(settings.driver, why)) {
        Put(why, ". Name the real driver: `driver PATH` in plctap.conf, or PLCTAP_DRIVER");
        Problem(report, "it", why);
        return;
    }
    bool all = true;
    // Does not stop at the first gap: a file that lacks three operations gives three problems,
    // each with its name and ordinal.
    for (int op = 0; op < kDriverOpCount; ++op) {
        if (!image.has_op[op]) {
            all = false;
            why.n = 0;
            Put(why, Driver_Op_Name(static_cast<DriverOp>(op)));
            Put(why, " (ordinal ");
            Put_Uint(why, static_cast<uint64_t>(Driver_Op_Ordinal(static_cast<DriverOp>(op))));
            Put(why, "): it is no X_UTW2.dll, or of another kind; every call would fail");
            Problem(report, "it lacks ", why);
        }
    }
    // Followed only when every operation is there. A tap with gaps has its problems listed above
    // and is neither followed nor described as a driver.
    if (all && image.tap) {
        Follow_Chain(report, settings);
        return;
    }
    if (all) {
        char machine[16];
        Machine_Name(image.machine, machine);
        line.n = 0;
        Put(line, "  looks like a driver: an ");
        Put(line, machine);
        Put(line, " DLL with the driver's ten operations at its ordinals");
        Add(report, line);
    }
}

// Also fills `place` for the budget check, so it has to run first.
void Check_Trace(Report& report, const Settings& settings, TracePlace& place) {
    Probe_Trace(settings, place);
    Line line;
    Begin(line, "trace");
    if (lstrcmpiW(settings.trace, L"off") == 0) {
        Put(line, "off: nothing is traced");
        Put_From(line, settings.trace_from, "PLCTAP_TRACE", "");
        Add(report, line);
        return;
    }
    Put_Wide(line, place.path);
    Put_From(line, settings.trace_from, "PLCTAP_TRACE", "the default, beside the tap");
    Add(report, line);
    line.n = 0;
    // A writer number of 0 means that no name of the set could be written; 1 is the ordinary case,
    // and a higher number means that earlier names are taken.
    if (place.writer == 0) {
        Line why;
        why.n = 0;
        Put_Error(why, place.error);
        Put(why, place.error == ERROR_SHARING_VIOLATION
                     ? ": other processes write every one of its names; a host started now runs untraced"
                     : ". The host's calls go on untraced: name a file that can be written, `trace PATH` in "
                       "plctap.conf");
        Problem(report, "it cannot be written:", why);
        return;
    }
    // Gives both paths: the one in use is on the line above, and this line names the wanted one
    // with the error that ruled it out.
    if (place.in_temp) {
        Put(line, "  in the temporary folder, as ");
        Put_Wide(line, place.wanted);
        Put(line, " beside the tap cannot be written:");
        Put_Error(line, place.wanted_error);
        Add(report, line);
        line.n = 0;
    }
    Put(line, "  can be written");
    if (place.exists) {
        Put(line, "; the host appends to its ");
        Put_Uint(line, place.size);
        Put(line, " bytes");
    } else {
        Put(line, "; a new file");
    }
    if (place.writer > 1) {
        Put(line, "; the set's first names are written by processes running now, so this is writer ");
        Put_Uint(line, place.writer);
    }
    Add(report, line);
}

// Writes bytes in units of 1048576, rounded to the nearest thousandth and without trailing zeros:
// 1572864 gives "1.5 MB" and 1000000 gives "0.954 MB". The multiplication by 1000 needs `bytes` to
// stay below about 1.8e16.
void Put_Megabytes(Line& line, uint64_t bytes) {
    uint64_t thousandths = (bytes * 1000 + 524288) / 1048576;
    Put_Uint(line, thousandths / 1000);
    if (thousandths % 1000 != 0) {
        // All three digits are written out first, so that leading zeros count: 1050 thousandths
        // give "050", which is trimmed to "05" and printed as 1.05. At least one digit is not zero
        // here, so the trimming stops before the text is empty.
        char digits[4] = {static_cast<char>('0' + thousandths % 1000 / 100),
                          static_cast<char>('0' + thousandths % 100 / 10), static_cast<char>('0' + thousandths % 10),
                          0};
        size_t n = 3;
        while (n > 0 && digits[n - 1] == '0') {
            digits[--n] = 0;
        }
        Put(line, ".");
        Put(line, digits);
    }
    Put(line, " MB");
}

// A limit that was given comes first; without one, a budget sets the size through File_Limit;
// without either, files are not rotated.
void Check_Limit(Report& report, const Settings& settings) {
    Line line;
    Begin(line, "limit");
    if (settings.limit == 0 && settings.budget == 0) {
        Put(line, "none: the trace is never rotated and grows without bound");
    } else if (settings.limit == 0) {
        Put(line, "none given: with the budget, each file is closed at a quarter of it, ");
        Put_Megabytes(line, File_Limit(settings));
    } else {
        Put_Megabytes(line, settings.limit);
        Put(line,
            ": each process's file is closed there as its next generation (NAME.1, NAME.2, ...); "
            "a file at most ");
        Put_Megabytes(line, 2 * settings.limit);
        Put(line, " while a reader holds it, ");
        Put_Uint(line, TRACE_SET_WRITERS_MAX);
        Put(line, " processes tracing at most");
    }
    Put_From(line, settings.limit_from, "PLCTAP_LIMIT", "the default");
    Add(report, line);
}

// Bytes an exchange takes in a trace (a send, its polls and its fetch), as
// measured on HSL traces through the tap (docs/tap.md); for a set with no files yet.
const uint64_t EXCHANGE_BYTES = 591;
// With EXCHANGE_BYTES this makes 591 * 50 * 3600 = 106380000 bytes an hour before compression.
const uint64_t TYPICAL_RATE = 50;  // exchanges a second

// Hours and days are rounded separately from the same value: a budget of 1000000000 bytes at
// 10000000 an hour gives "about 100 hours (4 days)". The rate must be above zero.
void Put_Hours(Line& line, uint64_t budget, double bytes_per_hour) {
    double hours = static_cast<double>(budget) / bytes_per_hour;
    Put(line, "about ");
    Put_Uint(line, static_cast<uint64_t>(llround(hours)));
    Put(line, " hours (");
    Put_Uint(line, static_cast<uint64_t>(llround(hours / 24)));
    Put(line, " days)");
}

// Shows the budget, then estimates how long a trace it can hold, from the files already there or,
// failing that, from a typical rate.
void Check_Budget(Report& report, const Settings& settings, const TracePlace& place) {
    Line line;
    Begin(line, "budget");
    if (settings.budget == 0) {
        Put(line, "none: the set's generations are all kept and grow without bound");
    } else {
        Put_Megabytes(line, settings.budget);
        Put(line, " for the whole set, every process and generation; closed files compressed, the oldest deleted");
    }
    Put_From(line, settings.budget_from, "PLCTAP_BUDGET", "the default");
    Add(report, line);
    // A limit of 0 is left out because files then close at a quarter of the budget. With a budget
    // of 100 MB and a limit of 60 MB, two files need 120 MB, so the warning is given.
    if (settings.budget != 0 && settings.limit != 0 && settings.budget < 2 * settings.limit) {
        Line why;
        why.n = 0;
        Put(why, "the budget is less than two files at the limit: a file being written may pass it");
        Warning(report, "", why);
    }
    if (settings.budget == 0 || place.base[0] == L'\0') {
        return;
    }
    SetFigures set;
    Look_At_Set(place.base, set);
    // Uses the ratio reached by the files already compressed, or the typical one if there are
    // none. If 1000 MB became 100 MB the ratio is 10, and 50 MB still plain count as 5 MB, so 105
    // MB are kept in all.
    double ratio = set.compressed_bytes != 0 && set.compressed_from != 0
                       ? static_cast<double>(set.compressed_from) / static_cast<double>(set.compressed_bytes)
                       : static_cast<double>(TYPICAL_RATIO);
    // What the files there will take once compressed, over the time they span.
    double kept = static_cast<double>(set.compressed_bytes) + static_cast<double>(set.plain_bytes) / ratio;
    // Times are in units of 100 ns, of which an hour has 36e9. The comparison keeps the unsigned
    // difference from wrapping when the last time is not after the first.
    double span_hours =
        set.last_wall > set.first_wall ? static_cast<double>(set.last_wall - set.first_wall) / 36e9 : 0;
    line.n = 0;
    Put(line, "  holds ");
    // Less than a minute of trace is too short to give a rate, and a span of 0 would make the
    // division below meaningless.
    if (set.files == 0 || span_hours < 1.0 / 60) {
        Put_Hours(line, settings.budget,
                  static_cast<double>(EXCHANGE_BYTES * TYPICAL_RATE * 3600) / static_cast<double>(TYPICAL_RATIO));
        Put(line, " at 50 exchanges a second; too little trace there yet to tell its own rate");
    } else {
        Put_Hours(line, settings.budget, kept / span_hours);
        Put(line, " at the rate of the files there: ");
        // The size as the files are now, while the hours come from the estimated compressed size;
        // the two need not agree when some files are still plain.
        Put_Megabytes(line, set.bytes);
        Put(line, " in ");
        Put_Uint(line, set.files);
        Put(line, set.files == 1 ? " file over " : " files over ");
        Put_Uint(line, static_cast<uint64_t>(llround(span_hours * 60)));
        Put(line, " minutes");
    }
    Add(report, line);
}

// Whether the folder takes a file from this user: the check is to be run as
// the host's user, who the tap writes as.
bool Can_Write(const wchar_t* folder, DWORD& error) {
    wchar_t probe[PATH_SIZE + 64];
    lstrcpynW(probe, folder, PATH_SIZE);
    size_t n = wcslen(probe);
    // The name ends in .tmp, so the search for *.prom in Newest_Other does not match it.
    lstrcpynW(probe + n, L"\\plclink-check.prom.tmp", 64);
    // Creating a file tests the real rights of the user. A leftover of the same name is replaced,
    // and the file goes away when its handle is closed, so the folder is left as it was.
    HANDLE file = CreateFileW(probe, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    CloseHandle(file);
    return true;
}

// The newest *.prom of another writer than plclink, and its age in seconds.
bool Newest_Other(const wchar_t* folder, wchar_t* name, uint64_t& age_s) {
    wchar_t pattern[PATH_SIZE + 16];
    lstrcpynW(pattern, folder, PATH_SIZE);
    size_t n = wcslen(pattern);
    lstrcpynW(pattern + n, L"\\*.prom", 16);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    uint64_t newest = 0;
    do {
        // Files with this prefix are passed over, because they would not show that anything else
        // uses the folder.
        if (wcsncmp(found.cFileName, L"plclink-", 8) == 0) {
            continue;
        }
        uint64_t t =
            (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) | found.ftLastWriteTime.dwLowDateTime;
        // Times are compared as one 64-bit number made of the two halves. `name` must have room
        // for MAX_PATH characters.
        if (t > newest) {
            newest = t;
            lstrcpynW(name, found.cFileName, MAX_PATH);
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    // Still 0 when no other file was found; `name` and `age_s` are then left as the caller set
    // them.
    if (newest == 0) {
        return false;
    }
    FILETIME now_time;
    GetSystemTimeAsFileTime(&now_time);
    uint64_t now = (static_cast<uint64_t>(now_time.dwHighDateTime) << 32) | now_time.dwLowDateTime;
    // The difference is in units of 100 ns, so 3000000000 of them are 300 s. A file dated in the
    // future counts as 0 s old instead of wrapping to a huge age.
    age_s = now > newest ? (now - newest) / 10000000u : 0;
    return true;
}

// A file of another writer younger than this looks like a collector's folder in use.
const uint64_t RECENT_S = 600;

// A folder that cannot be written is a problem, but the lack of a recent file from another writer
// is just a remark and changes no count.
void Check_Metrics(Report& report, const Settings& settings) {
    Line line;
    Begin(line, "metrics");
    if (settings.metrics[0] == L'\0') {
        Put(line, "off (`metrics FOLDER` in plctap.conf writes the host's figures for Prometheus)");
        Add(report, line);
        return;
    }
    Put_Wide(line, settings.metrics);
    Put(line, ", every ");
    Put_Uint(line, settings.metrics_period);
    Put(line, " s");
    Put_From(line, settings.metrics_from, "PLCTAP_METRICS", "");
    Add(report, line);
    DWORD error = 0;
    if (!Can_Write(settings.metrics, error)) {
        Line why;
        why.n = 0;
        Put_Error(why, error);
        Put(why,
            ". Run this check as the host's user. Grant that user alone the right to modify this folder "
            "(icacls \"FOLDER\" /grant \"DOMAIN\\USER\":(OI)(CI)M), never Everyone or Users: whoever "
            "can write there decides what the plant's monitoring sees");
        Problem(report, "this user cannot write there:", why);
        return;
    }
    line.n = 0;
    Put(line, "  this user can write there");
    Add(report, line);
    line.n = 0;
    wchar_t other[MAX_PATH] = L"";
    uint64_t age_s = 0;
    // The age is looked at only after a file was found. At exactly 600 s a file still counts as
    // recent, at 601 s no longer.
    if (Newest_Other(settings.metrics, other, age_s) && age_s <= RECENT_S) {
        Put(line, "  a collector seems to read it: ");
        Put_Wide(line, other);
        Put(line, " of another writer is ");
        Put_Uint(line, age_s);
        Put(line, " s old");
    } else {
        Put(line,
            "  no other writer's .prom file there is recent, so nothing shows that a collector reads this "
            "folder: check that windows_exporter's textfile collector names it");
    }
    Add(report, line);
}

}  // namespace

}  // namespace plctap

using namespace plctap;

// Returns the number of problems if there are any, else the number of warnings as a negative, else
// 0. Two problems and three warnings give 2; three warnings alone give -3.
extern "C" int32_t WINAPI plctap_check(char* text, uint32_t room) {
    Report report = {text, room, 0, 0, 0};
    if (room > 0) {
        text[0] = '\0';
    }
    // Separate from the settings object that Follow_Chain reads other taps into, so the walk along
    // the chain leaves these values intact for the later checks.
    static Settings settings;  // large
    Read_Settings(Tap_Module(), settings);
    char machine[16];
    Machine_Name(Own_Machine(), machine);
    Line line;
    Begin(line, "tap");
    Put_Wide(line, Tap_Path());
    Put(line, ", plctap " PLCTAP_VERSION ", ");
    Put(line, machine);
    Add(report, line);
    Check_Conf(report, settings);
    Check_Driver(report, settings);
    TracePlace place;
    Check_Trace(report, settings, place);
    Check_Limit(report, settings);
    // With tracing off there are no files for a budget to govern, so that answer is left out. The
    // limit is shown either way.
    if (lstrcmpiW(settings.trace, L"off") != 0) {
        Check_Budget(report, settings, place);
    }
    Check_Metrics(report, settings);
    Begin(line, "result");
    if (report.problems == 0 && report.warnings == 0) {
        Put(line, "ready: the host's calls will go through the tap to the driver above");
    } else if (report.problems == 0) {
        Put(line, "ready, with ");
        Put_Uint(line, static_cast<uint64_t>(report.warnings));
        Put(line, report.warnings == 1 ? " warning" : " warnings");
        Put(line, ": something of the configuration is not used as written (above)");
    } else {
        // Warnings are not mentioned in this verdict, nor in the return value; they stand on their
        // own lines above.
        Put(line, "not ready: ");
        Put_Uint(line, static_cast<uint64_t>(report.problems));
        Put(line, report.problems == 1 ? " problem (PROBLEM above)" : " problems (PROBLEM above)");
    }
    Add(report, line);
    return report.problems != 0 ? report.problems : -report.warnings;
}
