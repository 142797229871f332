// Several processes tracing through taps of one folder at the same time:
// each writes a file of its own of the trace's set (trace_set_names.h), so
// no line is torn or lost, rotation renames only a writer's own file, and
// each file stays within the limit. The files stay readable meanwhile, and a
// reader holding one open (sharing deletion, as a follower does) does not
// stop its rotation.
#include <regex>

#include "harness.h"
#include "trace/trace_follow.h"
#include "trace/trace_set_names.h"

namespace {

std::wstring Writer_Name(const std::wstring& base, unsigned writer) {
    wchar_t name[2048];
    EXPECT_NE(Trace_Set_Writer_Name(base.c_str(), base.size(), writer, name, 2048), 0u);
    return name;
}

struct WriterCase {
    const char* name;
    int processes;
    const wchar_t* limit;  // PLCTAP_LIMIT; null never rotates
};

const WriterCase writer_cases[] = {
    {"two", 2, nullptr},
    {"four", 4, nullptr},
    {"two_rotating", 2, L"0.03"},
    {"four_rotating", 4, L"0.03"},
};

const int exchanges = 100;
const uint64_t rotating_limit = 31457;  // 0.03 MB

std::string Read_Shared(HANDLE file) {
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        text.append(buffer, n);
    }
    return text;
}

