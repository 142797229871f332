// Writes a large tap trace of a made-up day at the machine (16 ports, late
// answers, dropped answers and resends, requests never answered, refused
// sends, 0xFF answers, foreign lines) and what it holds, per port, as JSON:
//   report_make_trace OUT.trace OUT.expect.json [CALLS]
// CALLS driver calls in all (collapsed polls count each call), 1000000 by
// default. Deterministic: the same arguments write the same file.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const int kPorts = 16;
const char kAddress[] = "20 00 FE 00 00 00";
const double kWaitMs = 200;  // the host's UNITI_TIMEOUT waits
const double kPollMs = 5;

struct Line {
    double written_us;  // when the tap writes it (a poll run: when the run ends)
    uint64_t seq;
    std::string text;
};

struct Tally {
    long answered = 0, unanswered = 0, resends = 0, refusals = 0, ff = 0;
};

struct Writer {
    std::vector<Line> lines;
    uint64_t seq = 0;
    long calls = 0;
    int thread = 0;

    // A call at `us` since load.
    void Call(double us, double written_us, const std::string& text, long count = 1) {
        char stamp[64];
        double ms = us / 1000.0;
        // 2026-12-23 08:00:00.000 at load
        long long wall = 8LL * 3600 * 1000 + static_cast<long long>(ms);
        snprintf(stamp, sizeof stamp, "2026-12-23 %02lld:%02lld:%02lld.%03lld [%10.3f ms] thread=%d ",
                 wall / 3600000 % 24, wall / 60000 % 60, wall / 1000 % 60, wall % 1000, ms, thread);
        lines.push_back({written_us, seq++, stamp + text});
        calls += count;
    }
    void Call(double us, const std::string& text) { Call(us, us, text); }
};

std::string Port_Text(int port) { return "port=" + std::to_string(port); }

std::string Duration(int us) { return " (" + std::to_string(us) + " us)"; }

