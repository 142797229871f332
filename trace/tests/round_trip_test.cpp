// Every operation written by the writer with edge values reads back as it
// was written, and written again from what was read gives the same line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "trace/read.h"
#include "trace/rewrite.h"
#include "trace/tests/stamps.h"
#include "trace/write.h"

using namespace trace;

namespace {

// Builds one list of calls with edge values and sends each through the whole circle: Written makes
// the line, Parse_Trace reads it, Expect_Read_As_Written compares the fields, and Rewrite_Call
// must give the same line again. The header makes the same circle in a test of its own, and note
// lines are checked to add no calls. The calls hold bare pointers into arrays of the test, so
// those arrays must outlive the loop that writes them.
const int32_t kIntMin = -2147483647 - 1;
const int32_t kIntMax = 2147483647;

std::string Written(const trace::CallLine& call) {
    std::string line(trace::Trace_Put_Call(nullptr, 0, call), '\0');
    trace::Trace_Put_Call(&line[0], line.size(), call);
    return line;
}

std::string Wall_Text(const trace::WallClock& w) {
    char out[32];
    return std::string(out, trace::Trace_Put_Wall(out, sizeof out, w));
}

// A null pointer gives an empty vector whatever n is. The address check relies on this, as it
// passes sizeof(StationAddress) for a null address too.
std::vector<uint8_t> Bytes(const uint8_t* data, size_t n) {
    return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + n);
}

// Open_Port is left out because the port it yields is compared apart, as opened_port; for these
// three operations the reader's port must stay -1.
bool Has_Port(DriverOp op) { return op != DriverOp::Open && op != DriverOp::Close && op != DriverOp::Open_Port; }

// What was written, as the reader must have it.
void Expect_Read_As_Written(const trace::CallLine& t, const Call& c) {
    EXPECT_EQ(c.driver_op, t.op);
    EXPECT_EQ(c.op, Trace_Op_Name(t.op));
    EXPECT_EQ(c.time_us, t.stamp.elapsed_us);
    EXPECT_EQ(c.wall, t.stamp.tap ? Wall_Text(t.stamp.wall) : std::string());
    EXPECT_EQ(c.thread, t.stamp.tap ? static_cast<long long>(t.stamp.thread) : -1);
    EXPECT_EQ(c.result, t.result);
    EXPECT_EQ(c.port, Has_Port(t.op) ? t.port : -1);
    if (t.op == DriverOp::Open) {
        EXPECT_EQ(c.name_null, t.name == nullptr);
        EXPECT_EQ(c.name, t.name == nullptr ? std::string(TRACE_NULL) : std::string(t.name, t.name_length));
        EXPECT_EQ(c.mode, t.mode);
        EXPECT_EQ(c.port_count, t.port_count);
    }
    if (t.op == DriverOp::Open_Port || t.op == DriverOp::Fetch) {
        EXPECT_EQ(c.address_null, t.address == nullptr);
        EXPECT_EQ(c.address, Bytes(t.address, sizeof(StationAddress)));
    }
    bool buffer =
        (Trace_Is_Send(t.op) || (t.op == DriverOp::Fetch && !t.answer_null && t.result == 0)) && t.data != nullptr;
    EXPECT_EQ(c.has_data, buffer);
    if (buffer) {
        EXPECT_EQ(c.count, t.count);
        EXPECT_EQ(c.data, Bytes(t.data, std::min(t.count, Trace_Room(t.op))));
    }
    EXPECT_EQ(c.request_null, Trace_Is_Send(t.op) && t.data == nullptr);
    EXPECT_EQ(c.answer_null, t.op == DriverOp::Fetch && t.answer_null);
    EXPECT_EQ(c.timeout, t.op == DriverOp::Send_Timed ? t.timeout : -1);
    EXPECT_EQ(c.opened_port, t.op == DriverOp::Open_Port && t.has_opened_port ? t.opened_port : -1);
    bool run = t.op == DriverOp::Poll && (t.repeat > 1 || t.so_far);
    EXPECT_EQ(c.repeat, run ? static_cast<long long>(t.repeat) : 1);
    EXPECT_EQ(c.span_us, run ? t.span_us : 0);
    EXPECT_EQ(c.progress, t.so_far);
    std::vector<std::string> notes;
    for (size_t i = 0; i < t.note_count; ++i) {
        notes.emplace_back(t.notes[i].text, t.notes[i].length);
    }
    EXPECT_EQ(c.notes, notes);
    EXPECT_EQ(c.duration_us, t.has_duration ? static_cast<long long>(t.duration_us) : -1);
}

trace::LineStamp Tap_Stamp(uint64_t us, uint32_t thread) {
    return ::Tap_Stamp(us, thread, Wall(2026, 12, 31, 23, 59, 59, 999));
}

