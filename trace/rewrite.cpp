/*
 * Turns parsed records back into trace text and compares two parsed calls. The rewriting functions
 * fill a writer record whose pointers borrow from the Call or Session, and the shared helper has
 * the writer measure the line, then write it. Wall times go back from text to numbers on the way.
 * The comparison stands apart from this: it walks the fields in a fixed order and reports the
 * first that differs.
 */
#include "trace/rewrite.h"

#include <sstream>
#include <vector>

#include "trace/write.h"

namespace trace {
namespace {

// "2026-12-23 21:00:00.125" (the reader has checked the shape).
trace::WallClock Wall_Of(const std::string& text) {
    // Reads n digits from a fixed column: at 20, "125" gives 125. A character that is no digit
    // counts as 0 and the end of the text stops the loop, so an empty text gives all zeros.
    auto field = [&](size_t at, size_t n) {
        uint16_t value = 0;
        for (size_t i = at; i < at + n && i < text.size(); ++i) {
            value = static_cast<uint16_t>(value * 10 + (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : 0));
        }
        return value;
    };
    trace::WallClock wall;
    wall.year = field(0, 4);
    wall.month = field(5, 2);
    wall.day = field(8, 2);
    wall.hour = field(11, 2);
    wall.minute = field(14, 2);
    wall.second = field(17, 2);
    wall.millisecond = field(20, 3);
    return wall;
}

// Calls put twice with the same record: with no buffer to get the length, then to fill a string of
// that length. Both calls must therefore give the same line.
template <typename Record, typename Put>
std::string Written(const Record& record, Put put) {
    std::string line(put(nullptr, 0, record), '\0');
    put(&line[0], line.size(), record);
    return line;
}

}  // namespace

std::string Rewrite_Call(const Call& c) {
    static const uint8_t kNoBytes[1] = {0};
    trace::CallLine t;
    t.stamp.elapsed_us = c.time_us;
    // Only a tap call has a wall time, so an empty one selects the simulator's form and leaves
    // wall and thread unset.
    t.stamp.tap = !c.wall.empty();
    if (t.stamp.tap) {
        t.stamp.wall = Wall_Of(c.wall);
        t.stamp.thread = static_cast<uint32_t>(c.thread);
    }
    t.op = c.driver_op;
    t.port = c.port;
    if (!c.name_null) {
        t.name = c.name.data();
        t.name_length = c.name.size();
    }
    t.mode = c.mode;
    t.port_count = c.port_count;
    // An address of another size is passed as null, since the pointer carries no length with it.
    t.address = c.address.size() == sizeof(StationAddress) ? c.address.data() : nullptr;
    t.answer_null = c.answer_null;
    t.timeout = c.timeout;
    if (c.has_data) {
        // An empty vector's data() may be null; kNoBytes keeps a buffer that was present but empty
        // distinct from no buffer.
        t.data = c.data.empty() ? kNoBytes : c.data.data();
        t.count = c.count;
    }
    t.result = c.result;
    // The simulator's line always has the port; the tap's only when the
    // driver was given a place for it.
    t.has_opened_port = c.result == 0 && (c.wall.empty() || c.opened_port != -1);
    t.opened_port = c.opened_port;
    t.repeat = static_cast<uint64_t>(c.repeat);
    t.span_us = c.span_us;
    t.so_far = c.progress;
    // The records point into c.notes, and t points into this vector, so both must live until
    // Written returns. t.notes is set after the loop because push_back can move the elements.
    std::vector<trace::NoteLine> notes;
    for (const std::string& note : c.notes) {
        trace::NoteLine n;
        n.text = note.data();
        n.length = note.size();
        notes.push_back(n);
    }
    t.notes = notes.data();
    t.note_count = notes.size();
    // A duration of -1 means not traced; the cast below would turn it into a huge number, so this
    // flag must go with it.
    t.has_duration = c.duration_us >= 0;
    t.duration_us = static_cast<uint64_t>(c.duration_us);
    return Written(t, trace::Trace_Put_Call);
}

std::string Rewrite_Header(const Session& s) {
    trace::HeaderLine h;
    h.version = s.tap_version.c_str();
    h.driver = s.driver.c_str();
    h.driver_version = s.driver_version.c_str();
    h.process = s.process.c_str();
    h.pid = static_cast<uint32_t>(s.pid);
    h.started = Wall_Of(s.started);
    return Written(h, trace::Trace_Put_Header);
}

std::string Call_Difference(const Call& a, const Call& b) {
    std::ostringstream out;
    // Once out holds text, later calls add nothing, so the order of the calls below decides which
    // field is named. Ports 1 and 2 give "port: 1 against 2".
    auto differ = [&](const char* field, const auto& x, const auto& y) {
        if (x == y || !out.str().empty()) {
            return;
        }
        out << field << ": " << x << " against " << y;
    };
    auto bytes = [](const std::vector<uint8_t>& v) { return Hex(v); };
    // The parentheses keep the notes apart: "a", "b" becomes "(a)(b)", while "ab" becomes "(ab)".
    auto notes = [](const std::vector<std::string>& v) {
        std::string all;
        for (const std::string& n : v) {
            all += "(" + n + ")";
        }
        return all;
    };
    differ("op", a.op, b.op);
    differ("driver op", static_cast<int>(a.driver_op), static_cast<int>(b.driver_op));
    // Times are compared in whole microseconds; time_ms and span_ms are not compared, nor is args,
    // which a stream leaves empty.
    differ("time", a.time_us, b.time_us);
    differ("wall", a.wall, b.wall);
    differ("thread", a.thread, b.thread);
    differ("port", a.port, b.port);
    differ("result", a.result, b.result);
    differ("opened port", a.opened_port, b.opened_port);
    differ("has data", a.has_data, b.has_data);
    differ("count", a.count, b.count);
    differ("data", bytes(a.data), bytes(b.data));
    differ("null buffer", a.null_buffer, b.null_buffer);
    differ("request null", a.request_null, b.request_null);
    differ("address null", a.address_null, b.address_null);
    differ("answer null", a.answer_null, b.answer_null);
    differ("address", bytes(a.address), bytes(b.address));
    differ("timeout", a.timeout, b.timeout);
    differ("name", a.name, b.name);
    differ("name null", a.name_null, b.name_null);
    differ("mode", a.mode, b.mode);
    differ("port count", a.port_count, b.port_count);
    differ("duration", a.duration_us, b.duration_us);
    differ("repeat", a.repeat, b.repeat);
    differ("span", a.span_us, b.span_us);
    differ("progress", a.progress, b.progress);
    differ("notes", notes(a.notes), notes(b.notes));
    return out.str();
}

}  // namespace trace
