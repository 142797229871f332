// Writes a tap trace of a busy day at the machine, of about the size asked,
// for the benchmark of plctrace on large traces: 16 ports on 16 threads,
// HSL exchanges with waits of 200 ms, answers from a few ms to past the
// wait (resends, 103s, late answers thrown away), refusals, a port whose
// answers ramp up and down. It writes as it goes, in the order the tap would
// (a poll run when it ends), in memory of a few lines per port.
//
//   plctrace_day_trace OUT.trace MEGABYTES
// Deterministic: the same arguments write the same file.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <string>
#include <vector>

namespace {

const int kPorts = 16;
const double kWaitMs = 200;
const double kPollMs = 5.2;  // the HSL wait's sleeps, a little long
const char kAddress[] = "20 00 FE 00 00 00";

uint64_t state = 88172645463325252ull;
uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}
double Uniform() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

struct Line {
    double written_us;
    uint64_t seq;
    std::string text;
    bool operator>(const Line& o) const { return written_us != o.written_us ? written_us > o.written_us : seq > o.seq; }
};

std::priority_queue<Line, std::vector<Line>, std::greater<Line>> pending;
uint64_t seq = 0;

// "2026-12-23 08:00:00.000 [  1234.567 ms] thread=T " for a call at `us`.
std::string Stamp(double us, int thread) {
    char text[96];
    double ms = us / 1000.0;
    long long wall = 8LL * 3600 * 1000 + static_cast<long long>(ms);
    snprintf(text, sizeof text, "2026-12-23 %02lld:%02lld:%02lld.%03lld [%10.3f ms] thread=%d ", wall / 3600000 % 24,
             wall / 60000 % 60, wall / 1000 % 60, wall % 1000, ms, thread);
    return text;
}

void Put(double us, double written_us, int thread, const std::string& call) {
    pending.push({written_us, seq++, Stamp(us, thread) + call});
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out += b;
    }
    return out;
}

std::string P(int port) { return "port=" + std::to_string(port); }
std::string Us(int us) { return " (" + std::to_string(us) + " us)"; }

struct Port {
    int port = 0;
    int thread = 0;
    double at_us = 0;     // when its next library call begins
    bool late = false;    // an answer is on its way past the last wait
    double late_at_us = 0;
};

// The leftover fetch, the check and the send of a sender; false when the check refused.
double Sender(Port& p, double t, const std::vector<uint8_t>& request, bool& sent) {
    bool deliver = p.late && p.late_at_us <= t;
    if (deliver) {
        Put(t, t, p.thread, "Drv_Fetch " + P(p.port) + " address=" + kAddress + " -> 0 count=4 data=66 06 00 2A" + Us(18));
        p.late = false;
    } else {
        Put(t, t, p.thread, "Drv_Fetch " + P(p.port) + " address=" + kAddress + " -> 1" + Us(15));
    }
    t += 25;
    bool busy = p.late || Uniform() < 0.003;
    Put(t, t, p.thread, "Drv_Check " + P(p.port) + " -> " + (busy ? "1" : "0") + Us(6));
    t += 15;
    sent = !busy;
    if (!sent) return t;
    bool refused = Uniform() < 0.002;
    Put(t, t, p.thread, "Drv_Send " + P(p.port) + " count=" + std::to_string(request.size()) + " data=" + Hex(request) +
                            " -> " + (refused ? "5" : "0") + Us(12));
    sent = !refused;
    return t + 20;
}

// A wait of the HSL driver from `t`: ready after `answer_ms`, or run out.
double Wait(Port& p, double t, double answer_ms, bool& ready) {
    ready = answer_ms < kWaitMs;
    double span = ready ? answer_ms : kWaitMs;
    long polls = std::max(1L, static_cast<long>(span / kPollMs));
    double end = t + static_cast<double>(polls) * kPollMs * 1000;
    if (polls == 1) {
        Put(t, end, p.thread, "Drv_Poll " + P(p.port) + " -> 1" + Us(3));
    } else {
        char tail[64];
        snprintf(tail, sizeof tail, " -> 1 x%ld over %.3f ms", polls, static_cast<double>(polls - 1) * kPollMs);
        Put(t, end, p.thread, "Drv_Poll " + P(p.port) + tail);
    }
    if (ready) {
        Put(end, end, p.thread, "Drv_Poll " + P(p.port) + " -> 0" + Us(3));
        end += 15;
    }
    return end;
}

