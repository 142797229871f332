// A week at the machine, at full speed: hosts in one folder exchange
// through the tap, the set keeps within its budget, and every send the
// hosts made is in it, from the run's start to its end. PLCTAP_WEEK_EXCHANGES
// sets the exchanges (30 M, a week at 50 a second, in the soak tier; a
// short run by default), PLCTAP_WEEK_LIMIT and PLCTAP_WEEK_BUDGET the tap's
// limit and budget in MB.
#include <zlib.h>

#include <map>

#include "harness.h"

namespace {

std::wstring Setting(const wchar_t* name, const wchar_t* fallback) {
    wchar_t value[64];
    DWORD n = GetEnvironmentVariableW(name, value, 64);
    return n > 0 && n < 64 ? std::wstring(value) : std::wstring(fallback);
}

std::string Local_Now() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond);
    return text;
}

// What the set's files hold, read a block at a time (a week is gigabytes).
struct Reading {
    std::map<std::string, uint64_t> sends;  // by tag
    uint64_t lines = 0, cut = 0;
    std::string first, last;  // wall stamps to the second
    std::string rest;
    void Line(const std::string& line) {
        ++lines;
        if (line.size() < 2 || line[line.size() - 1] != '\r') {
            ++cut;
            return;
        }
        if (line[0] == '#') {
            return;
        }
        std::string wall = line.substr(0, 19);
        if (first.empty() || wall < first) {
            first = wall;
        }
        if (wall > last) {
            last = wall;
        }
        size_t at = line.find("] thread=");
        at = at == std::string::npos ? at : line.find(' ', at + 2);
        static const std::string send = "Drv_Send port=1 count=4 data=";
        if (at != std::string::npos && line.compare(at + 1, send.size(), send) == 0) {
            ++sends[line.substr(at + 1 + send.size(), 2)];
        }
    }
    void Feed(const char* data, size_t n) {
        rest.append(data, n);
        size_t from = 0;
        for (size_t end; (end = rest.find('\n', from)) != std::string::npos; from = end + 1) {
            Line(rest.substr(from, end - from));
        }
        rest.erase(0, from);
    }
    void Done() {
        if (!rest.empty()) {
            ++cut;
        }
        rest.clear();
    }
};

void Read_Into(const std::wstring& path, Reading& reading) {
    bool compressed = path.size() > 3 && path.compare(path.size() - 3, 3, L".gz") == 0;
    std::vector<char> block(1 << 20);
    if (compressed) {
        gzFile in = gzopen_w(path.c_str(), "rb");
        ASSERT_NE(in, nullptr) << Narrow(path);
        for (int n; (n = gzread(in, block.data(), static_cast<unsigned>(block.size()))) > 0;) {
            reading.Feed(block.data(), static_cast<size_t>(n));
        }
        int error = Z_OK;
        gzerror(in, &error);
        EXPECT_EQ(error, Z_OK) << Narrow(path) << " is not a whole gzip file";
        gzclose(in);
    } else {
        HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        ASSERT_NE(in, INVALID_HANDLE_VALUE) << Narrow(path);
        DWORD got = 0;
        while (ReadFile(in, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) && got > 0) {
            reading.Feed(block.data(), got);
        }
        CloseHandle(in);
    }
    reading.Done();
}

TEST(Week, ExchangesThroughTheTapWithinTheBudget) {
    const uint64_t exchanges = std::stoull(Narrow(Setting(L"PLCTAP_WEEK_EXCHANGES", L"400000")));
    const std::wstring limit = Setting(L"PLCTAP_WEEK_LIMIT", L"2"), budget = Setting(L"PLCTAP_WEEK_BUDGET", L"256");
    const int processes = 4;
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = dir + L"trace.txt";
    Env env = {{L"PLCTAP_DRIVER", Simulator()},
               {L"PLCTAP_TRACE", trace},
               {L"PLCTAP_LIMIT", limit},
               {L"PLCTAP_BUDGET", budget}};
    std::string started = Local_Now();
    std::vector<Running> hosts;
    const char* tags[processes] = {"A1", "A2", "A3", "A4"};
    for (int k = 0; k < processes; ++k) {
        hosts.push_back(Start_Host(
            dir, {"SIM,0,254,0,0,0", "exchanges=" + std::to_string(exchanges / processes) + ":" + tags[k]}, env));
    }
    for (int k = 0; k < processes; ++k) {
        Outcome run = Finish(hosts[k], static_cast<DWORD>(600000 + exchanges / 20));
        EXPECT_NE(
            run.out.find("exchanges " + std::to_string(exchanges / processes) + " of " + tags[k] + ": 0 failed"),
            std::string::npos)
            << run.out;
    }
    std::string ended = Local_Now();

    // The set: every file of it, its bytes within the budget.
    uint64_t bytes = 0;
    Reading reading;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + L"trace.*").c_str(), &found);
    for (BOOL more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find, &found)) {
        bytes += (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        std::wstring name = found.cFileName;
        if (name.find(L".tmp") == std::wstring::npos) {
            Read_Into(dir + name, reading);
        }
    }
    if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
    }
    const uint64_t budget_bytes = static_cast<uint64_t>(std::stod(Narrow(budget)) * 1048576);
    EXPECT_LE(bytes, budget_bytes);
    EXPECT_EQ(reading.cut, 0u) << "every line whole";
    for (const char* tag : tags) {
        EXPECT_EQ(reading.sends[tag], exchanges / processes) << "the sends of " << tag;
    }
    EXPECT_GE(reading.first, started.substr(0, 17)) << "the set begins with the run";
    EXPECT_LE(reading.last, ended) << "and ends with it";
    EXPECT_FALSE(Exists(dir + L"trace.untraced.txt"));

    // plctrace reads the whole set, compressed generations too, as one session
    // (inflated as it reads: the week needs no room to unpack it).
    {
        // Its time grows with the week: a whole one on a loaded machine
        // takes minutes, the short one of make test seconds.
        Running reading_set = Start_In(dir, Bin() + L"plctrace.exe", {"summary", Narrow(trace)}, {});
        Outcome summary = Finish(reading_set, static_cast<DWORD>(120000 + exchanges / 50));
        EXPECT_EQ(summary.exit, 0u) << summary.out;
        EXPECT_NE(summary.out.find("damaged:     0\n"), std::string::npos) << summary.out;
        EXPECT_NE(summary.out.find("  exchanges:   " + std::to_string(exchanges / processes * processes) +
                                   " as the host saw them"),
                  std::string::npos)
            << summary.out;
        EXPECT_EQ(summary.out.find("untraced, as the tap noted"), std::string::npos) << summary.out;
    }
    // A week's set is a gigabyte: kept only for a failure to be looked at.
    if (!HasFailure()) {
        find = FindFirstFileW((dir + L"trace.*").c_str(), &found);
        for (BOOL more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find, &found)) {
            DeleteFileW((dir + found.cFileName).c_str());
        }
        if (find != INVALID_HANDLE_VALUE) {
            FindClose(find);
        }
    }
}

}  // namespace