// The polls of one wait: a run of not-ready polls (one line, written when the
// run ends), then, if the answer came, the ready poll.
double Wait(Writer& w, int port, double from_us, double answer_after_ms, bool answered) {
    double span_ms = answered ? answer_after_ms : kWaitMs;
    long polls = std::max(1L, static_cast<long>(span_ms / kPollMs));
    // the host's sleeps run a little long, more the longer it waits
    double end_us = from_us + polls * kPollMs * 1000 * 1.02 + static_cast<double>(polls % 7) * 90;
    if (polls == 1) {
        w.Call(from_us, end_us, "Drv_Poll " + Port_Text(port) + " -> 1" + Duration(3));
    } else {
        char tail[64];
        snprintf(tail, sizeof tail, " -> 1 x%ld over %.0f ms", polls, (polls - 1) * kPollMs);
        w.Call(from_us, end_us, "Drv_Poll " + Port_Text(port) + tail, polls);
    }
    if (answered) {
        w.Call(end_us, "Drv_Poll " + Port_Text(port) + " -> 0" + Duration(3));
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
    const char* requests[] = {"36 06", "36 07", "3A 01 00", "3A 02 00", "41 00 10 20", "52 FF"};
    w.Call(1000, "Drv_Open name=\"HSL\" mode=1 ports=16 -> 0" + Duration(35));
    double clock[kPorts + 1];
    size_t never_answered[kPorts + 1];
    std::fill(never_answered, never_answered + kPorts + 1, size_t(6));
    for (int p = 1; p <= kPorts; ++p) {
        w.thread = 100 + p;
        clock[p] = 2000 + p * 10;
        w.Call(clock[p], "Drv_Open_Port address=" + std::string(kAddress) + " -> 0 port=" +
                             std::to_string(p) + Duration(4));
    }
    // Round the ports, each one exchange at a time, until the calls are made.
    while (w.calls < target) {
        for (int p = 1; p <= kPorts && w.calls < target; ++p) {
            w.thread = 100 + p;
            Tally& t = tally[p];
            double us = clock[p] + 1000 * (1 + 400 * unit(rng) * unit(rng));  // the host's pause
            size_t pick = static_cast<size_t>(unit(rng) * 6) % 6;
            // The same bytes again after a request never answered read as its
            // resend (the trace cannot tell a host's repeat from the
            // library's): the host here asks something else next.
            if (never_answered[p] == pick) pick = (pick + 1) % 6;
            const char* request = requests[pick];
            int bytes = 1 + static_cast<int>(std::count(request, request + strlen(request), ' '));
            std::string send = "Drv_Send " + Port_Text(p) + " count=" + std::to_string(bytes) +
                               " data=" + request;
            w.Call(us, "Drv_Fetch " + Port_Text(p) + " address=" + kAddress + " -> 1" + Duration(3));
            w.Call(us += 15, "Drv_Check " + Port_Text(p) + " -> 0" + Duration(2));
            double roll = unit(rng);
            if (roll < 0.002) {  // refused send
                w.Call(us += 10, send + " -> 5" + Duration(11));
                t.refusals += 1;
                clock[p] = us + 50;
                continue;
            }
            w.Call(us += 10, send + " -> 0" + Duration(12));
            never_answered[p] = 6;  // (a refused send left it open)
            us += 20;
            bool dropped = roll < 0.02;
            bool never = roll >= 0.02 && roll < 0.025;
            if (dropped || never) {
                // the first wait runs out; the library resends once
                us = Wait(w, p, us, 0, false);
                w.Call(us, "Drv_Check " + Port_Text(p) + " -> 0" + Duration(2));
                w.Call(us += 10, send + " -> 0" + Duration(12));
                us += 20;
                t.resends += 1;
            }
            if (never) {
                us = Wait(w, p, us, 0, false);
                never_answered[p] = pick;
                t.unanswered += 1;
                clock[p] = us;
                continue;
            }
            // late answers now and then: the tail a log scale is for
            double after = round_trip(rng) * (unit(rng) < 0.01 ? 20 : 1);
            if (after >= kWaitMs) after = kWaitMs - kPollMs;
            us = Wait(w, p, us, after, true);
            bool ff = unit(rng) < 0.01;
            std::string answer = ff ? "count=2 data=FF 01" : "count=4 data=66 06 00 2A";
            w.Call(us, "Drv_Fetch " + Port_Text(p) + " address=" + kAddress + " -> 0 " + answer +
                           Duration(9));
            t.answered += 1;
            t.ff += ff;
            clock[p] = us + 30;
        }
    }
    double end = 0;
    for (int p = 1; p <= kPorts; ++p) end = std::max(end, clock[p]);
    for (int p = 1; p <= kPorts; ++p) {
        w.thread = 100 + p;
        w.Call(end + 100 + p, "Drv_Release_Port " + Port_Text(p) + " -> 0" + Duration(3));
    }
    w.thread = 5;
    w.Call(end + 200, "Drv_Close -> 0" + Duration(20));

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
    fprintf(out, "# plctap 1.0.0 driver=\"C:\\\\plc\\\\X_UTW2.real.dll\" driver_version=\"2.3.0.1\" "
                 "process=\"C:\\\\hmi\\\\<img src=x onerror=alert(1) id=injected>host.exe\" pid=1234 "
                 "started=\"2026-12-23 08:00:00.000\"\n");
    size_t every = w.lines.size() / (kDamaged + 1);
    size_t next = 0;
    for (size_t i = 0; i < w.lines.size(); ++i) {
        if (next < kDamaged && i == (next + 1) * every) fprintf(out, "%s\n", damaged[next++]);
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
        expect << (p == 1 ? "" : ", ") << "\"" << p << "\": {\"answered\": " << t.answered
               << ", \"unanswered\": " << t.unanswered << ", \"resends\": " << t.resends
               << ", \"refusals\": " << t.refusals << ", \"ff\": " << t.ff << "}";
    }
    expect << "}, \"requests\": 6, \"damaged\": " << next << ", \"calls\": " << w.calls
           << ", \"log_scale\": true, \"max_load_ms\": 5000, \"max_bytes\": 6000000}\n";
    printf("report_make_trace: %ld calls in %zu lines, %zu foreign\n", w.calls, w.lines.size(), next);
    return 0;
}