// One exchange of the port, and the pause after it.
void Exchange(Port& p) {
    double t = p.at_us;
    std::vector<uint8_t> request = {0x36, static_cast<uint8_t>(Next() % 8)};
    size_t extra = Next() % 12;
    for (size_t i = 0; i < extra; ++i) request.push_back(static_cast<uint8_t>(Next()));
    bool sent = false;
    t = Sender(p, t, request, sent);
    if (sent) {
        // Port 3's answers ramp from 30 to 190 ms and back over each ten minutes.
        double answer_ms = 2 + Uniform() * 20;
        if (p.port == 3) {
            double phase = std::fmod(t / 1e6, 600.0) / 600.0;
            answer_ms = 30 + 160 * (phase < 0.5 ? phase * 2 : 2 - phase * 2) + Uniform() * 5;
        }
        double roll = Uniform();
        if (roll < 0.01) answer_ms = 1e9;                 // lost
        else if (roll < 0.02) answer_ms = 250 + Uniform() * 400;  // late
        bool ready = false;
        double sent_at = t;
        t = Wait(p, t + 10, answer_ms, ready);
        if (!ready) {
            // The resend, then the second wait.
            bool resent = false;
            t = Sender(p, t, request, resent);
            if (resent) {
                double second = answer_ms > 1e8 ? (Uniform() < 0.5 ? 1e9 : 3 + Uniform() * 10) : answer_ms - (t - sent_at) / 1000;
                t = Wait(p, t + 10, std::max(second, 0.5), ready);
                if (!ready && answer_ms < 1e8) {
                    p.late = true;
                    p.late_at_us = sent_at + answer_ms * 1000;
                }
            }
        }
        if (ready) {
            std::vector<uint8_t> answer = {0x66, request[1], 0x00, static_cast<uint8_t>(Next())};
            if (Uniform() < 0.004) answer[0] = 0xFF;
            Put(t, t, p.thread, "Drv_Fetch " + P(p.port) + " address=" + kAddress + " -> 0 count=4 data=" + Hex(answer) + Us(17));
            t += 20;
        }
    }
    // A host told the port is busy waits a while before it tries again.
    p.at_us = t + (sent ? 500 + Uniform() * 20000 : 100000);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: plctrace_day_trace OUT.trace MEGABYTES\n");
        return 2;
    }
    FILE* out = fopen(argv[1], "wb");
    if (out == nullptr) {
        perror(argv[1]);
        return 1;
    }
    static char buffer[1 << 20];
    setvbuf(out, buffer, _IOFBF, sizeof buffer);
    double target = atof(argv[2]) * 1024 * 1024;
    fprintf(out, "# plctap 1.0.0 driver=\"C:\\\\plc\\\\X_UTW2.real.dll\" driver_version=\"2.3.0.1\" "
                 "process=\"C:\\\\hmi\\\\host.exe\" pid=1644 started=\"2026-12-23 08:00:00.000\"\n");
    std::string first = Stamp(1000, 1648) + "Drv_Open name=\"HSL\" mode=1 ports=16 -> 0 (549 us)\n";
    fputs(first.c_str(), out);
    double written = static_cast<double>(first.size());
    std::vector<Port> ports(kPorts);
    for (int i = 0; i < kPorts; ++i) {
        ports[i].port = i + 1;
        ports[i].thread = 1700 + 4 * i;
        ports[i].at_us = 2000 + i * 100;
        std::string line = Stamp(1100 + i * 10, ports[i].thread) + "Drv_Open_Port address=" + kAddress +
                           " -> 0 port=" + std::to_string(i + 1) + " (20 us)\n";
        fputs(line.c_str(), out);
        written += static_cast<double>(line.size());
    }
    // Each port runs ahead until its lines would be written after the
    // earliest pending one: then the earliest is written.
    while (written < target) {
        Port* next = &ports[0];
        for (Port& p : ports) {
            if (p.at_us < next->at_us) next = &p;
        }
        while (!pending.empty() && pending.top().written_us <= next->at_us) {
            const Line& l = pending.top();
            fputs(l.text.c_str(), out);
            fputc('\n', out);
            written += static_cast<double>(l.text.size() + 1);
            pending.pop();
        }
        Exchange(*next);
    }
    while (!pending.empty()) {
        fputs(pending.top().text.c_str(), out);
        fputc('\n', out);
        pending.pop();
    }
    fclose(out);
    return 0;
}
