// The Windows hosts through the tap under Wine: outcome_tap_host.exe, on
// plclink.dll with the tap in the driver's place and the simulator behind
// it, records every result it got; the results rebuilt from the tap's trace
// of the same run must be the same, call by call, over many seeds.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_versus_trace.h"
#include "trace/outcome.h"
#include "trace/read.h"

namespace {

std::string Narrow(const std::wstring& s) {
    int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// This exe's folder (with the backslash); the tree's bin\ is three up.
std::wstring Here() {
    wchar_t path[2048];
    DWORD n = GetModuleFileNameW(nullptr, path, 2048);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

std::wstring Bin() {
    wchar_t out[2048];
    DWORD n = GetFullPathNameW((Here() + L"..\\..\\..\\bin\\").c_str(), 2048, out, nullptr);
    return std::wstring(out, n);
}

std::string Read(const std::wstring& path) {
    std::ifstream in(Narrow(path).c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder of the run's own: the host, plclink.dll and the tap as X_UTW2.dll,
// as a machine's program folder with the tap put in beside the host.
std::wstring Fresh_Folder(const std::string& name) {
    CreateDirectoryW((Here() + L"runs").c_str(), nullptr);
    std::wstring dir = Here() + L"runs\\" + Wide(name) + L"\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    for (const wchar_t* file : {L"tap.trace", L"host.log", L"sim.conf"}) {
        DeleteFileW((dir + file).c_str());
    }
    EXPECT_TRUE(
        CopyFileW((Here() + L"outcome_tap_host.exe").c_str(), (dir + L"outcome_tap_host.exe").c_str(), FALSE));
    EXPECT_TRUE(CopyFileW((Bin() + L"plclink.dll").c_str(), (dir + L"plclink.dll").c_str(), FALSE));
    EXPECT_TRUE(CopyFileW((Bin() + L"tap\\X_UTW2.dll").c_str(), (dir + L"X_UTW2.dll").c_str(), FALSE));
    return dir;
}

// Runs the host in `dir` with the tap's and the simulator's settings; its exit status.
DWORD Run_Host(const std::wstring& dir, const std::string& args) {
    SetEnvironmentVariableW(L"PLCTAP_DRIVER", (Bin() + L"X_UTW2.dll").c_str());
    SetEnvironmentVariableW(L"PLCTAP_TRACE", (dir + L"tap.trace").c_str());
    SetEnvironmentVariableW(L"PLCTAP_LIMIT", L"0");
    SetEnvironmentVariableW(L"PLCSIM_CONFIG", (dir + L"sim.conf").c_str());
    SetEnvironmentVariableW(L"PLCSIM_TRACE", nullptr);
    std::wstring command = L"\"" + dir + L"outcome_tap_host.exe\" " + Wide(args);
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    // Under Wine on a loaded machine a process start now and then fails
    // before the child runs at all: tried again.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) {
            Sleep(250);
        }
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi);
    }
    for (const wchar_t* name : {L"PLCTAP_DRIVER", L"PLCTAP_TRACE", L"PLCTAP_LIMIT", L"PLCSIM_CONFIG"}) {
        SetEnvironmentVariableW(name, nullptr);
    }
    if (!started) {
        ADD_FAILURE() << "cannot start the host: error " << GetLastError();
        return 99;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return status;
}

host_session::Log Read_Log(const std::string& text) {
    host_session::Log log;
    static std::vector<std::string> names;  // the entries' names, kept for the records
    std::istringstream in(text);
    int port = 0, result = 0, seq = 0, thread = 0;
    char kind = 0;
    std::string entry;
    while (in >> port >> kind >> result >> entry >> seq >> thread) {
        names.push_back(entry);
        host_session::Logged l;
        l.kind = kind;
        l.result = result;
        l.seq = seq;
        l.thread = thread;
        l.entry = nullptr;
        (port == -1 ? log.link : log.ports[port]).push_back(l);
        (port == -1 ? log.link : log.ports[port]).back().entry = names.back().c_str();
    }
    return log;
}

std::string Faults(uint32_t seed, bool hsl) {
    std::ostringstream c;
    c << "* => echo\ndelay " << (hsl ? 3 : 0) << "\n"
      << "drop rate 0.03 seed " << seed * 7 + 1 << "\n"
      << "late 80 rate 0.02 seed " << seed * 7 + 2 << "\n"
      << "long 120 rate 0.02 seed " << seed * 7 + 3 << "\n"
      << "long 200 rate 0.01 seed " << seed * 7 + 4 << "\n"
      << "refuse check rate 0.02 seed " << seed * 7 + 5 << "\n"
      << "refuse send rate 0.02 seed " << seed * 7 + 6 << "\n"
      << "refuse fetch rate 0.02 seed " << seed * 7 + 7 << "\n"
      << "refuse release rate 0.05 seed " << seed * 11 + 1 << "\n"
      << "refuse port rate 0.05 seed " << seed * 11 + 2 << "\n";
    return c.str();
}

TEST(Outcome_Tap, EveryResultOfTheWindowsHostIsRebuiltFromTheTapsTrace) {
    int calls = 0;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        bool hsl = seed % 2 == 0;
        std::string name = "seed" + std::to_string(seed);
        std::wstring dir = Fresh_Folder(name);
        std::ofstream(Narrow(dir + L"sim.conf").c_str(), std::ios::binary) << Faults(seed, hsl);
        std::string args = std::to_string(seed) + (hsl ? " 1 " : " 0 ") + std::to_string(2 + seed % 4) +
                           (hsl ? " 50 " : " 120 ") + "\"" + Narrow(dir) + "host.log\"";
        ASSERT_EQ(Run_Host(dir, args), 0u) << "seed " << seed << ": the host failed";
        host_session::Log log = Read_Log(Read(dir + L"host.log"));
        std::string trace_text = Read(dir + L"tap.trace");
        trace::Session session = trace::Parse_Trace(trace_text);
        ASSERT_EQ(session.damaged_total, 0)
            << "seed " << seed << ": line " << session.damaged[0].line << " " << session.damaged[0].why;
        std::vector<trace::HostOutcome> outcomes = trace::Host_Outcomes(session);
        ASSERT_EQ(host_versus_trace::Mismatch(log, outcomes, trace_text), "")
            << "seed " << seed << (hsl ? " (HSL)" : " (plain)") << ", in " << Narrow(dir);
        for (const auto& port : log.ports) {
            calls += static_cast<int>(port.second.size());
        }
    }
    EXPECT_GT(calls, 5000);
}

// The scripted edges through the tap: a late answer thrown away after
// refused senders, and the answer of an earlier request the host received.
TEST(Outcome_Tap, LateAnswersAfterRefusalsAndTheAnswerOfAnEarlierRequest) {
    for (const std::string name : {"late", "earlier"}) {
        std::wstring dir = Fresh_Folder("script_" + name);
        std::ofstream(Narrow(dir + L"sim.conf").c_str(), std::ios::binary) << host_session::Scripted_Config(name);
        ASSERT_EQ(Run_Host(dir, "script " + name + " \"" + Narrow(dir) + "host.log\""), 0u) << name;
        std::string logged = Read(dir + L"host.log");
        host_session::Log log = Read_Log(logged);
        std::string trace_text = Read(dir + L"tap.trace");
        trace::Session session = trace::Parse_Trace(trace_text);
        ASSERT_EQ(session.damaged_total, 0) << name;
        std::vector<trace::HostOutcome> outcomes = trace::Host_Outcomes(session);
        EXPECT_EQ(host_versus_trace::Mismatch(log, outcomes, trace_text), "") << name << ", in " << Narrow(dir);
        int late = 0, earlier = 0;
        for (const trace::HostOutcome& o : outcomes) {
            late += o.late_discarded;
            earlier += o.earlier_answer && o.earlier_line > 0;
        }
        if (name == "late") {
            EXPECT_EQ(late, 1) << trace_text;
        } else {
            EXPECT_EQ(earlier, 1) << trace_text;
            EXPECT_NE(logged.find("answer 66 01 00 2A"), std::string::npos) << logged;
        }
    }
}

}  // namespace
