// The exchange-overhead comparison on Windows: plclink.dll's exchange against
// the bare driver sequence, both on the bench X_UTW2.dll beside this exe.
// Blocks of the two alternate, so that both see the same machine; the
// figures are the medians over the blocks.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "exchanges.h"
#include "figures.h"

namespace {

alignas(64) BenchRecords records;
int16_t ports[2];  // library, bare
int failed = 0;

// `n` exchanges in a row on the port ports[which].
void Repeat(Bench_Exchange exchange, int which, long n) {
    for (long i = 0; i < n; ++i) {
        failed |= exchange(ports[which], &records);
    }
}

double Ns_Per(Bench_Exchange exchange, int which, long n, double tick_ns) {
    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    Repeat(exchange, which, n);
    QueryPerformanceCounter(&b);
    return static_cast<double>(b.QuadPart - a.QuadPart) * tick_ns / static_cast<double>(n);
}

struct Kind {
    const char* label;
    Bench_Exchange library;
    Bench_Exchange bare;
    long block;
};

}  // namespace

int main(int argc, char** argv) {
    bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    int rounds = smoke ? 1 : 21;
    Fill_Records(&records);
    if (!Open_Bench_Link(ports, 2)) {
        return 1;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    double tick_ns = 1e9 / static_cast<double>(frequency.QuadPart);

    const Kind kinds[] = {
        {"UNITO+UNITI, 128 B", Library_Short, Bare_Short, 200000},
        {"UNITOL+UNITI, 1024 B", Library_Long, Bare_Long, 150000},
        {"UNITObis, answer waiting", Library_Resend, Bare_Resend, 800000},
    };
    std::printf("%s: median ns per exchange over %d alternating blocks\n", bench_windows_tree, rounds);
    for (const Kind& k : kinds) {
        long block = smoke ? 10 : k.block;
        // A short request as the ports' last one, for the resends.
        Prepare_Library_Resend(ports[0], &records);
        Prepare_Bare_Resend(ports[1], &records);
        Repeat(k.library, 0, block / 10);
        Repeat(k.bare, 1, block / 10);
        std::vector<double> lib, bare;
        for (int r = 0; r < rounds; ++r) {
            lib.push_back(Ns_Per(k.library, 0, block, tick_ns));
            bare.push_back(Ns_Per(k.bare, 1, block, tick_ns));
        }
        if (failed != 0) {
            std::fprintf(stderr, "%s: an exchange failed\n", k.label);
            return 1;
        }
        Print_Result_Line(bench_windows_tree, k.label, Median(lib), Median(bare));
    }
    return 0;
}
