#include "harness.h"

#include <zlib.h>

#include <fstream>
#include <regex>
#include <sstream>

// Widens byte by byte without decoding UTF-8, so it undoes Narrow only for ASCII text.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string Narrow(const std::wstring& s) {
    // Given length -1, the count includes the terminating null: L"ab" gives n = 3 and a string of
    // 2. The second call writes all 3 bytes, the last one onto the string's own terminator.
    int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring Full(const std::wstring& path) {
    wchar_t out[2048];
    DWORD n = GetFullPathNameW(path.c_str(), 2048, out, nullptr);
    return std::wstring(out, n);
}

// This exe's folder (with the backslash); the tree's bin\ is two up.
std::wstring Here() {
    wchar_t path[2048];
    DWORD n = GetModuleFileNameW(nullptr, path, 2048);
    std::wstring p(path, n);
    // The + 1 keeps the backslash, so callers append a file name directly.
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

std::wstring Bin() { return Full(Here() + L"..\\..\\bin\\"); }
std::wstring Simulator() { return Bin() + L"X_UTW2.dll"; }
std::wstring Tap() { return Bin() + L"tap\\X_UTW2.dll"; }

// True for a folder as well as a file.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Read(const std::wstring& path) {
    // A file that cannot be opened reads as an empty string, so a test can poll for a trace that
    // does not exist yet. Binary mode keeps each \r for the caller to handle.
    std::ifstream in(Narrow(path).c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Read_Generation(const std::wstring& path) {
    if (Exists(path)) {
        std::string text = Read(path);
        // Compressed and removed between the look and the read: the .gz has it.
        if (!text.empty() || Exists(path)) {
            return text;
        }
    }
    std::string text;
    gzFile in = gzopen_w((path + L".gz").c_str(), "rb");
    if (in == nullptr) {
        return text;
    }
    char block[65536];
    for (int n; (n = gzread(in, block, sizeof block)) > 0;) {
        text.append(block, static_cast<size_t>(n));
    }
    gzclose(in);
    return text;
}

void Write(const std::wstring& path, const std::string& text) {
    // Replaces any earlier content. Binary mode matters to the tests of file encodings, which need
    // exactly the bytes they pass.
    std::ofstream out(Narrow(path).c_str(), std::ios::binary);
    out << text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // A final newline adds no empty line, while a last line without one is still returned:
    // "a\r\n\r\nb" gives "a", "" and "b".
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// An empty folder of the test's own, holding the host, plclink.dll and the
// given driver as X_UTW2.dll: a machine's program folder.
std::wstring Fresh_Folder(const std::wstring& driver, const std::string& which) {
    // There is a current test only while one runs, so this cannot be called from static
    // initialisation.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + which;
    for (char& c : name) {
        // Names of parameterised tests contain slashes, which Windows would take for folder
        // separators: "Tap/Moved" becomes "Tap_Moved".
        if (c == '/') {
            c = '_';
        }
    }
    // The result is ignored because the folder may remain from an earlier run; the loop below then
    // deletes its old files but leaves any subfolders.
    CreateDirectoryW((Here() + L"runs").c_str(), nullptr);
    std::wstring dir = Here() + L"runs\\" + Wide(name) + L"\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + L"*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                DeleteFileW((dir + found.cFileName).c_str());
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    EXPECT_TRUE(CopyFileW((Here() + L"tap_host.exe").c_str(), (dir + L"tap_host.exe").c_str(), FALSE));
    EXPECT_TRUE(CopyFileW((Bin() + L"plclink.dll").c_str(), (dir + L"plclink.dll").c_str(), FALSE));
    EXPECT_TRUE(CopyFileW(driver.c_str(), (dir + L"X_UTW2.dll").c_str(), FALSE));
    return dir;
}

std::wstring Fake_Clock_Tap() { return Here() + L"fake_clock\\tap\\X_UTW2.dll"; }
std::wstring Fake_Clock_Simulator() { return Here() + L"fake_clock\\sim\\X_UTW2.dll"; }

std::wstring Fake_Clock_Folder(const std::wstring& driver, const std::string& which) {
    std::wstring dir = Fresh_Folder(driver, which);
    EXPECT_TRUE(CopyFileW((Here() + L"fake_clock\\plclink.dll").c_str(), (dir + L"plclink.dll").c_str(), FALSE));
    return dir;
}

Running Start_In(const std::wstring& dir, const std::wstring& program, const std::vector<std::string>& args,
                 const Env& env) {
    static int started_count = 0;
    const wchar_t* names[] = {L"PLCTAP_DRIVER", L"PLCTAP_TRACE", L"PLCTAP_LIMIT", L"PLCSIM_CONFIG", L"PLCSIM_TRACE"};
    for (const wchar_t* name : names) {
        // The child inherits this process's environment, so leftovers are cleared first, the
        // case's own values are set, and both are unset again after the start to keep them out of
        // the next test.
        SetEnvironmentVariableW(name, nullptr);
    }
    for (const auto& e : env) {
        SetEnvironmentVariableW(e.first.c_str(), e.second.c_str());
    }
    std::wstring command = L"\"" + program + L"\"";
    for (const std::string& a : args) {
        command += L" \"" + Wide(a) + L"\"";
    }
    Running running;
    CreateDirectoryW((Here() + L"runs").c_str(), nullptr);
    // The process id separates test programs running at once, and the counter separates the starts
    // within one.
    running.out_file = Here() + L"runs\\out-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(++started_count) + L".txt";
    // The handle must be inheritable, and CreateProcessW must be told to inherit, or the child
    // could not write to it.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(running.out_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot make " << Narrow(running.out_file);
        return running;
    }
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    // Sharing one handle gives stdout and stderr one file position, so neither overwrites the
    // other.
    si.hStdError = out;
    PROCESS_INFORMATION pi;
    // CreateProcessW may modify its command line, so it gets a writable, null-terminated copy.
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    // Under Wine on a loaded machine a process start now and then fails with
    // ERROR_INTERNAL_ERROR before the child runs at all; that is the
    // harness's trouble, not the tap's, so the start is tried again.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) {
            Sleep(250);
        }
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &si, &pi);
    }
    // Read before CloseHandle and the calls after it, which could replace the error code.
    DWORD error = GetLastError();
    CloseHandle(out);
    for (const wchar_t* name : names) {
        SetEnvironmentVariableW(name, nullptr);
    }
    for (const auto& e : env) {
        SetEnvironmentVariableW(e.first.c_str(), nullptr);
    }
    if (!started) {
        ADD_FAILURE() << "cannot start " << Narrow(command) << ": error " << error;
        return running;
    }
    CloseHandle(pi.hThread);
    running.process = pi.hProcess;
    return running;
}

