// Writes a large tap trace of a made-up day at the machine (16 ports, late
// answers, dropped answers and resends, requests never answered, refused
// sends, 0xFF answers, foreign lines) and what it holds, per port, as JSON:
//   report_make_trace OUT.trace OUT.expect.json [CALLS]
// CALLS driver calls in all (collapsed polls count each call), 1000000 by
// default. Deterministic: the same arguments write the same file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "trace/write.h"

namespace {

const int kPorts = 16;
const uint8_t kAddress[6] = {0x20, 0x00, 0xFE, 0x00, 0x00, 0x00};
const double kWaitMs = 200;  // the host's UNITI_TIMEOUT waits
const double kPollMs = 5;

struct Line {
    double written_us;  // when the tap writes it (a poll run: when the run ends)
    uint64_t seq;
    std::string text;
};

// What the host got, in the report's terms.
struct Tally {
    long exchanges = 0, ok = 0, ff = 0, timeout = 0, refused = 0, resent = 0;
};

// The lines, made as the tap makes them: through the trace's writer.
struct Writer {
    std::vector<Line> lines;
    uint64_t seq = 0;
    long calls = 0;
    uint32_t thread = 0;

    // A call at `us` since load, written at `written_us`; `duration_us` < 0
    // for none (a run of polls).
    void Call(double us, double written_us, trace::CallLine call, int duration_us, long count = 1) {
        call.stamp.tap = true;
        call.stamp.elapsed_us = static_cast<uint64_t>(std::llround(us));
        call.stamp.thread = thread;
        // 2026-12-23 08:00:00.000 at load
        long long wall = 8LL * 3600 * 1000 + static_cast<long long>(us / 1000.0);
        call.stamp.wall.year = 2026;
        call.stamp.wall.month = 12;
        call.stamp.wall.day = 23;
        call.stamp.wall.hour = static_cast<uint16_t>(wall / 3600000 % 24);
        call.stamp.wall.minute = static_cast<uint16_t>(wall / 60000 % 60);
        call.stamp.wall.second = static_cast<uint16_t>(wall / 1000 % 60);
        call.stamp.wall.millisecond = static_cast<uint16_t>(wall % 1000);
        call.has_duration = duration_us >= 0;
        call.duration_us = static_cast<uint64_t>(duration_us < 0 ? 0 : duration_us);
        std::string text(trace::Trace_Put_Call(nullptr, 0, call), '\0');
        trace::Trace_Put_Call(&text[0], text.size(), call);
        lines.push_back({written_us, seq++, text});
        calls += count;
    }
    void Call(double us, const trace::CallLine& call, int duration_us) { Call(us, us, call, duration_us); }
};

trace::CallLine On_Port(DriverOp op, int port, int32_t result) {
    trace::CallLine call;
    call.op = op;
    call.port = port;
    call.result = result;
    return call;
}

trace::CallLine Fetch(int port, int32_t result, const std::vector<uint8_t>* answer = nullptr) {
    trace::CallLine call = On_Port(DriverOp::Fetch, port, result);
    call.address = kAddress;
    if (answer != nullptr) {
        call.data = answer->data();
        call.count = static_cast<uint32_t>(answer->size());
    }
    return call;
}

// The polls of one wait: a run of not-ready polls (one line, written when the
// run ends), then, if the answer came, the ready poll.
double Wait(Writer& w, int port, double from_us, double answer_after_ms, bool answered) {
    double span_ms = answered ? answer_after_ms : kWaitMs;
    long polls = std::max(1L, static_cast<long>(span_ms / kPollMs));
    // the host's sleeps run a little long, more the longer it waits
    double end_us = from_us + polls * kPollMs * 1000 * 1.02 + static_cast<double>(polls % 7) * 90;
    trace::CallLine poll = On_Port(DriverOp::Poll, port, 1);
    if (polls == 1) {
        w.Call(from_us, end_us, poll, 3);
    } else {
        poll.repeat = static_cast<uint64_t>(polls);
        poll.span_us = static_cast<uint64_t>(std::llround((polls - 1) * kPollMs)) * 1000;
        w.Call(from_us, end_us, poll, -1, polls);
    }
    if (answered) {
        w.Call(end_us, On_Port(DriverOp::Poll, port, 0), 3);
        end_us += 20;
    }
    return end_us;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: report_make_trace OUT.trace OUT.expect.json [CALLS]\n");
        return 2;
    }
    long target = argc > 3 ? atol(argv[3]) : 1000000;
    std::mt19937_64 rng(20261223);
    std::uniform_real_distribution<double> unit(0, 1);
    std::lognormal_distribution<double> round_trip(std::log(6.0), 0.5);

