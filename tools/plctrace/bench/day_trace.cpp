// Writes a tap trace of a busy day at the machine, of about the size asked,
// for the benchmark of plctrace on large traces: 16 ports on 16 threads,
// HSL exchanges with waits of 200 ms, answers from a few ms to past the
// wait (resends, 103s, late answers thrown away), refusals, a port whose
// answers ramp up and down. It writes as it goes, in the order the tap would
// (a poll run when it ends), in memory of a few lines per port.
//
//   plctrace_day_trace OUT.trace MEGABYTES [--ports N] [--soak]
//
// --ports: that many ports, each on a thread of its own (up to 8192).
// --soak: the simulator's trace of a soak instead: its time stamps and
// notes, and faults at the soak's rates (lost and late answers, a busy
// port refused in storms of quick retries).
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

int ports_wanted = 16;
bool soak = false;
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
    bool operator>(const Line& o) const {
        return written_us != o.written_us ? written_us > o.written_us : seq > o.seq;
    }
};

std::priority_queue<Line, std::vector<Line>, std::greater<Line>> pending;
uint64_t seq = 0;

// "2026-12-23 08:00:00.000 [  1234.567 ms] thread=T " for a call at `us`,
// or the simulator's "[  1234 ms] ".
std::string Stamp(double us, int thread) {
    char text[96];
    double ms = us / 1000.0;
    if (soak) {
        snprintf(text, sizeof text, "[%6lld ms] ", static_cast<long long>(ms));
        return text;
    }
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
// The tap's duration of the driver's call, or the simulator's note.
std::string Us(int us, const std::string& note = "") {
    if (soak) {
        return note.empty() ? std::string() : " (" + note + ")";
    }
    return " (" + std::to_string(us) + " us)";
}
uint64_t answers = 0;

struct Port {
    int port = 0;
    int thread = 0;
    double at_us = 0;   // when its next library call begins
    bool late = false;  // an answer is on its way past the last wait
    double late_at_us = 0;
};

// The leftover fetch, the check and the send of a sender; false when the check refused.
double Sender(Port& p, double t, const std::vector<uint8_t>& request, bool& sent) {
    bool deliver = p.late && p.late_at_us <= t;
    if (deliver) {
        Put(t, t, p.thread,
            "Drv_Fetch " + P(p.port) + " address=" + kAddress + " -> 0 count=4 data=66 06 00 2A" +
                Us(18, "a late answer, thrown away"));
        p.late = false;
    } else {
        Put(t, t, p.thread, "Drv_Fetch " + P(p.port) + " address=" + kAddress + " -> 1" + Us(15, "no answer ready"));
    }
    t += 25;
    bool busy = p.late || Uniform() < (soak ? 0.02 : 0.003);
    Put(t, t, p.thread, "Drv_Check " + P(p.port) + " -> " + (busy ? "1" : "0") + Us(6, busy ? "busy" : ""));
    t += 15;
    sent = !busy;
    if (!sent) {
        return t;
    }
    bool refused = Uniform() < 0.002;
    std::string note = refused ? "refused" : "answer " + std::to_string(++answers) + ": 4 bytes";
    Put(t, t, p.thread,
        "Drv_Send " + P(p.port) + " count=" + std::to_string(request.size()) + " data=" + Hex(request) + " -> " +
            (refused ? "5" : "0") + Us(12, note));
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
    for (size_t i = 0; i < extra; ++i) {
        request.push_back(static_cast<uint8_t>(Next()));
    }
    bool sent = false;
    t = Sender(p, t, request, sent);
    if (sent) {
        // Port 3's answers ramp from 30 to 190 ms and back over each ten minutes.
        double answer_ms = 2 + Uniform() * 20;
        if (p.port == 3) {
            double phase = std::fmod(t / 1e6, 600.0) / 600.0;
            answer_ms = 30 + 160 * (phase < 0.5 ? phase * 2 : 2 - phase * 2) + Uniform() * 5;
        }
        double roll = Uniform(), rate = soak ? 0.05 : 0.01;
        if (roll < rate) {
            answer_ms = 1e9;  // lost
        } else if (roll < 2 * rate) {
            answer_ms = 250 + Uniform() * 400;  // late
        }
        bool ready = false;
        double sent_at = t;
        t = Wait(p, t + 10, answer_ms, ready);
        if (!ready) {
            // The resend, then the second wait.
            bool resent = false;
            t = Sender(p, t, request, resent);
            if (resent) {
                double second =
                    answer_ms > 1e8 ? (Uniform() < 0.5 ? 1e9 : 3 + Uniform() * 10) : answer_ms - (t - sent_at) / 1000;
                t = Wait(p, t + 10, std::max(second, 0.5), ready);
                if (!ready && answer_ms < 1e8) {
                    p.late = true;
                    p.late_at_us = sent_at + answer_ms * 1000;
                }
            }
        }
        if (ready) {
            std::vector<uint8_t> answer = {0x66, request[1], 0x00, static_cast<uint8_t>(Next())};
            if (Uniform() < 0.004) {
                answer[0] = 0xFF;
            }
            Put(t, t, p.thread,
                "Drv_Fetch " + P(p.port) + " address=" + kAddress + " -> 0 count=4 data=" + Hex(answer) +
                    Us(17, "the answer"));
            t += 20;
        }
    }
    // A host told the port is busy waits a while before it tries again; the
    // soak's host retries at once, in storms of refusals.
    p.at_us = t + (sent ? 500 + Uniform() * 20000 : soak ? 5000 : 100000);
}

}  // namespace