Outcome Finish(Running& running, DWORD limit_ms) {
    Outcome run;
    // The start failed and was already reported, or Finish has run before; the outcome stays at
    // exit 0 with no output.
    if (running.process == nullptr) {
        return run;
    }
    if (WaitForSingleObject(running.process, limit_ms) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the host did not end within " << limit_ms << " ms";
        TerminateProcess(running.process, 99);
        // Termination is asynchronous; without this wait the exit code could still read as
        // "running" and the output be incomplete. A killed host reports exit 99.
        WaitForSingleObject(running.process, INFINITE);
    }
    GetExitCodeProcess(running.process, &run.exit);
    CloseHandle(running.process);
    running.process = nullptr;
    for (char c : Read(running.out_file)) {
        if (c != '\r') {
            run.out += c;
        }
    }
    DeleteFileW(running.out_file.c_str());
    return run;
}

Outcome Run_In(const std::wstring& dir, const std::wstring& program, const std::vector<std::string>& args,
               const Env& env) {
    Running running = Start_In(dir, program, args, env);
    return Finish(running);
}

// dir\tap_host.exe, the host beside its plclink.dll and X_UTW2.dll.
Outcome Host(const std::wstring& dir, const std::vector<std::string>& args, const Env& env) {
    return Run_In(dir, dir + L"tap_host.exe", args, env);
}

Running Start_Host(const std::wstring& dir, const std::vector<std::string>& args, const Env& env) {
    return Start_In(dir, dir + L"tap_host.exe", args, env);
}