HANDLE Open_Shared(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

class Writers : public ::testing::TestWithParam<WriterCase> {};

TEST_P(Writers, EveryLineWholeAndEverySendCounted) {
    const WriterCase& w = GetParam();
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring base = dir + L"trace.txt", gate = dir + L"gate";
    Env env = {{L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", base}};
    if (w.limit != nullptr) {
        env[L"PLCTAP_LIMIT"] = w.limit;
    }
    std::vector<Running> hosts;
    for (int i = 0; i < w.processes; ++i) {
        char tag[16];
        snprintf(tag, sizeof tag, "%02X", 0xA1 + i);
        hosts.push_back(Start_Host(
            dir, {"SIM,0,254,0,0,0", "gate=" + Narrow(gate), "exchanges=" + std::to_string(exchanges) + ":" + tag},
            env));
    }
    // Each host opened the trace at its first call and waits at the gate:
    // one file each, all readable while held for writing.
    EXPECT_TRUE(Wait_Until([&] {
        for (int k = 1; k <= w.processes; ++k) {
            if (!Exists(Writer_Name(base, static_cast<unsigned>(k)))) {
                return false;
            }
        }
        return true;
    })) << "not every host took a file of its own";
    HANDLE follower = Open_Shared(base);
    EXPECT_NE(follower, INVALID_HANDLE_VALUE) << "the trace cannot be read while written: " << GetLastError();
    // A live follower of the set sees every line as it is written, across
    // the rotations.
    trace::TraceFollower live(Narrow(base), trace::FOLLOW_FROM_START);
    std::map<unsigned, std::string> followed;
    auto follow = [&] {
        for (const trace::FollowedLine& line : live.Poll()) {
            followed[line.writer] += line.line + "\r\n";
        }
    };
    Write(gate, "go");
    for (Running& host : hosts) {
        while (WaitForSingleObject(host.process, 10) == WAIT_TIMEOUT) {
            follow();
        }
    }
    follow();
    for (Running& host : hosts) {
        Outcome run = Finish(host);
        EXPECT_EQ(run.exit, 0u) << run.out;
        EXPECT_NE(run.out.find("exchanges " + std::to_string(exchanges) + " of "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(": 0 failed"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("plctap"), std::string::npos) << "the tap said something:\n" << run.out;
    }
    std::string held = Read_Shared(follower);
    CloseHandle(follower);
    EXPECT_EQ(held.compare(0, 9, "# plctap "), 0) << "the follower's handle reads the file it opened";
    EXPECT_FALSE(Exists(Writer_Name(base, static_cast<unsigned>(w.processes + 1))));

    // Every send of every host, each host's in files of its own writer.
    const std::regex send("Drv_Send port=\\d+ count=4 data=([0-9A-F]{2}) [0-9A-F]{2} [0-9A-F]{2} 36 -> 0");
    std::map<std::string, int> sends;
    std::set<std::string> tags_seen;
    for (int k = 1; k <= w.processes; ++k) {
        std::wstring name = Writer_Name(base, static_cast<unsigned>(k));
        std::set<std::string> tags;
        for (const std::wstring& file : {name + L".1", name}) {
            // The closed generation may have been compressed by now.
            bool closed = file != name;
            if (!Exists(file) && !(closed && Exists(file + L".gz"))) {
                EXPECT_TRUE(w.limit == nullptr || !closed) << "writer " << k << " never rotated";
                continue;
            }
            SCOPED_TRACE(Narrow(file));
            std::string text = closed ? Read_Generation(file) : Read(file);
            EXPECT_EQ(text.compare(0, 9, "# plctap "), 0) << "a header first";
            if (w.limit != nullptr) {
                EXPECT_LE(text.size(), rotating_limit);
            }
            std::set<std::string> pids;
            for (const std::string& line : Lines(text)) {
                size_t at = line.find(" pid=");
                if (line.compare(0, 9, "# plctap ") == 0 && at != std::string::npos) {
                    pids.insert(line.substr(at + 5, line.find(' ', at + 5) - at - 5));
                }
            }
            EXPECT_EQ(pids.size(), 1u) << "one process writes a file";
            for (const std::string& call : Tap_Calls(text)) {
                std::smatch m;
                if (std::regex_match(call, m, send)) {
                    ++sends[m[1].str()];
                    tags.insert(m[1].str());
                }
            }
        }
        EXPECT_EQ(tags.size(), 1u) << "writer " << k << "'s files hold one host's sends";
        tags_seen.insert(tags.begin(), tags.end());
    }
    EXPECT_EQ(static_cast<int>(tags_seen.size()), w.processes);
    for (const auto& tag : sends) {
        EXPECT_EQ(tag.second, exchanges) << "sends of host " << tag.first;
    }
    std::map<std::string, int> followed_sends;
    for (const auto& writer : followed) {
        for (const std::string& call : Tap_Calls(writer.second)) {
            std::smatch m;
            if (std::regex_match(call, m, send)) {
                ++followed_sends[m[1].str()];
            }
        }
    }
    EXPECT_EQ(followed_sends, sends) << "what the live follower saw";

    // plctrace reads the set, given its name, as one session.
    Outcome summary = Run_In(dir, Bin() + L"plctrace.exe", {"summary", Narrow(base)}, {});
    EXPECT_EQ(summary.exit, 0u) << summary.out;
    EXPECT_NE(summary.out.find("damaged:     0\n"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("  exchanges:   " + std::to_string(w.processes * exchanges) + " as the host saw them"),
              std::string::npos)
        << summary.out;
}

INSTANTIATE_TEST_SUITE_P(Tap, Writers, ::testing::ValuesIn(writer_cases),
                         [](const ::testing::TestParamInfo<WriterCase>& info) {
                             return std::string(info.param.name);
                         });

// Every name of the set held by a live writer: one more process runs
// untraced, its results unchanged, and says why.
TEST(Writers, OneMoreThanTheSetHoldsRunsUntraced) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring base = dir + L"trace.txt";
    std::vector<HANDLE> held;
    for (unsigned k = 1; k <= TRACE_SET_WRITERS_MAX; ++k) {
        // As a tap holds its file: writing, sharing reading and deletion only.
        held.push_back(CreateFileW(Writer_Name(base, k).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
    }
    Outcome run =
        Host(dir, {"SIM,0,254,0,0,0", "exchanges=5:E1"}, {{L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", base}});
    for (HANDLE h : held) {
        CloseHandle(h);
    }
    EXPECT_NE(run.out.find("exchanges 5 of E1: 0 failed"), std::string::npos) << run.out;
    EXPECT_EQ(
        Count(run.out, "plctap: cannot open the trace file: other processes write each of its 16 names, such as \"" +
                           Escaped(base) + "\": "),
        1u)
        << run.out;
    EXPECT_FALSE(Exists(Writer_Name(base, TRACE_SET_WRITERS_MAX + 1)));
    // Its mark in the set: when it began, and at its end how long and how many calls.
    std::string marks = Read(dir + L"trace.untraced.txt");
    std::regex begun(
        "# plctap: process \"[^\"]*tap_host\\.exe\" pid=(\\d+) runs untraced from [-0-9: .]+: every "
        "name of the set taken\r\n");
    std::regex ended(
        "# plctap: process \"[^\"]*tap_host\\.exe\" pid=(\\d+) ran untraced from [-0-9: .]+ to "
        "[-0-9: .]+, (\\d+) calls unrecorded: every name of the set taken\r\n");
    std::smatch m1, m2;
    ASSERT_TRUE(std::regex_search(marks, m1, begun)) << marks;
    ASSERT_TRUE(std::regex_search(marks, m2, ended)) << marks;
    EXPECT_EQ(m1[1].str(), m2[1].str());
    EXPECT_GE(std::stoul(m2[2].str()), 5u * 3) << "each exchange's driver calls, and the opening ones";
}

// A program holding the trace without sharing deletion keeps the tap from
// rotating it: said once, tried again each second, and at twice the limit
// tracing stops, so the bound holds. Once the program lets go the file
// rotates, and the trace comes back with a note of the time off and the
// calls unrecorded; every exchange after it is traced.
TEST(Writers, HeldWithoutSharingDeletionComesBack) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = dir + L"trace.txt", gate = dir + L"gate", again = dir + L"again";
    Running host = Start_Host(
        dir,
        {"SIM,0,254,0,0,0", "gate=" + Narrow(gate), "exchanges=300:C1", "gate=" + Narrow(again), "exchanges=50:C2"},
        {{L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", trace}, {L"PLCTAP_LIMIT", L"0.03"}});
    ASSERT_TRUE(Wait_Until([&] { return Exists(trace); }));
    HANDLE holder = CreateFileW(trace.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
    Write(gate, "go");
    const std::string stops = "; tracing stops at twice the limit, calls go on; tried again each second";
    EXPECT_TRUE(Wait_Until([&] { return Read(host.out_file).find(stops) != std::string::npos; }));
    std::string held = Read(trace);
    CloseHandle(holder);
    EXPECT_TRUE(
        Wait_Until([&] { return Read(host.out_file).find("plctap: tracing was off from ") != std::string::npos; }));
    Write(again, "go");
    Outcome run = Finish(host);
    EXPECT_NE(run.out.find("exchanges 300 of C1: 0 failed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("exchanges 50 of C2: 0 failed"), std::string::npos) << run.out;
    EXPECT_EQ(Count(run.out, "plctap: cannot rotate the trace file \"" + Escaped(trace) + "\": "), 2u) << run.out;
    EXPECT_NE(run.out.find("(does a program read it without sharing deletion?); tried again each second\n"),
              std::string::npos)
        << run.out;
    EXPECT_GT(held.size(), rotating_limit);
    EXPECT_LE(held.size(), 2 * rotating_limit);
    EXPECT_EQ(Read_Generation(trace + L".1"), held) << "the held file became the first generation as it was";
    std::string back = Read(trace);
    std::smatch m;
    std::regex note(
        "# plctap: tracing was off from \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} for "
        "\\d+\\.\\d\\d s, (\\d+) calls unrecorded \\(held by another program\\)\r?\n");
    ASSERT_TRUE(std::regex_search(back, m, note)) << back.substr(0, 2000);
    EXPECT_GT(std::stoul(m[1].str()), 0u);
    size_t c2 = 0;
    for (const std::string& call : Tap_Calls(back)) {
        c2 += call.rfind("Drv_Send port=1 count=4 data=C2 ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(c2, 50u) << "every exchange after the reader let go is traced";
    // plctrace reads the set, its compressed generation too, and names the time off.
    Outcome summary = Run_In(dir, Bin() + L"plctrace.exe", {"summary", Narrow(trace)}, {});
    EXPECT_EQ(summary.exit, 0u) << summary.out;
    EXPECT_NE(summary.out.find("\nuntraced, as the tap noted (1):\n  tracing was off from "), std::string::npos)
        << summary.out;
    EXPECT_NE(summary.out.find(" calls unrecorded (held by another program)\n"), std::string::npos) << summary.out;
}

}  // namespace
