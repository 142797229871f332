// The Prometheus text format of a Metrics_Table, made without the heap or
// the C library's formatting, so that it runs inside the tap.
#include <string.h>

#include "metrics/table.h"
#include "trace/write.h"

namespace {

// A cursor over the caller's buffer. `n` goes on counting when the buffer is full, so that the
// length needed is known even though the text was cut. Put adds no NUL at the end.
struct Text {
    char* out;
    size_t room;
    size_t n;  // the whole length, also past `room`
};

// Bytes past `room` are counted but not stored, so no caller has to check the space first.
void Put(Text& t, const char* s, size_t len) {
    for (size_t i = 0; i < len; ++i, ++t.n) {
        if (t.n < t.room) {
            t.out[t.n] = s[i];
        }
    }
}

void Put(Text& t, const char* s) { Put(t, s, strlen(s)); }

void Put_Uint(Text& t, uint64_t v) {
    // `n` may already be past `room`. Without the clamp, `room - at` would wrap around to a huge
    // size and the number would be written outside the buffer.
    size_t at = t.n < t.room ? t.n : t.room;
    t.n += trace::Trace_Put_Uint(t.out + at, t.room - at, v);
}

void Put_Int(Text& t, int v) {
    if (v < 0) {
        Put(t, "-");
        // Widened before the sign is turned, as the lowest int has no positive counterpart of its
        // own type: -2147483648 becomes 2147483648.
        Put_Uint(t, static_cast<uint64_t>(-static_cast<int64_t>(v)));
    } else {
        Put_Uint(t, static_cast<uint64_t>(v));
    }
}

// `whole`.`part` with `digits` decimals: seconds from micro- or milliseconds.
void Put_Fixed(Text& t, uint64_t value, uint64_t scale, size_t digits) {
    Put_Uint(t, value / scale);
    Put(t, ".");
    uint64_t part = value % scale;
    char d[8];
    // Filled from the right, so that leading zeros are kept: 1000050 with scale 1000000 and 6
    // digits has part 50, written as 000050, and gives 1.000050. `scale` must be 10 to the power
    // of `digits`, and `digits` at most 8, the size of `d`.
    for (size_t i = digits; i > 0; --i) {
        d[i - 1] = static_cast<char>('0' + part % 10);
        part /= 10;
    }
    Put(t, d, digits);
}

// Goes out once per metric name, before its first series, as the text format allows one HELP and
// one TYPE line for a name. `help` is written as it stands, so it must hold no line break or
// backslash.
void Head(Text& t, const char* name, const char* type, const char* help) {
    Put(t, "# HELP ");
    Put(t, name);
    Put(t, " ");
    Put(t, help);
    Put(t, "\n# TYPE ");
    Put(t, name);
    Put(t, " ");
    Put(t, type);
    Put(t, "\n");
}

// `name{program="...",process="..."` : the caller adds its own labels and the brace.
void Open_Series(Text& t, const char* name, const Metrics_Labels& labels) {
    Put(t, name);
    Put(t, "{program=\"");
    Put(t, labels.program);
    Put(t, "\",process=\"");
    Put_Uint(t, labels.pid);
    Put(t, "\"");
}

// Closes the brace that Open_Series left open, so the caller's own labels must come between the
// two.
void Value(Text& t, uint64_t v) {
    Put(t, "} ");
    Put_Uint(t, v);
    Put(t, "\n");
}

// A whole metric of one series: its head, then one whole number with the common labels only.
// Values with decimals are put together by hand in Metrics_Format.
void Plain(Text& t, const char* name, const char* type, const char* help, const Metrics_Labels& labels, uint64_t v) {
    Head(t, name, type, help);
    Open_Series(t, name, labels);
    Value(t, v);
}

void Port_Label(Text& t, size_t slot) {
    Put(t, ",port=\"");
    if (slot == 0) {
        Put(t, "other");
    } else {
        Put_Uint(t, slot);
    }
    Put(t, "\"");
}

// `field` picks the counter of Metrics_Port to print, so one loop serves the timeouts, the late
// answers and the earlier answers.
void Per_Port(Text& t, const char* name, const char* help, const Metrics_Table& table, const Metrics_Labels& labels,
              uint64_t Metrics_Port::*field) {
    Head(t, name, "counter", help);
    // With 16 ports `slot` runs from 1 to 17: 1 to 16 stay as they are, and 17 % 17 = 0 reaches
    // slot 0 at the end.
    for (size_t slot = 1; slot <= METRICS_PORTS + 1; ++slot) {
        size_t p = slot % (METRICS_PORTS + 1);  // ports 1 to 16 first, "other" last
        Open_Series(t, name, labels);
        Port_Label(t, p);
        Value(t, table.ports[p].*field);
    }
}

// Prints a series for each result an entry is listed with, and one more for the others. Those that
// are still zero are printed too, so the set of series stays the same from one write to the next.
void Calls(Text& t, const Metrics_Table& table, const Metrics_Labels& labels) {
    const char* name = "plclink_calls_total";
    Head(t, name, "counter", "Library calls by entry and the result the host got.");
    for (size_t e = 0; e < ENTRY_COUNT; ++e) {
        const Metrics_Entry_Row& row = METRICS_ENTRIES[e];
        // The pass with `i` equal to `result_count` is the extra one for "other"; it must not read
        // `row.results[i]`.
        for (size_t i = 0; i <= row.result_count; ++i) {
            bool other = i == row.result_count;
            Open_Series(t, name, labels);
            Put(t, ",entry=\"");
            Put(t, row.name);
            Put(t, "\",result=\"");
            if (other) {
                Put(t, "other");
            } else {
                Put_Int(t, row.results[i]);
            }
            Put(t, "\"");
            // The count of the others sits at the fixed index METRICS_RESULTS_MAX, not right after
            // the entry's own results: an entry with 3 results reads columns 0, 1 and 2, then
            // METRICS_RESULTS_MAX.
            Value(t, table.calls[e][other ? METRICS_RESULTS_MAX : i]);
        }
    }
}

void Round_Trips(Text& t, const Metrics_Table& table, const Metrics_Labels& labels) {
    const char* name = "plclink_round_trip_seconds";
    Head(t, name, "histogram", "From the send to the fetch of the answer the host got.");
    // The table holds each bucket's own count, but the format wants running totals: buckets of 2,
    // 3 and 0 are printed as 2, 5 and 5.
    uint64_t below = 0;
    for (size_t i = 0; i <= METRICS_BUCKETS; ++i) {
        Open_Series(t, "plclink_round_trip_seconds_bucket", labels);
        Put(t, ",le=\"");
        Put(t, i < METRICS_BUCKETS ? METRICS_BUCKET_TEXT[i] : "+Inf");
        Put(t, "\"");
        // The +Inf bucket takes the total count rather than the sum so far, so it also holds the
        // times above the last bound and equals the _count series, as a histogram must.
        below = i < METRICS_BUCKETS ? below + table.round_trip_buckets[i] : table.round_trip_count;
        Value(t, below);
    }
    Open_Series(t, "plclink_round_trip_seconds_sum", labels);
    Put(t, "} ");
    Put_Fixed(t, table.round_trip_us, 1000000, 6);
    Put(t, "\n");
    Open_Series(t, "plclink_round_trip_seconds_count", labels);
    Value(t, table.round_trip_count);
}

// One series per cause, 1 for the spell going on or the last one.
void Off_Cause(Text& t, const Metrics_Table& table, const Metrics_Labels& labels) {
    const char* name = "plclink_tap_off_cause";
    Head(t, name, "gauge", "Why the trace is, or last was, off: 1 for that cause.");
    // Starts at 1, as cause 0 has no series: while `off_cause` is 0, each series here shows 0.
    for (size_t i = 1; i <= METRICS_OFF_CAUSES; ++i) {
        Open_Series(t, name, labels);
        Put(t, ",cause=\"");
        Put(t, METRICS_OFF_CAUSE_TEXT[i]);
        Put(t, "\"");
        Value(t, table.tap.off_cause == i ? 1 : 0);
    }
}

}  // namespace

