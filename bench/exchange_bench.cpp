// Exchange overhead: the library's exchange against the bare driver sequence,
// on the driver double that answers at once, measured side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bare_sequence.h"
#include "bench_common.h"
#include "bench_driver.h"

namespace {

alignas(64) BenchRecords records;
int16_t ports[4];  // library, bare, library silent, bare silent

void Library_Short(benchmark::State& state) {
    int16_t port = ports[0];
    for (auto _ : state) {
        if (UNITO(port, &records.short_request) != PLCLINK_OK || UNITI(port, &records.answer) != PLCLINK_OK) {
            state.SkipWithError("library exchange failed");
            break;
        }
    }
    benchmark::DoNotOptimize(records.answer);
}

void Bare_Short(benchmark::State& state) {
    int16_t port = ports[1];
    for (auto _ : state) {
        if (Bare_Send_Short(port, &records.short_request) != 0 || Bare_Receive(port, &records.answer) != 0) {
            state.SkipWithError("bare exchange failed");
            break;
        }
    }
    benchmark::DoNotOptimize(records.answer);
}

void Library_Long(benchmark::State& state) {
    int16_t port = ports[0];
    for (auto _ : state) {
        if (UNITOL(port, &records.long_request) != PLCLINK_OK || UNITI(port, &records.answer) != PLCLINK_OK) {
            state.SkipWithError("library exchange failed");
            break;
        }
    }
    benchmark::DoNotOptimize(records.answer);
}

void Bare_Long(benchmark::State& state) {
    int16_t port = ports[1];
    for (auto _ : state) {
        if (Bare_Send_Long(port, &records.long_request) != 0 || Bare_Receive(port, &records.answer) != 0) {
            state.SkipWithError("bare exchange failed");
            break;
        }
    }
    benchmark::DoNotOptimize(records.answer);
}

// The resend of a short request. On an answering port each resend's leftover
// fetch takes the answer the previous one produced; on a silent port it
// finds nothing, which leaves only the library's own work beside three calls.
void Library_Resend(benchmark::State& state, int which) {
    int16_t port = ports[which];
    // The last request must be a short one, and the port idle.
    UNITO(port, &records.short_request);
    UNITI_TIMEOUT(port, &records.answer, 0);
    for (auto _ : state) {
        if (UNITObis(port) != PLCLINK_OK) {
            state.SkipWithError("library resend failed");
            break;
        }
    }
}

void Bare_Resend(benchmark::State& state, int which) {
    int16_t port = ports[which];
    Bare_Send_Short(port, &records.short_request);
    Bare_Receive(port, &records.answer);
    for (auto _ : state) {
        if (Bare_Resend_Short(port) != 0) {
            state.SkipWithError("bare resend failed");
            break;
        }
    }
}

// Keeps every repetition's time per iteration, for the table at the end.
class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> ns;
    bool failed = false;

    Recorder() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failed = true;
            } else if (run.run_type == Run::RT_Iteration) {
                ns[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    Fill_Records(&records);
    if (!Open_Bench_Link(ports, 4)) {
        return 1;
    }
    Bench_Driver_Set_Delay(ports[2], BENCH_NEVER);
    Bench_Driver_Set_Delay(ports[3], BENCH_NEVER);

    struct Row {
        const char* label;
        const char* library;
        const char* bare;
    };
    const Row rows[] = {
        {"UNITO+UNITI, 128 B", "short/library", "short/bare"},
        {"UNITOL+UNITI, 1024 B", "long/library", "long/bare"},
        {"UNITObis, answer waiting", "resend/library", "resend/bare"},
        {"UNITObis, port silent", "resend_silent/library", "resend_silent/bare"},
    };
    benchmark::RegisterBenchmark("short/library", Library_Short);
    benchmark::RegisterBenchmark("short/bare", Bare_Short);
    benchmark::RegisterBenchmark("long/library", Library_Long);
    benchmark::RegisterBenchmark("long/bare", Bare_Long);
    benchmark::RegisterBenchmark("resend/library", Library_Resend, 0);
    benchmark::RegisterBenchmark("resend/bare", Bare_Resend, 1);
    benchmark::RegisterBenchmark("resend_silent/library", Library_Resend, 2);
    benchmark::RegisterBenchmark("resend_silent/bare", Bare_Resend, 3);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    if (recorder.failed) {
        return 1;
    }

    // One line per kind for the summary table: median over repetitions.
    for (const Row& row : rows) {
        auto lib = recorder.ns.find(row.library);
        auto bare = recorder.ns.find(row.bare);
        if (lib == recorder.ns.end() || bare == recorder.ns.end()) {
            continue;
        }
        double l = Median(lib->second);
        double b = Median(bare->second);
        std::printf("@ native | %s | %.1f ns | %.1f ns | %.3f |\n", row.label, l, b, b > 0 ? l / b : 0.0);
    }
    return 0;
}
