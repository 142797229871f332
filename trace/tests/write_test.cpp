// The writer's lines, byte for byte: the shapes the simulator and the tap
// have always written, the escapes, and a line cut at the caller's room.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "trace/tests/stamps.h"
#include "trace/write.h"

namespace {

// Six bytes with no length beside them: TraceCall gets only the pointer, and the expected lines
// show all six as "20 00 FE 00 00 00".
const uint8_t kAddress[6] = {0x20, 0x00, 0xFE, 0x00, 0x00, 0x00};

std::string Line(const trace::CallLine& call) {
    char out[TRACE_CALL_LINE_MAX + 512];
    size_t n = trace::Trace_Put_Call(out, sizeof out, call);
    EXPECT_LE(n, sizeof out);
    return std::string(out, n);
}

trace::LineStamp Tap_Stamp(uint64_t us, uint32_t thread) {
    return ::Tap_Stamp(us, thread, Wall(2026, 12, 23, 21, 21, 46, 260));
}

trace::CallLine Of(DriverOp op, uint64_t elapsed_us, int32_t result) {
    trace::CallLine call;
    call.op = op;
    call.stamp.elapsed_us = elapsed_us;
    call.result = result;
    return call;
}

TEST(Writer, TheShapesOfTheSimulatorAndTheTap) {
    const uint8_t request[] = {0x36, 0x06};
    const uint8_t answer[] = {0x66, 0x06, 0x00, 0x2A};
    const char hsl[] = "HSL";
    const trace::NoteLine hsl_note[] = {{"HSL driver: answers ready after the delay", 41}};
    const trace::NoteLine two_notes[] = {{"answer 1: 4 bytes, ready in 232 ms", 34}, {"replay of trace line 9", 22}};

    std::vector<std::pair<trace::CallLine, std::string>> cases;
    trace::CallLine open = Of(DriverOp::Open, 1000, 0);
    open.name = hsl;
    open.name_length = 3;
    open.mode = 1;
    open.port_count = 16;
    open.notes = hsl_note;
    open.note_count = 1;
    cases.push_back(
        {open, "[     1 ms] Drv_Open name=\"HSL\" mode=1 ports=16 -> 0 (HSL driver: answers ready after the delay)"});
    trace::CallLine tap_open = open;
    tap_open.stamp = Tap_Stamp(3139, 1648);
    tap_open.note_count = 0;
    tap_open.has_duration = true;
    tap_open.duration_us = 549;
    cases.push_back(
        {tap_open,
         "2026-12-23 21:21:46.260 [     3.139 ms] thread=1648 Drv_Open name=\"HSL\" mode=1 ports=16 -> 0 (549 us)"});
    trace::CallLine port = Of(DriverOp::Open_Port, 1000, 0);
    port.address = kAddress;
    port.has_opened_port = true;
    port.opened_port = 1;
    cases.push_back({port, "[     1 ms] Drv_Open_Port address=20 00 FE 00 00 00 -> 0 port=1"});
    trace::CallLine send = Of(DriverOp::Send, 220000, 0);
    send.port = 1;
    send.data = request;
    send.count = 2;
    send.notes = two_notes;
    send.note_count = 2;
    cases.push_back(
        {send,
         "[   220 ms] Drv_Send port=1 count=2 data=36 06 -> 0 (answer 1: 4 bytes, ready in 232 ms) (replay of trace line 9)"});
    trace::CallLine timed = Of(DriverOp::Send_Timed, 1234567, 0);
    timed.port = 1;
    timed.timeout = 250;
    cases.push_back({timed, "[  1234.567 ms] Drv_Send_Timed port=1 timeout=250 request=null -> 0"});
    trace::CallLine fetch = Of(DriverOp::Fetch, 0, 0);
    fetch.stamp = Tap_Stamp(118978, 1648);
    fetch.port = 1;
    fetch.address = kAddress;
    fetch.data = answer;
    fetch.count = 4;
    fetch.has_duration = true;
    fetch.duration_us = 17;
    cases.push_back(
        {fetch,
         "2026-12-23 21:21:46.260 [   118.978 ms] thread=1648 Drv_Fetch port=1 address=20 00 FE 00 00 00 -> 0 count=4 data=66 06 00 2A (17 us)"});
    trace::CallLine nothing = Of(DriverOp::Fetch, 0, 0);
    nothing.port = 1;
    nothing.answer_null = true;
    cases.push_back({nothing, "[     0 ms] Drv_Fetch port=1 address=null answer=null -> 0"});
    trace::CallLine run = Of(DriverOp::Poll, 0, 1);
    run.stamp = Tap_Stamp(5982, 1648);
    run.port = 1;
    run.repeat = 21;
    run.span_us = 103000;
    cases.push_back(
        {run, "2026-12-23 21:21:46.260 [     5.982 ms] thread=1648 Drv_Poll port=1 -> 1 x21 over 103 ms"});
    trace::CallLine mark = run;
    mark.repeat = 200;
    mark.span_us = 1000000;
    mark.so_far = true;
    cases.push_back(
        {mark, "2026-12-23 21:21:46.260 [     5.982 ms] thread=1648 Drv_Poll port=1 -> 1 x200 over 1000 ms so far"});
    trace::CallLine close = Of(DriverOp::Close, 121800, 0);
    close.stamp = Tap_Stamp(121800, 1648);
    close.has_duration = true;
    close.duration_us = 14;
    cases.push_back({close, "2026-12-23 21:21:46.260 [   121.800 ms] thread=1648 Drv_Close -> 0 (14 us)"});
    trace::CallLine release = Of(DriverOp::Release_Port, 7000, -2147483647 - 1);
    release.port = -32768;
    cases.push_back({release, "[     7 ms] Drv_Release_Port port=-32768 -> -2147483648"});
    for (const auto& c : cases) {
        EXPECT_EQ(Line(c.first), c.second);
    }
}

TEST(Writer, QuotesBackslashesAndControlBytesAreEscaped) {
    const char name[] = "A\"B\\C\x01\x1f\x7f(\xc3\xa9)";
    trace::CallLine open = Of(DriverOp::Open, 0, 0);
    open.name = name;
    open.name_length = sizeof name - 1;
    open.mode = 1;
    open.port_count = 16;
    const char text[] = "a \"b\" \\ (c) \x0a\x0d";
    const trace::NoteLine note[] = {{text, sizeof text - 1}, {"12 us", 5}};
    open.notes = note;
    open.note_count = 2;
    EXPECT_EQ(Line(open),
              "[     0 ms] Drv_Open name=\"A\\\"B\\\\C\\x01\\x1F\\x7F(\xc3\xa9)\" mode=1 ports=16 -> 0 "
              "(a \"b\" \\\\ \\x28c\\x29 \\x0A\\x0D) (12\\x20us)");

    char out[256];
    const char tap_text[] = "bad\r\nline \\ \"x\"";
    std::string line(out, trace::Trace_Put_Tap_Note(out, sizeof out, tap_text, strlen(tap_text)));
    EXPECT_EQ(line, "# plctap: bad\\x0D\\x0Aline \\ \"x\"");
    const char sim_text[] = "loaded; configuration C:\\x\\plcsim.conf";
    line.assign(out, trace::Trace_Put_Sim_Note(out, sizeof out, 1500, sim_text, strlen(sim_text)));
    EXPECT_EQ(line, "[     1.500 ms] plcsim: loaded; configuration C:\\x\\plcsim.conf");

    trace::HeaderLine header;
    header.version = "1.0 =x";
    header.driver = "C:\\plc\\X_UTW2.real.dll";
    header.process = "C:\\hmi\\\"host\".exe";
    header.pid = 4294967295u;
    header.started = Wall(2026, 1, 2, 3, 4, 5, 6);
    line.assign(out, trace::Trace_Put_Header(out, sizeof out, header));
    EXPECT_EQ(line,
              "# plctap 1.0\\x20\\x3Dx driver=\"C:\\\\plc\\\\X_UTW2.real.dll\" driver_version=\"\" "
              "process=\"C:\\\\hmi\\\\\\\"host\\\".exe\" pid=4294967295 started=\"2026-01-02 03:04:05.006\"");
}

// A wall clock past its digits is written as the largest that fits: the
// stamp keeps its shape.
TEST(Writer, TheWallClockKeepsItsShape) {
    trace::WallClock wall = Wall(65535, 100, 0, 0, 0, 0, 1000);
    char out[64];
    EXPECT_EQ(std::string(out, trace::Trace_Put_Wall(out, sizeof out, wall)), "9999-99-00 00:00:00.999");
}

// The whole length comes back; no byte past the room is written.
TEST(Writer, ALineLongerThanTheRoomIsCutThere) {
    const uint8_t request[2] = {0x36, 0x06};
    trace::CallLine send = Of(DriverOp::Send, 1000, 0);
    send.port = 1;
    send.data = request;
    send.count = 2;
    const std::string whole = "[     1 ms] Drv_Send port=1 count=2 data=36 06 -> 0";
    for (size_t room : {size_t(0), size_t(1), size_t(20), whole.size() - 1, whole.size(), whole.size() + 5}) {
        SCOPED_TRACE(room);
        std::vector<char> out(room + 8, '#');
        size_t n = trace::Trace_Put_Call(room == 0 ? nullptr : out.data(), room, send);
        EXPECT_EQ(n, whole.size());
        size_t written = std::min(room, whole.size());
        EXPECT_EQ(std::string(out.data(), written), whole.substr(0, written));
        for (size_t i = written; i < out.size(); ++i) {
            ASSERT_EQ(out[i], '#') << i;
        }
    }
}

// Every number at its longest, the largest buffers: within TRACE_CALL_LINE_MAX.
TEST(Writer, TheLongestCallLinesFit) {
    static uint8_t data[DRIVER_LONG_DATA_SIZE];
    memset(data, 0xAB, sizeof data);
    char name[TRACE_NAME_MAX];
    memset(name, 0x01, sizeof name);
    size_t longest = 0;
    for (int i = 0; i < kDriverOpCount; ++i) {
        trace::CallLine call = Of(static_cast<DriverOp>(i), UINT64_MAX, -2147483647 - 1);
        call.stamp = Tap_Stamp(UINT64_MAX, UINT32_MAX);
        call.port = call.timeout = call.mode = call.port_count = call.opened_port = -2147483647 - 1;
        call.name = name;
        call.name_length = sizeof name;
        call.address = data;
        call.data = data;
        call.count = UINT32_MAX;
        call.has_opened_port = call.has_duration = true;
        call.duration_us = UINT64_MAX;
        call.repeat = UINT64_MAX;
        call.span_us = UINT64_MAX;
        call.so_far = true;
        size_t n = trace::Trace_Put_Call(nullptr, 0, call);
        EXPECT_LE(n, TRACE_CALL_LINE_MAX) << Trace_Op_Name(call.op);
        longest = std::max(longest, n);
    }
    EXPECT_GT(longest, TRACE_CALL_LINE_MAX - 128) << "the bound is too loose";
}

}  // namespace