// Writes the metrics one after the other and returns the length of the whole text; a return above
// `room` means that the end was cut off. The table is read without a lock, so the caller must keep
// it from changing meanwhile. A series added or removed here must be followed in Metrics_Series.
size_t Metrics_Format(char* out, size_t room, const Metrics_Table& table, const Metrics_Labels& labels,
                      uint64_t started_s, uint64_t written_ms, bool running, uint32_t period_s) {
    Text t = {out, room, 0};
    Calls(t, table, labels);
    Plain(t, "plclink_unknown_calls_total", "counter", "Runs of driver calls that fit no library call.", labels,
          table.unknown_calls);
    Per_Port(t, "plclink_port_timeouts_total", "Receives whose wait ran out (103, 101), per port.", table, labels,
             &Metrics_Port::timeouts);
    Per_Port(t, "plclink_port_late_answers_total", "Answers that came too late and were thrown away, per port.",
             table, labels, &Metrics_Port::late_answers);
    Per_Port(t, "plclink_port_earlier_answers_total", "Receives that got the answer of an earlier request, per port.",
             table, labels, &Metrics_Port::earlier_answers);
    Plain(t, "plclink_resends_total", "counter", "Resends attempted, as UNITObis(-1) counts them.", labels,
          table.resends);
    Plain(t, "plclink_resends_refused_total", "counter", "Resends the driver refused.", labels,
          table.resends_refused);
    Round_Trips(t, table, labels);
    Plain(t, "plclink_link_open", "gauge", "1 while the link is open.", labels, table.link_open ? 1 : 0);
    // The mask has one bit per port, so the number of set bits is the number of ports: ports 1 and
    // 3 give binary 101, which is 2.
    Plain(t, "plclink_ports_in_use", "gauge", "Ports got and not freed.", labels,
          static_cast<uint64_t>(__builtin_popcount(table.ports_in_use)));
    Plain(t, "plclink_process_running", "gauge",
          "1 while the process runs; 0 in the last write of a process that ended cleanly.", labels, running ? 1 : 0);
    Plain(t, "plclink_process_start_time_seconds", "gauge", "When the process started, since 1970.", labels,
          started_s);
    const char* written = "plclink_metrics_written_timestamp_seconds";
    Head(t, written, "gauge", "When this file was written, since 1970.");
    Open_Series(t, written, labels);
    Put(t, "} ");
    // Three decimals keep the milliseconds: 1700000000123 is written as 1700000000.123.
    Put_Fixed(t, written_ms, 1000, 3);
    Put(t, "\n");
    Plain(t, "plclink_metrics_period_seconds", "gauge", "How often this file is written.", labels, period_s);
    Plain(t, "plclink_metrics_calls_dropped_total", "counter",
          "Driver calls the writer could not keep up with, not counted.", labels, table.calls_dropped);
    Plain(t, "plclink_metrics_writes_failed_total", "counter",
          "Turns whose file could not be replaced (tried again at the next).", labels, table.writes_failed);
    const char* info = "plclink_writer_info";
    Head(t, info, "gauge", "What writes this file.");
    Open_Series(t, info, labels);
    // The facts are in the labels; the value is a constant 1.
    Put(t, ",writer=\"");
    Put(t, labels.writer);
    Put(t, "\",version=\"");
    Put(t, labels.version);
    Put(t, "\"");
    Value(t, 1);
    // Without a tap these metrics are left out altogether, so that they are not mistaken for a tap
    // that reports zeros.
    if (table.tap.present) {
        Plain(t, "plclink_tap_tracing", "gauge", "1 while the tap writes its trace.", labels,
              table.tap.tracing ? 1 : 0);
        Plain(t, "plclink_tap_trace_bytes_total", "counter", "Bytes this process wrote to the trace.", labels,
              table.tap.trace_bytes);
        Plain(t, "plclink_tap_set_bytes", "gauge", "Bytes the whole trace set takes on disk.", labels,
              table.tap.set_bytes);
        Plain(t, "plclink_tap_budget_bytes", "gauge", "Bytes the trace set may take; 0 for no bound.", labels,
              table.tap.budget_bytes);
        Plain(t, "plclink_tap_generations", "gauge", "Closed trace files kept.", labels, table.tap.generations);
        const char* off = "plclink_tap_off_seconds_total";
        Head(t, off, "counter", "Time the trace was off for a fault.");
        Open_Series(t, off, labels);
        Put(t, "} ");
        Put_Fixed(t, table.tap.off_us, 1000000, 6);
        Put(t, "\n");
        Plain(t, "plclink_tap_off_spells_total", "counter", "Spells the trace was off for a fault.", labels,
              table.tap.off_spells);
        Off_Cause(t, table, labels);
        Plain(t, "plclink_tap_calls_unrecorded_total", "counter",
              "Driver calls made while the trace was off for a fault.", labels, table.tap.calls_unrecorded);
    }
    return t.n;
}

// The number of series Metrics_Format writes, worked out without formatting; HELP and TYPE lines
// are not in it.
size_t Metrics_Series(bool with_tap) {
    size_t calls = 0;
    for (size_t e = 0; e < ENTRY_COUNT; ++e) {
        // One more for the entry's "other" series.
        calls += METRICS_ENTRIES[e].result_count + 1u;
    }
    size_t ports = 3 * (METRICS_PORTS + 1);
    // The buckets, then +Inf, _sum and _count.
    size_t histogram = METRICS_BUCKETS + 3;
    // The series written in any case outside the calls, the ports and the histogram: eleven
    // figures and the writer's info. It must be raised with each new one.
    size_t single = 12;
    // Eight single series in the tap's block, then one per cause.
    size_t tap = with_tap ? 8 + METRICS_OFF_CAUSES : 0;
    return calls + ports + histogram + single + tap;
}
