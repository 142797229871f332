// A host waiting long for an answer: its poll run is written out once a
// second as a progress mark (" so far"), then closed as usual, so the last
// line of a host that hangs or is killed in the wait says how long it waited.
#include <regex>

#include "harness.h"

namespace {

const std::regex mark(".* Drv_Poll port=1 -> 1 x(\\d+) over (\\d+) ms so far");

// The spans of the progress marks, in the trace's order.
std::vector<int> Marks(const std::string& text) {
    std::vector<int> spans;
    for (const std::string& line : Lines(text)) {
        std::smatch m;
        if (std::regex_match(line, m, mark)) {
            spans.push_back(std::stoi(m[2].str()));
        }
    }
    return spans;
}

// On the fake clock, so that where the marks fall depends on the polls alone,
// not on how late a busy machine lets the host poll.
TEST(Progress, MarkedEverySecondThenClosed) {
    std::wstring dir = Fake_Clock_Folder(Fake_Clock_Tap());
    std::wstring trace = dir + L"trace.txt", config = dir + L"plcsim.conf";
    Write(config, "38 => none\n");
    Outcome run =
        Host(dir, {"HSL,0,254,0,0,0", "send=38", "wait=2600"},
             {{L"PLCSIM_CONFIG", config}, {L"PLCTAP_DRIVER", Fake_Clock_Simulator()}, {L"PLCTAP_TRACE", trace}});
    EXPECT_NE(run.out.find("UNITI_TIMEOUT -> 103"), std::string::npos) << run.out;
    std::string text = Read(trace);
    // The library waits 2.6 s, resends once and waits again: two runs, each
    // marked at 1 s and 2 s.
    std::vector<int> spans = Marks(text);
    ASSERT_EQ(spans.size(), 4u) << text;
    for (size_t i = 0; i < spans.size(); ++i) {
        int second = 1000 * static_cast<int>(i % 2 + 1);
        EXPECT_EQ(spans[i], second) << "a mark at the first poll a second on\n" << text;
    }
    // After the last mark, the run's closing line with all its polls.
    size_t last = text.rfind(" so far");
    EXPECT_NE(text.find(" Drv_Poll port=1 -> 1 x", last), std::string::npos) << text;
    Tap_Calls(text);

    Outcome summary = Run_In(dir, Bin() + L"plctrace.exe", {"summary", Narrow(trace)}, {});
    EXPECT_EQ(summary.exit, 0u) << summary.out;
    EXPECT_NE(summary.out.find("damaged:     0\n"), std::string::npos) << summary.out;
}

// Killed in a 20 s wait: the trace's last line is a mark saying how long.
TEST(Progress, KilledInAWaitTheLastLineSaysHowLong) {
    std::wstring dir = Fresh_Folder(Tap());
    std::wstring trace = dir + L"trace.txt", config = dir + L"plcsim.conf";
    Write(config, "38 => none\n");
    Running host =
        Start_Host(dir, {"HSL,0,254,0,0,0", "send=38", "wait=20000"},
                   {{L"PLCSIM_CONFIG", config}, {L"PLCTAP_DRIVER", Simulator()}, {L"PLCTAP_TRACE", trace}});
    ASSERT_TRUE(Wait_Until(
        [&] {
            std::vector<int> spans = Marks(Read(trace));
            return !spans.empty() && spans.back() >= 2000;
        },
        15000));
    TerminateProcess(host.process, 9);
    Finish(host);
    std::vector<std::string> lines = Lines(Read(trace));
    ASSERT_FALSE(lines.empty());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines.back(), m, mark)) << lines.back();
    EXPECT_GE(std::stoi(m[2].str()), 2000);
}

}  // namespace
