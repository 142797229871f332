// Exchange overhead: the library's exchange against the bare driver sequence,
// on the driver double that answers at once, measured side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_driver.h"
#include "exchanges.h"
#include "figures.h"

namespace {

alignas(64) BenchRecords records;
int16_t ports[4];  // library, bare, library silent, bare silent

// One exchange, repeated, on the port ports[which].
void Run(benchmark::State& state, Bench_Exchange exchange, int which) {
    int16_t port = ports[which];
    for (auto _ : state) {
        if (exchange(port, &records) != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    benchmark::DoNotOptimize(records.answer);
}

// The resend of a short request. On an answering port each resend's leftover
// fetch takes the answer the previous one produced; on a silent port it
// finds nothing, which leaves only the library's own work beside three calls.
void Run_Resend(benchmark::State& state, Bench_Exchange exchange, Bench_Exchange prepare, int which) {
    prepare(ports[which], &records);
    Run(state, exchange, which);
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
    benchmark::RegisterBenchmark("short/library", Run, Library_Short, 0);
    benchmark::RegisterBenchmark("short/bare", Run, Bare_Short, 1);
    benchmark::RegisterBenchmark("long/library", Run, Library_Long, 0);
    benchmark::RegisterBenchmark("long/bare", Run, Bare_Long, 1);
    benchmark::RegisterBenchmark("resend/library", Run_Resend, Library_Resend, Prepare_Library_Resend, 0);
    benchmark::RegisterBenchmark("resend/bare", Run_Resend, Bare_Resend, Prepare_Bare_Resend, 1);
    benchmark::RegisterBenchmark("resend_silent/library", Run_Resend, Library_Resend, Prepare_Library_Resend, 2);
    benchmark::RegisterBenchmark("resend_silent/bare", Run_Resend, Bare_Resend, Prepare_Bare_Resend, 3);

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
        Print_Result_Line("native", row.label, Median(lib->second), Median(bare->second));
    }
    return 0;
}
