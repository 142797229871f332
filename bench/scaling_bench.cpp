// Exchanges per second from 1, 2, 4, 8 and 16 threads, each on a port of its
// own, against the driver double that answers at once. The bare sequence
// runs the same way as the yardstick of what the machine itself allows.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bare_sequence.h"
#include "bench_common.h"
#include "bench_driver.h"

namespace {

// Each thread's records on lines of their own, so the bench itself shares
// nothing that it writes.
struct alignas(64) ThreadRecords {
    BenchRecords r;
};

ThreadRecords records[16];
int16_t ports[16];
std::atomic<bool> go{false};
std::atomic<bool> stop{false};
std::atomic<int> failures{0};

struct alignas(64) Count {
    uint64_t n = 0;
};

void Library_Loop(int i, Count* count) {
    int16_t port = ports[i];
    BenchRecords* r = &records[i].r;
    while (!go.load(std::memory_order_acquire)) {
    }
    uint64_t n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        for (int k = 0; k < 64; ++k) {
            if (UNITO(port, &r->short_request) != PLCLINK_OK || UNITI(port, &r->answer) != PLCLINK_OK) {
                failures.fetch_add(1);
                return;
            }
        }
        n += 64;
    }
    count->n = n;
}

void Bare_Loop(int i, Count* count) {
    int16_t port = ports[i];
    BenchRecords* r = &records[i].r;
    while (!go.load(std::memory_order_acquire)) {
    }
    uint64_t n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        for (int k = 0; k < 64; ++k) {
            if (Bare_Send_Short(port, &r->short_request) != 0 || Bare_Receive(port, &r->answer) != 0) {
                failures.fetch_add(1);
                return;
            }
        }
        n += 64;
    }
    count->n = n;
}

// Exchanges per second over all threads, best of a few runs.
double Rate(void (*loop)(int, Count*), int threads, double seconds, int runs) {
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        std::vector<Count> counts(threads);
        std::vector<std::thread> pool;
        go = false;
        stop = false;
        for (int i = 0; i < threads; ++i) {
            pool.emplace_back(loop, i, &counts[i]);
        }
        auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stop = true;
        for (std::thread& t : pool) {
            t.join();
        }
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        uint64_t total = 0;
        for (const Count& c : counts) {
            total += c.n;
        }
        best = std::max(best, static_cast<double>(total) / elapsed);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 0.3;
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    for (ThreadRecords& t : records) {
        Fill_Records(&t.r);
    }
    if (!Open_Bench_Link(ports, 16)) {
        return 1;
    }
    unsigned cores = std::thread::hardware_concurrency();
    std::printf("threads | library exchanges/s | speed-up | bare exchanges/s | speed-up\n");
    // Once unmeasured, so the single thread is not the one to pay for a
    // cold machine.
    Rate(Library_Loop, 1, seconds, 1);
    Rate(Bare_Loop, 1, seconds, 1);
    double lib1 = 0, bare1 = 0;
    for (int threads : {1, 2, 4, 8, 16}) {
        double lib = Rate(Library_Loop, threads, seconds, runs);
        double bare = Rate(Bare_Loop, threads, seconds, runs);
        if (failures.load() != 0) {
            std::fprintf(stderr, "scaling bench: an exchange failed\n");
            return 1;
        }
        if (threads == 1) {
            lib1 = lib;
            bare1 = bare;
        }
        std::printf("%7d | %19.3g | %8.2f | %16.3g | %8.2f\n", threads, lib, lib / lib1, bare, bare / bare1);
        std::printf("@ scaling | %d | %.3g | %.2f | %.2f | %u |\n", threads, lib, lib / lib1, bare / bare1,
                    std::min<unsigned>(static_cast<unsigned>(threads), cores));
    }
    std::printf("(%u cores)\n", cores);
    return 0;
}