int main(int argc, char** argv) {
    bool usage = argc < 3;
    for (int i = 3; i < argc && !usage; ++i) {
        if (strcmp(argv[i], "--soak") == 0) {
            soak = true;
        } else if (strcmp(argv[i], "--ports") == 0 && i + 1 < argc) {
            ports_wanted = atoi(argv[++i]);
            usage = ports_wanted < 1 || ports_wanted > 8192;
        } else {
            usage = true;
        }
    }
    if (usage) {
        fprintf(stderr, "usage: plctrace_day_trace OUT.trace MEGABYTES [--ports N] [--soak]\n");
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
    std::string first;
    if (soak) {
        first = Stamp(0, 0) + "plcsim: loaded; configuration /tmp/soak.conf\n" + Stamp(1000, 0) +
                "Drv_Open name=\"HSL\" mode=1 ports=" + std::to_string(ports_wanted) +
                " -> 0 (HSL driver: answers ready after the delay)\n";
    } else {
        fprintf(out,
                "# plctap 1.0.0 driver=\"C:\\\\plc\\\\X_UTW2.real.dll\" driver_version=\"2.3.0.1\" "
                "process=\"C:\\\\hmi\\\\host.exe\" pid=1644 started=\"2026-12-23 08:00:00.000\"\n");
        first = Stamp(1000, 1648) + "Drv_Open name=\"HSL\" mode=1 ports=" + std::to_string(ports_wanted) +
                " -> 0 (549 us)\n";
    }
    fputs(first.c_str(), out);
    double written = static_cast<double>(first.size());
    std::vector<Port> ports(static_cast<size_t>(ports_wanted));
    // The port whose next call comes first, at the top.
    using Due = std::pair<double, size_t>;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due;
    for (size_t i = 0; i < ports.size(); ++i) {
        int n = static_cast<int>(i);
        ports[i].port = n + 1;
        ports[i].thread = 1700 + 4 * n;
        ports[i].at_us = 2000 + n * 100;
        std::string line = Stamp(1100 + n * 10, ports[i].thread) + "Drv_Open_Port address=" + kAddress +
                           " -> 0 port=" + std::to_string(n + 1) + Us(20) + "\n";
        fputs(line.c_str(), out);
        written += static_cast<double>(line.size());
        due.push({ports[i].at_us, i});
    }
    // Each port runs ahead until its lines would be written after the
    // earliest pending one: then the earliest is written.
    while (written < target) {
        Port& next = ports[due.top().second];
        due.pop();
        while (!pending.empty() && pending.top().written_us <= next.at_us) {
            const Line& l = pending.top();
            fputs(l.text.c_str(), out);
            fputc('\n', out);
            written += static_cast<double>(l.text.size() + 1);
            pending.pop();
        }
        Exchange(next);
        due.push({next.at_us, static_cast<size_t>(next.port - 1)});
    }
    while (!pending.empty()) {
        fputs(pending.top().text.c_str(), out);
        fputc('\n', out);
        pending.pop();
    }
    fclose(out);
    return 0;
}
