#include "trace/trace_set.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "trace/read.h"
#include "trace/trace_set_names.h"

namespace trace {

namespace {

const char kHeaderStart[] = "# plctap ";

bool Readable(const std::string& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return in.good();
}

bool Ends_With(const std::string& s, const char* end) {
    size_t n = std::char_traits<char>::length(end);
    return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

// The value of `key=` in a header line: a quoted string as it is written, or a word.
std::string Header_Value(const std::string& line, const std::string& key) {
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return std::string();
    at += key.size() + 2;
    if (at < line.size() && line[at] == '"') {
        size_t end = at + 1;
        while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
        return line.substr(at, end + 1 - at);
    }
    return line.substr(at, line.find(' ', at) - at);
}

// One process's lines of one writer: from a header to the next header of
// another process (or of the host started again).
struct Run {
    std::string started;  // the header's, "" before any header
    std::string pid;
    unsigned writer = 0;
    size_t order = 0;     // in the writer's files
    std::vector<TraceSetPart> parts;
    std::string text;
};

void Add_Line(Run& run, const std::string& path, int number, const std::string& line) {
    if (run.parts.empty() || run.parts.back().path != path ||
        run.parts.back().first_line + run.parts.back().lines != number) {
        TraceSetPart part;
        part.path = path;
        part.first_line = number;
        run.parts.push_back(part);
    }
    ++run.parts.back().lines;
    run.text += line;
    run.text += '\n';
}

}  // namespace

std::vector<TraceSetFile> Trace_Set_Files(const std::string& name) {
    std::vector<TraceSetFile> files;
    // A rotated file is read alone: its own set's names would be NAME.1.2...
    bool rotated_given = Ends_With(name, TRACE_SET_ROTATED_SUFFIX);
    for (unsigned writer = 1; writer <= (rotated_given ? 1u : TRACE_SET_WRITERS_MAX); ++writer) {
        std::vector<char> path(name.size() + 16);
        if (Trace_Set_Writer_Name(name.c_str(), name.size(), writer, path.data(), path.size()) == 0) break;
        std::string current(path.data());
        std::string rotated = current + TRACE_SET_ROTATED_SUFFIX;
        if (!rotated_given && Readable(rotated)) files.push_back({rotated, writer, true});
        if (Readable(current)) files.push_back({current, writer, rotated_given});
    }
    return files;
}

bool Read_Trace_Set(const std::string& name, TraceSetText& set, std::string& error) {
    set = TraceSetText();
    set.files = Trace_Set_Files(name);
    if (set.files.empty()) {
        error = name + ": cannot read the file";
        return false;
    }
    std::vector<Run> runs;
    for (const TraceSetFile& file : set.files) {
        std::ifstream in(file.path.c_str(), std::ios::binary);
        if (!in) {
            error = file.path + ": cannot read the file";
            return false;
        }
        std::string line;
        int number = 0;
        // The runs of this writer so far: a rotated file's last run goes on
        // in the current file after the header written again.
        bool same_writer = !runs.empty() && runs.back().writer == file.writer;
        while (std::getline(in, line)) {
            ++number;
            bool header = line.compare(0, sizeof kHeaderStart - 1, kHeaderStart) == 0;
            if (header || runs.empty() || !same_writer) {
                std::string started = header ? Header_Value(line, "started") : std::string();
                std::string pid = header ? Header_Value(line, "pid") : std::string();
                bool goes_on = same_writer && !runs.empty() &&
                               (!header || (runs.back().pid == pid && runs.back().started == started));
                if (!goes_on) {
                    Run run;
                    run.started = started;
                    run.pid = pid;
                    run.writer = file.writer;
                    run.order = runs.size();
                    runs.push_back(run);
                }
                same_writer = true;
            }
            Add_Line(runs.back(), file.path, number, line);
        }
    }
    // Wall-clock order of the runs' starts; a run without a header (a
    // simulator's trace) keeps its place before them.
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.started < b.started; });
    int at = 1;
    for (const Run& run : runs) {
        set.text += run.text;
        for (TraceSetPart part : run.parts) {
            part.at_line = at;
            at += part.lines;
            set.parts.push_back(part);
        }
    }
    return true;
}

TraceSetPlace Trace_Set_Place(const TraceSetText& set, int line) {
    TraceSetPlace place;
    for (const TraceSetPart& part : set.parts) {
        if (line >= part.at_line && line < part.at_line + part.lines) {
            place.path = part.path;
            place.line = part.first_line + (line - part.at_line);
        }
    }
    return place;
}

bool Read_Trace_Set_Session(const std::string& name, Session& session, std::string& error) {
    TraceSetText set;
    if (!Read_Trace_Set(name, set, error)) return false;
    session = Parse_Trace(set.text);
    return true;
}

}  // namespace trace