TEST(RoundTrip, EveryOperationWithEdgeValues) {
    static uint8_t every_byte[256];
    for (int i = 0; i < 256; ++i) {
        every_byte[i] = static_cast<uint8_t>(i);
    }
    static uint8_t long_data[DRIVER_LONG_DATA_SIZE];
    for (size_t i = 0; i < sizeof long_data; ++i) {
        long_data[i] = static_cast<uint8_t>(255 - i % 256);
    }
    const char* all_chars = reinterpret_cast<const char*>(every_byte);
    const uint8_t ff_address[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const trace::NoteLine notes[] = {
        {all_chars, 256}, {"", 0}, {"answer 1: 4 bytes, ready in 10 ms", 33}, {"12 us", 5}};
    const trace::NoteLine duration_like_first[] = {{"7 us", 4}, {"x2 over 5 ms so far", 19}};

    std::vector<trace::CallLine> calls;
    auto add = [&](DriverOp op, auto&& fill) {
        trace::CallLine c;
        c.op = op;
        fill(c);
        calls.push_back(c);
    };
    const char* names[] = {"", "\"", "\\", "abc\\", "\" \"", "a\"b", "A\"B", "x) (y", "null"};
    for (const char* name : names) {
        add(DriverOp::Open, [&](trace::CallLine& c) {
            c.name = name;
            c.name_length = strlen(name);
            c.mode = 1;
            c.port_count = 16;
        });
    }
    add(DriverOp::Open, [&](trace::CallLine& c) {
        c.name = all_chars;
        c.name_length = 256;
        c.mode = kIntMin;
        c.port_count = kIntMax;
        c.result = kIntMax;
        c.stamp = Tap_Stamp(0, 0);
        c.has_duration = true;
    });
    add(DriverOp::Open, [&](trace::CallLine& c) {
        c.name = nullptr;
        c.result = 2;
        c.notes = notes;
        c.note_count = 4;
    });
    add(DriverOp::Close, [&](trace::CallLine& c) {
        c.stamp = Tap_Stamp(UINT64_MAX, UINT32_MAX);
        c.has_duration = true;
        c.duration_us = TRACE_NUMBER_MAX;
    });
    add(DriverOp::Close, [&](trace::CallLine& c) { c.stamp.elapsed_us = UINT64_MAX; });
    add(DriverOp::Open_Port, [&](trace::CallLine& c) {
        c.address = ff_address;
        c.has_opened_port = true;
        c.opened_port = kIntMin;
    });
    add(DriverOp::Open_Port, [&](trace::CallLine& c) { c.result = 2; });  // address=null
    add(DriverOp::Open_Port, [&](trace::CallLine& c) {                    // the tap: no place for the port
        c.address = every_byte;
        c.stamp = Tap_Stamp(1, 7);
        c.has_duration = true;
        c.duration_us = 1;
    });
    add(DriverOp::Fetch, [&](trace::CallLine& c) {
        c.port = 1;
        c.address = every_byte;
        c.data = every_byte;
        c.count = 0;
    });
    add(DriverOp::Fetch, [&](trace::CallLine& c) {
        c.port = kIntMax;
        c.address = ff_address;
        c.data = every_byte + 100;
        c.count = 255;
        c.notes = notes + 2;
        c.note_count = 1;
    });
    add(DriverOp::Fetch, [&](trace::CallLine& c) {
        c.port = kIntMin;
        c.answer_null = true;
    });
    add(DriverOp::Fetch, [&](trace::CallLine& c) {
        c.port = 3;
        c.data = every_byte;
        c.count = 128;
        c.stamp = Tap_Stamp(999, 1);
        c.has_duration = true;
    });
    add(DriverOp::Fetch, [&](trace::CallLine& c) {
        c.port = 3;
        c.address = every_byte;
        c.result = 1;
    });
    add(DriverOp::Send, [&](trace::CallLine& c) {
        c.port = 1;
        c.data = every_byte;
        c.count = 0;
    });
    add(DriverOp::Send, [&](trace::CallLine& c) {
        c.port = 16;
        c.data = every_byte;
        c.count = 128;
    });
    add(DriverOp::Send, [&](trace::CallLine& c) {
        c.port = 16;
        c.data = every_byte + 128;
        c.count = 255;
        c.result = kIntMin;
    });
    add(DriverOp::Send, [&](trace::CallLine& c) {
        c.port = -1;
        c.result = 2;
    });
    add(DriverOp::Send_Timed, [&](trace::CallLine& c) {
        c.port = 1;
        c.timeout = kIntMin;
        c.data = every_byte;
        c.count = 1;
    });
    add(DriverOp::Send_Timed, [&](trace::CallLine& c) {
        c.port = 1;
        c.timeout = kIntMax;
    });
    add(DriverOp::Send_Long, [&](trace::CallLine& c) {
        c.port = 2;
        c.data = long_data;
        c.count = 1024;
    });
    add(DriverOp::Send_Long, [&](trace::CallLine& c) {
        c.port = 2;
        c.data = long_data;
        c.count = 65535;
        c.stamp = Tap_Stamp(123456789, 42);
        c.has_duration = true;
        c.duration_us = 0;
    });
    add(DriverOp::Send_Long, [&](trace::CallLine& c) {
        c.port = 2;
        c.data = long_data;
        c.count = 0;
    });
    add(DriverOp::Poll, [&](trace::CallLine& c) {
        c.port = 1;
        c.result = 1;
        c.stamp = Tap_Stamp(5, 5);
        c.has_duration = true;
        c.duration_us = 3;
    });
    add(DriverOp::Poll, [&](trace::CallLine& c) {
        c.port = 1;
        c.result = 1;
        c.repeat = 2;
    });
    add(DriverOp::Poll, [&](trace::CallLine& c) {
        c.port = 63;
        c.result = kIntMax;
        c.repeat = TRACE_NUMBER_MAX;
        c.span_us = UINT64_MAX;
        c.stamp = Tap_Stamp(UINT64_MAX, UINT32_MAX);
    });
    add(DriverOp::Poll, [&](trace::CallLine& c) {  // a progress mark of one poll
        c.port = 1;
        c.result = 1;
        c.so_far = true;
        c.stamp = Tap_Stamp(10, 5);
    });
    add(DriverOp::Poll, [&](trace::CallLine& c) {
        c.port = 2;
        c.result = 1;
        c.repeat = TRACE_NUMBER_MAX;
        c.span_us = 1001;
        c.so_far = true;
    });
    add(DriverOp::Check, [&](trace::CallLine& c) {
        c.port = kIntMin;
        c.result = kIntMin;
        c.notes = notes;
        c.note_count = 4;
    });
    add(DriverOp::Check, [&](trace::CallLine& c) {
        c.port = 1;
        c.notes = duration_like_first;
        c.note_count = 2;
        c.has_duration = true;
        c.duration_us = 5;
    });
    add(DriverOp::Release_Port, [&](trace::CallLine& c) {
        c.port = 32767;
        c.result = -1;
        c.notes = notes + 3;
        c.note_count = 1;
    });

    for (const trace::CallLine& t : calls) {
        std::string line = Written(t);
        SCOPED_TRACE(line);
        Session s = Parse_Trace(line + "\r\n");
        ASSERT_TRUE(s.damaged.empty()) << s.damaged[0].why;
        const std::vector<Call>& read = t.so_far ? s.unfinished_runs : s.calls;
        ASSERT_EQ(read.size(), 1u);
        Expect_Read_As_Written(t, read[0]);
        EXPECT_EQ(Rewrite_Call(read[0]), line);
    }
}

TEST(RoundTrip, TheTapHeader) {
    std::string path;
    for (int i = 1; i < 256; ++i) {
        path += static_cast<char>(i);
    }
    trace::HeaderLine h;
    h.version = "1.0.0-rc 1=\\\"";
    h.driver = path.c_str();
    h.driver_version = "";
    h.process = "C:\\hmi\\\"host\".exe";
    h.pid = UINT32_MAX;
    h.started = Wall(2026, 12, 23, 21, 0, 1, 0);
    char out[2048];
    std::string line(out, trace::Trace_Put_Header(out, sizeof out, h));
    Session s = Parse_Trace(line + "\n");
    EXPECT_TRUE(s.damaged.empty());
    EXPECT_EQ(s.headers, 1);
    EXPECT_EQ(s.source, Source::Tap);
    EXPECT_EQ(s.tap_version, h.version);
    EXPECT_EQ(s.driver, path);
    EXPECT_EQ(s.driver_version, "");
    EXPECT_EQ(s.process, h.process);
    EXPECT_EQ(s.pid, static_cast<long long>(UINT32_MAX));
    EXPECT_EQ(s.started, "2026-12-23 21:00:01.000");
    EXPECT_EQ(Rewrite_Header(s), line);
}

// The notes of both writers' shapes: a simulator note starts a run.
TEST(RoundTrip, NoteLinesAreNoCalls) {
    char out[256];
    std::string text;
    const char loaded[] = "loaded; configuration (none: echo)";
    text += std::string(out, trace::Trace_Put_Sim_Note(out, sizeof out, 0, loaded, strlen(loaded))) + "\n";
    const char said[] = "a note\nthat tries to be two lines\r\n[ 1 ms] Drv_Close -> 0";
    text += std::string(out, trace::Trace_Put_Tap_Note(out, sizeof out, said, strlen(said))) + "\n";
    text += std::string(out, trace::Trace_Put_Sim_Note(out, sizeof out, 5000, said, strlen(said))) + "\n";
    Session s = Parse_Trace(text);
    EXPECT_EQ(s.lines, 3);
    EXPECT_TRUE(s.damaged.empty());
    EXPECT_EQ(s.call_count, 0);
    EXPECT_EQ(s.runs, 1);
    EXPECT_EQ(s.source, Source::Simulator);
}

}  // namespace
