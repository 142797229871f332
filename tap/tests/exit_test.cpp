// The end of a host whose other threads are inside file calls as it ends
// (the tap's own threads and the host's): they are stopped wherever they
// are, and the tap's last writes at that moment must still land and the
// process end as the host ended it.
#include "harness.h"

namespace {

// The metrics file the host left in `dir`, empty when none.
std::string Metrics_File(const std::wstring& dir) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + L"plclink-tap_host.exe-*.prom").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return "";
    }
    FindClose(find);
    return Read(dir + found.cFileName);
}

// What a run left in `dir`: everything but the host, the library and the tap.
void Clear_Run(const std::wstring& dir) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + L"*").c_str(), &found);
    for (BOOL more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find, &found)) {
        std::wstring name = found.cFileName;
        bool binary = name.size() > 4 && (name.compare(name.size() - 4, 4, L".exe") == 0 ||
                                          name.compare(name.size() - 4, 4, L".dll") == 0);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !binary) {
            DeleteFileW((dir + name).c_str());
        }
    }
    if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
    }
}

struct ExitCase {
    const char* name;
    const wchar_t* trace;  // PLCTAP_TRACE in the host's folder; "off" as it is
    bool trace_is_folder;  // the trace cannot be opened: the process runs untraced
    const char* exchanges;
    const char* then;  // the host's last step before it ends
};

// Each run stops threads at random points of their file calls, or just
// after the tap started its own (at the host's first call); a fault needs
// one stopped at the wrong moment, so each case runs a few times.
TEST(Exit, LastWritesLandWhileOtherThreadsUseFiles) {
    const ExitCase cases[] = {
        {"metrics alone", L"off", false, "exchanges=20:A1", "churn=8"},
        {"metrics and the trace's history", L"trace.txt", false, "exchanges=20:A1", "churn=8"},
        {"metrics, untraced", L"trace.txt", true, "exchanges=20:A1", "churn=8"},
        {"the tap's threads just started", L"trace.txt", false, "exchanges=1:A1", "sleep=0"},
    };
    const int RUNS = 25;
    for (const ExitCase& c : cases) {
        std::wstring dir = Fresh_Folder(Tap(), c.name);
        std::wstring trace = lstrcmpW(c.trace, L"off") == 0 ? c.trace : dir + c.trace;
        for (int run = 0; run < RUNS; ++run) {
            Clear_Run(dir);
            if (c.trace_is_folder) {
                CreateDirectoryW(trace.c_str(), nullptr);
            }
            Outcome out = Host(dir, {"SIM,0,254,0,0,0", c.exchanges, c.then},
                               {{L"PLCTAP_DRIVER", Simulator()},
                                {L"PLCTAP_TRACE", trace},
                                {L"PLCTAP_METRICS", dir.substr(0, dir.size() - 1)}});
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
            ASSERT_EQ(out.exit, 0u) << out.out;
            EXPECT_NE(out.out.find(" of A1: 0 failed"), std::string::npos) << out.out;
            std::string figures = Metrics_File(dir);
            EXPECT_EQ(figures.compare(0, 25, "# plclink: ended cleanly\n"), 0) << figures;
            EXPECT_NE(figures.find("plclink_process_running{program=\"tap_host.exe\""), std::string::npos);
            EXPECT_NE(figures.find("} 0\n", figures.find("plclink_process_running{")), std::string::npos) << figures;
            if (c.trace_is_folder) {
                std::string marks = Read(dir + L"trace.untraced.txt");
                EXPECT_EQ(Count(marks, " runs untraced from "), 1u) << marks;
                EXPECT_EQ(Count(marks, " ran untraced from "), 1u) << marks;
            } else if (lstrcmpW(c.trace, L"off") != 0) {
                EXPECT_NE(Read(trace).find("Drv_Close -> 0 ("), std::string::npos);
            }
        }
    }
}

}  // namespace
