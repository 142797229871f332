// One exchange of each kind, a fixed number of times, between callgrind
// client requests: run under `valgrind --tool=callgrind` it leaves one dump
// per kind, whose instruction count divided by the repeat count is the cost
// of one exchange. Run alone it only checks that every exchange succeeds.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>

#include "bare_sequence.h"
#include "bench_common.h"
#include "bench_driver.h"

namespace {

alignas(64) BenchRecords records;
int16_t ports[2];

void Fail(const char* what) {
    std::fprintf(stderr, "plclink_bench_count: %s failed\n", what);
    std::exit(1);
}

void Library_Short(int16_t port) {
    if (UNITO(port, &records.short_request) != PLCLINK_OK || UNITI(port, &records.answer) != PLCLINK_OK) {
        Fail("library short exchange");
    }
}

void Bare_Short(int16_t port) {
    if (Bare_Send_Short(port, &records.short_request) != 0 || Bare_Receive(port, &records.answer) != 0) {
        Fail("bare short exchange");
    }
}

void Library_Long(int16_t port) {
    if (UNITOL(port, &records.long_request) != PLCLINK_OK || UNITI(port, &records.answer) != PLCLINK_OK) {
        Fail("library long exchange");
    }
}

void Bare_Long(int16_t port) {
    if (Bare_Send_Long(port, &records.long_request) != 0 || Bare_Receive(port, &records.answer) != 0) {
        Fail("bare long exchange");
    }
}

void Library_Resend(int16_t port) {
    if (UNITObis(port) != PLCLINK_OK) {
        Fail("library resend");
    }
}

void Bare_Resend(int16_t port) {
    if (Bare_Resend_Short(port) != 0) {
        Fail("bare resend");
    }
}

struct Kind {
    const char* name;
    void (*run)(int16_t);
    int port;
    void (*prepare)(int16_t);
};

// A resend needs a short request as the port's last one.
void Prepare_Library_Resend(int16_t port) { Library_Short(port); }
void Prepare_Bare_Resend(int16_t port) { Bare_Short(port); }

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
            k.prepare(port);
        }
        // Warm: lazy binding and first-touch faults are not the exchange's.
        for (int i = 0; i < 10; ++i) {
            k.run(port);
        }
        CALLGRIND_ZERO_STATS;
        for (int i = 0; i < repeat; ++i) {
            k.run(port);
        }
        CALLGRIND_DUMP_STATS_AT(k.name);
    }
    std::printf("plclink_bench_count: %d exchanges of each kind\n", repeat);
    return 0;
}
