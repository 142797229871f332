// The tap's tests under Wine: folders of their own that hold a host
// (tap_host.exe), plclink.dll and a driver as X_UTW2.dll, hosts run there
// with the environment of the case, and the trace read back line by line.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

std::wstring Wide(const std::string& s);
std::string Narrow(const std::wstring& s);
std::wstring Full(const std::wstring& path);

// This exe's folder (with the backslash); the tree's bin\ is two up.
std::wstring Here();
std::wstring Bin();
std::wstring Simulator();
std::wstring Tap();

bool Exists(const std::wstring& path);
std::string Read(const std::wstring& path);
void Write(const std::wstring& path, const std::string& text);
// A closed generation of a trace, `path` or, once the tap compressed it, path.gz.
std::string Read_Generation(const std::wstring& path);
std::vector<std::string> Lines(const std::string& text);
size_t Count(const std::string& text, const std::string& what);
// A path as the trace writes it in quotes: backslashes and quotes escaped.
std::string Escaped(const std::wstring& path);

// An empty folder of the test's own, holding the host, plclink.dll and the
// given driver as X_UTW2.dll: a machine's program folder.
std::wstring Fresh_Folder(const std::wstring& driver, const std::string& which = "tap");

// The test builds on one fake clock (fake_clock.h): the tap and the simulator.
std::wstring Fake_Clock_Tap();
std::wstring Fake_Clock_Simulator();
// A folder as Fresh_Folder makes it, whose plclink.dll is the test build on
// the fake clock: the host's waits take no time, and the tap and the
// simulator of that build see them as the polls' own time.
std::wstring Fake_Clock_Folder(const std::wstring& driver, const std::string& which = "tap");

struct Outcome {
    DWORD exit = 0;
    std::string out;  // stdout and stderr, \r removed
};

typedef std::map<std::wstring, std::wstring> Env;

// A program started and not yet waited for; its output goes to a file.
struct Running {
    HANDLE process = nullptr;
    std::wstring out_file;
};

// Starts `program` in `dir` with the environment given (every PLCTAP_ and
// PLCSIM_ variable not given is unset).
Running Start_In(const std::wstring& dir, const std::wstring& program, const std::vector<std::string>& args,
                 const Env& env);
// Waits for it to end (killed after `limit_ms`, a failure) and reads its output.
Outcome Finish(Running& running, DWORD limit_ms = 120000);
Outcome Run_In(const std::wstring& dir, const std::wstring& program, const std::vector<std::string>& args,
               const Env& env);

// dir\tap_host.exe, the host beside its plclink.dll and X_UTW2.dll.
Outcome Host(const std::wstring& dir, const std::vector<std::string>& args, const Env& env);
Running Start_Host(const std::wstring& dir, const std::vector<std::string>& args, const Env& env);

// Polls `ready` every 20 ms until it holds, for at most `limit_ms`.
template <typename Ready>
bool Wait_Until(Ready ready, DWORD limit_ms = 30000) {
    for (DWORD waited = 0; waited < limit_ms; waited += 20) {
        if (ready()) {
            return true;
        }
        Sleep(20);
    }
    return ready();
}

// The calls of a simulator trace: "Drv_Send port=1 count=2 data=36 06 -> 0",
// its notes cut off.
std::vector<std::string> Simulator_Calls(const std::string& text);

// The calls of a tap trace in the same form, collapsed polls expanded. Every
// line must be the header, an information line, a progress mark or a whole
// call line.
std::vector<std::string> Tap_Calls(const std::string& text, std::set<std::string>* threads = nullptr);

extern const std::string fetch_answer;
extern const std::vector<std::string> plain_args;

// The host sees the driver refuse to open; the tap said why once, on stderr
// and in the trace, and called nothing.
void Expect_No_Driver(const Outcome& run, const std::string& trace, const std::string& why);
