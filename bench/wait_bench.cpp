// The HSL wait on the real clock: how late a ready answer is collected, how
// far past its time-out a wait ends, and the CPU it uses meanwhile.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_common.h"
#include "bench_driver.h"
#include "exchange/wait.h"

namespace {

alignas(64) BenchRecords records;
int16_t ports[2];  // answering after a delay, silent

double Ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

int64_t Thread_Cpu_Ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Stats {
    double median, p99, max;
};

Stats Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v[(n * 99) / 100 < n ? (n * 99) / 100 : n - 1],
            v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    // Scale the sample counts: 1 for the figures, less for a quick look.
    double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    Fill_Records(&records);
    if (!Open_Bench_Link(ports, 2)) {
        return 1;
    }
    int16_t answering = ports[0];
    int16_t silent = ports[1];
    Bench_Driver_Set_Delay(silent, BENCH_NEVER);
    const double poll_ms = 5.0;
    const double tick_ms = 1.0;  // the posix tick count counts whole ms

    // Lateness: the answer is ready at a random offset after the send; UNITI
    // is called at once and returns some time after that offset.
    std::mt19937_64 random(12345);
    std::uniform_int_distribution<int64_t> offset(0, 20000000);
    std::vector<double> late;
    int exchanges = std::max(20, static_cast<int>(250 * scale));
    for (int i = 0; i < exchanges; ++i) {
        Bench_Driver_Set_Delay(answering, offset(random));
        if (UNITO(answering, &records.short_request) != PLCLINK_OK) {
            std::fprintf(stderr, "wait bench: UNITO failed\n");
            return 1;
        }
        int64_t ready_at = Bench_Driver_Ready_At(answering);
        int16_t result = UNITI(answering, &records.answer);
        int64_t back = Bench_Now_Ns();
        if (result != PLCLINK_OK) {
            std::fprintf(stderr, "wait bench: UNITI gave %d\n", result);
            return 1;
        }
        late.push_back(Ms(back - ready_at));
    }
    Stats s = Summarise(late);
    bool late_ok = s.max <= poll_ms + 1.0;
    std::printf("answer collected late by: median %.2f ms, p99 %.2f ms, max %.2f ms over %d exchanges\n", s.median,
                s.p99, s.max, exchanges);
    std::printf("@ wait | ready answer collected late by (median / max) | %.2f / %.2f ms | <= %.0f ms | %s |\n",
                s.median, s.max, poll_ms + 1.0, late_ok ? "yes" : "NO");

    // Overshoot: one wait of T on a port that never answers.
    const uint32_t times[] = {0, 1, 7, 20, 50, 100};
    int waits = std::max(3, static_cast<int>(12 * scale));
    std::vector<double> over;
    for (uint32_t t : times) {
        std::vector<double> mine;
        for (int i = 0; i < waits; ++i) {
            int64_t start = Bench_Now_Ns();
            int32_t r = Wait_Answer(silent, t);
            int64_t end = Bench_Now_Ns();
            if (r == 0) {
                std::fprintf(stderr, "wait bench: a silent port answered\n");
                return 1;
            }
            mine.push_back(Ms(end - start) - t);
        }
        Stats m = Summarise(mine);
        std::printf("wait of %3u ms ends past T by: median %.2f ms, max %.2f ms\n", t, m.median, m.max);
        over.insert(over.end(), mine.begin(), mine.end());
    }
    Stats o = Summarise(over);
    bool over_ok = o.max <= tick_ms + poll_ms;
    std::printf(
        "@ wait | wait of T ends past T by (median / max, T = 0 to 100 ms) | %.2f / %.2f ms | <= %.0f ms | %s |\n",
        o.median, o.max, tick_ms + poll_ms, over_ok ? "yes" : "NO");

    // CPU: a whole UNITI_TIMEOUT that gets no answer (two waits and a resend).
    uint32_t t = static_cast<uint32_t>(std::max(100.0, 1000 * scale));
    int64_t wall0 = Bench_Now_Ns();
    int64_t cpu0 = Thread_Cpu_Ns();
    int16_t r = UNITI_TIMEOUT(silent, &records.answer, t);
    int64_t cpu = Thread_Cpu_Ns() - cpu0;
    int64_t wall = Bench_Now_Ns() - wall0;
    if (r != PLCLINK_NO_ANSWER) {
        std::fprintf(stderr, "wait bench: UNITI_TIMEOUT on a silent port gave %d\n", r);
        return 1;
    }
    double share = 100.0 * static_cast<double>(cpu) / static_cast<double>(wall);
    bool cpu_ok = share < 1.0;
    std::printf("UNITI_TIMEOUT(%u) without answer: %.1f ms wall, %.3f ms CPU\n", t, Ms(wall), Ms(cpu));
    std::printf("@ wait | CPU while waiting, share of one core | %.3f %% | < 1 %% | %s |\n", share,
                cpu_ok ? "yes" : "NO");
    return 0;
}
