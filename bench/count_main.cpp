// One exchange of each kind, a fixed number of times, between callgrind
// client requests: run under `valgrind --tool=callgrind` it leaves one dump
// per kind, whose instruction count divided by the repeat count is the cost
// of one exchange. Run alone it only checks that every exchange succeeds.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>

#include "bench_driver.h"
#include "exchanges.h"

namespace {

alignas(64) BenchRecords records;
int16_t ports[2];

struct Kind {
    const char* name;
    Bench_Exchange run;
    int port;
    Bench_Exchange prepare;
};

void Run(const Kind& k, int16_t port) {
    if (k.run(port, &records) != 0) {
        std::fprintf(stderr, "plclink_bench_count: %s failed\n", k.name);
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = argc > 1 ? std::atoi(argv[1]) : 1000;
    Fill_Records(&records);
    if (!Open_Bench_Link(ports, 2)) {
        return 1;
    }
    const Kind kinds[] = {
        {"short/library", Library_Short, 0, nullptr},
        {"short/bare", Bare_Short, 1, nullptr},
        {"long/library", Library_Long, 0, nullptr},
        {"long/bare", Bare_Long, 1, nullptr},
        {"resend/library", Library_Resend, 0, Prepare_Library_Resend},
        {"resend/bare", Bare_Resend, 1, Prepare_Bare_Resend},
    };
    for (const Kind& k : kinds) {
        int16_t port = ports[k.port];
        if (k.prepare != nullptr) {
            k.prepare(port, &records);
        }
        // Warm: lazy binding and first-touch faults are not the exchange's.
        for (int i = 0; i < 10; ++i) {
            Run(k, port);
        }
        CALLGRIND_ZERO_STATS;
        for (int i = 0; i < repeat; ++i) {
            Run(k, port);
        }
        CALLGRIND_DUMP_STATS_AT(k.name);
    }
    std::printf("plclink_bench_count: %d exchanges of each kind\n", repeat);
    return 0;
}