std::vector<std::string> Simulator_Calls(const std::string& text) {
    std::vector<std::string> calls;
    for (const std::string& line : Lines(text)) {
        size_t start = line.find("] ");
        if (start == std::string::npos) {
            continue;
        }
        std::string call = line.substr(start + 2);
        if (call.compare(0, 4, "Drv_") != 0) {
            continue;
        }
        size_t arrow = call.find(" -> ");
        // Searching from the arrow spares any " (" among the arguments. Without a note, substr
        // takes the rest of the line.
        size_t note = call.find(" (", arrow);
        calls.push_back(call.substr(0, note));
    }
    return calls;
}

// Group 1 is the thread, 2 the call with its result, 5 the repeat count of a collapsed run.
// "Drv_Poll port=1 -> 1 x50 over 900 ms" yields "Drv_Poll port=1 -> 1" and 50.
const std::regex call_line(
    "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[ *\\d+\\.\\d{3} ms\\] thread=(\\d+) "
    "(Drv_[A-Za-z_]+.* -> -?\\d+.*?)( \\((\\d+) us\\)| x(\\d+) over (\\d+) ms)");

const std::regex progress_line(
    "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[ *\\d+\\.\\d{3} ms\\] thread=\\d+ "
    "Drv_Poll port=\\d+ -> -?\\d+ x\\d+ over \\d+ ms so far");

std::vector<std::string> Tap_Calls(const std::string& text, std::set<std::string>* threads) {
    std::vector<std::string> calls;
    std::vector<std::string> lines = Lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.compare(0, 2, "# ") == 0) {
            continue;
        }
        std::smatch m;
        // Tested before call_line, which does not match a line ending in "so far" and would report
        // it as broken.
        if (std::regex_match(line, progress_line)) {
            continue;  // the polls it counts are the closing line's
        }
        if (!std::regex_match(line, m, call_line)) {
            ADD_FAILURE() << "trace line " << i + 1 << " is not a whole call line: " << line;
            continue;
        }
        if (threads != nullptr) {
            threads->insert(m[1].str());
        }
        int repeat = m[5].matched ? std::stoi(m[5].str()) : 1;
        // Only polls may be collapsed; the space after the name keeps longer names from passing.
        EXPECT_TRUE(repeat == 1 || m[2].str().compare(0, 9, "Drv_Poll ") == 0) << line;
        if (m[5].matched) {
            EXPECT_GE(repeat, 2) << "a run of one is a plain line: " << line;
        }
        for (int k = 0; k < repeat; ++k) {
            calls.push_back(m[2].str());
        }
    }
    // Catches a last line cut short, which Lines would return like any other. An empty trace
    // passes.
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the trace ends inside a line";
    return calls;
}

// Stops at the opening parenthesis of the duration, which differs from run to run.
const std::string fetch_answer = "Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=4 data=66 06 00 2A (";

// The tests' simulator settings answer the request 36 06 with 66 06 00 2A, the data in
// fetch_answer.
const std::vector<std::string> plain_args = {"SIM,0,254,0,0,0", "send=3606", "recv"};

// The host sees the driver refuse to open; the tap said why once, on stderr
// and in the trace, and called nothing.
void Expect_No_Driver(const Outcome& run, const std::string& trace, const std::string& why) {
    EXPECT_NE(run.out.find("SetPLCTool -> -1"), std::string::npos) << run.out;
    EXPECT_EQ(Count(run.out, "plctap: real driver \""), 1u) << run.out;
    EXPECT_NE(run.out.find(why), std::string::npos) << run.out;
    EXPECT_EQ(Count(trace, "# plctap: real driver \""), 1u) << trace;
    EXPECT_NE(trace.find(why), std::string::npos) << trace;
    EXPECT_NE(trace.find("; every operation fails"), std::string::npos) << trace;
    // Tap_Calls also fails the test on any malformed trace line.
    for (const std::string& call : Tap_Calls(trace)) {
        EXPECT_EQ(call.find(" -> 0"), std::string::npos) << "a call succeeded: " << call;
    }
    EXPECT_NE(trace.find("Drv_Open name=\"SIM\" mode="), std::string::npos) << trace;
}

std::string Escaped(const std::wstring& path) {
    std::string out;
    // Going byte by byte is sound in UTF-8: the bytes of a non-ASCII character are all 0x80 or
    // above, so none equals a backslash or quote.
    for (char c : Narrow(path)) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out;
}