    Writer w;
    Tally tally[kPorts + 1];
    const std::vector<uint8_t> requests[] = {
        {0x36, 0x06}, {0x36, 0x07}, {0x3A, 0x01, 0x00}, {0x3A, 0x02, 0x00}, {0x41, 0x00, 0x10, 0x20}, {0x52, 0xFF}};
    const std::vector<uint8_t> answer_ok = {0x66, 0x06, 0x00, 0x2A}, answer_ff = {0xFF, 0x01};
    trace::CallLine open;
    open.op = DriverOp::Open;
    open.name = "HSL";
    open.name_length = 3;
    open.mode = 1;
    open.port_count = 16;
    w.Call(1000, open, 35);
    double clock[kPorts + 1];
    for (int p = 1; p <= kPorts; ++p) {
        w.thread = 100 + p;
        clock[p] = 2000 + p * 10;
        trace::CallLine port;
        port.op = DriverOp::Open_Port;
        port.address = kAddress;
        port.has_opened_port = true;
        port.opened_port = p;
        w.Call(clock[p], port, 4);
    }
    // Round the ports, each one exchange at a time, until the calls are made.
    while (w.calls < target) {
        for (int p = 1; p <= kPorts && w.calls < target; ++p) {
            w.thread = 100 + p;
            Tally& t = tally[p];
            double us = clock[p] + 1000 * (1 + 400 * unit(rng) * unit(rng));  // the host's pause
            size_t pick = static_cast<size_t>(unit(rng) * 6) % 6;
            trace::CallLine send = On_Port(DriverOp::Send, p, 0);
            send.data = requests[pick].data();
            send.count = static_cast<uint32_t>(requests[pick].size());
            w.Call(us, Fetch(p, 1), 3);
            w.Call(us += 15, On_Port(DriverOp::Check, p, 0), 2);
            double roll = unit(rng);
            if (roll < 0.002) {  // refused send
                trace::CallLine refused = send;
                refused.result = 5;
                w.Call(us += 10, refused, 11);
                t.exchanges += 1;
                t.refused += 1;
                clock[p] = us + 50;
                continue;
            }
            w.Call(us += 10, send, 12);
            us += 20;
            bool dropped = roll < 0.02;
            bool never = roll >= 0.02 && roll < 0.025;
            if (dropped || never) {
                // the first wait runs out; the library resends once
                us = Wait(w, p, us, 0, false);
                w.Call(us, Fetch(p, 1), 3);
                w.Call(us += 15, On_Port(DriverOp::Check, p, 0), 2);
                w.Call(us += 10, send, 12);
                us += 20;
                t.resent += 1;
            }
            if (never) {
                us = Wait(w, p, us, 0, false);
                t.exchanges += 1;
                t.timeout += 1;
                clock[p] = us;
                continue;
            }
            // late answers now and then: the tail a log scale is for
            double after = round_trip(rng) * (unit(rng) < 0.01 ? 20 : 1);
            if (after >= kWaitMs) {
                after = kWaitMs - kPollMs;
            }
            us = Wait(w, p, us, after, true);
            bool ff = unit(rng) < 0.01;
            w.Call(us, Fetch(p, 0, ff ? &answer_ff : &answer_ok), 9);
            t.exchanges += 1;
            t.ok += ff ? 0 : 1;
            t.ff += ff;
            clock[p] = us + 30;
        }
    }
    double end = 0;
    for (int p = 1; p <= kPorts; ++p) {
        end = std::max(end, clock[p]);
    }
    for (int p = 1; p <= kPorts; ++p) {
        w.thread = 100 + p;
        w.Call(end + 100 + p, On_Port(DriverOp::Release_Port, p, 0), 3);
    }
    w.thread = 5;
    trace::CallLine close;
    close.op = DriverOp::Close;
    w.Call(end + 200, close, 20);

    std::stable_sort(w.lines.begin(), w.lines.end(), [](const Line& a, const Line& b) {
        return a.written_us != b.written_us ? a.written_us < b.written_us : a.seq < b.seq;
    });
    // Foreign and broken lines among the calls, one of them made to look like markup.
    const char* damaged[] = {
        "2026-12-23 08:00:01.000 [     12",
        "<script>document.body.dataset.injected = 1</script>",
        "Drv_Frobnicate port=1 -> 0",
        "\x01\x02\x03 binary garbage \x7f",
        "2026-12-23 08:00:02.000 [  1000.000 ms] thread=5 Drv_Send port=1 count=zz data=36 06 -> 0 (1 us)",
    };
    const size_t kDamaged = sizeof damaged / sizeof damaged[0];
    FILE* out = fopen(argv[1], "wb");
    if (out == nullptr) {
        perror(argv[1]);
        return 1;
    }
    trace::HeaderLine header;
    header.version = "1.0.0";
    header.driver = "C:\\plc\\X_UTW2.real.dll";
    header.driver_version = "2.3.0.1";
    header.process = "C:\\hmi\\<img src=x onerror=alert(1) id=injected>host.exe";
    header.pid = 1234;
    header.started.year = 2026;
    header.started.month = 12;
    header.started.day = 23;
    header.started.hour = 8;
    char header_line[512];
    size_t n = trace::Trace_Put_Header(header_line, sizeof header_line, header);
    fprintf(out, "%.*s\n", static_cast<int>(n), header_line);
    size_t every = w.lines.size() / (kDamaged + 1);
    size_t next = 0;
    for (size_t i = 0; i < w.lines.size(); ++i) {
        if (next < kDamaged && i == (next + 1) * every) {
            fprintf(out, "%s\n", damaged[next++]);
        }
        fprintf(out, "%s\n", w.lines[i].text.c_str());
    }
    if (fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }

    std::ofstream expect(argv[2]);
    expect << "{\"ports\": {";
    for (int p = 1; p <= kPorts; ++p) {
        const Tally& t = tally[p];
        expect << (p == 1 ? "" : ", ") << "\"" << p << "\": {\"exchanges\": " << t.exchanges << ", \"ok\": " << t.ok
               << ", \"ff\": " << t.ff << ", \"timeout\": " << t.timeout << ", \"refused\": " << t.refused
               << ", \"other\": 0, \"resent\": " << t.resent << "}";
    }
    expect << "}, \"requests\": 6, \"damaged\": " << next << ", \"calls\": " << w.calls
           << ", \"log_scale\": true, \"max_load_ms\": 5000, \"max_bytes\": 6000000}\n";
    printf("report_make_trace: %ld calls in %zu lines, %zu foreign\n", w.calls, w.lines.size(), next);
    return 0;
}
