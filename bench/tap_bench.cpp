// What the tap adds to an exchange, on Windows (under Wine): the driver
// calls of one library exchange (leftover fetch, check, send of 128 bytes,
// poll, fetch of 128 bytes) made straight on the bench X_UTW2.dll, and the
// same calls made through copies of the tap in front of it, one tracing
// to a file and one with tracing off, and the same two with metrics on.
// The library's own work is the same either way, so it is left out. Blocks
// of the five alternate; the figures are the medians over the blocks.
//
//   plclink_bench_tap [--smoke]
// The taps stand in bin/bench/tap-on, tap-off, tap-metrics-on and
// tap-metrics-off with a plctap.conf each (driver ..\X_UTW2.dll; trace
// trace.txt or off; metrics . every second).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver_table.h"
#include "figures.h"

namespace {

struct Driver {
    const char* label;
    std::wstring path;
    HMODULE module;
    DriverTable ops;
    int32_t port;
    DriverBuffer request;
    DriverBuffer answer;
};

StationAddress address = {{0x20, 0x00, 0xFE, 0x00, 0x00, 0x00}};
int failed = 0;

bool Load(Driver& d) {
    d.module = LoadLibraryW(d.path.c_str());
    if (d.module == nullptr) {
        fprintf(stderr, "bench: cannot load %ls (error %lu)\n", d.path.c_str(), GetLastError());
        return false;
    }
    int16_t port = 0;
    if (!Bind_Driver_Module(&d.ops, d.module) || d.ops.Drv_Open("HSL bench", 1, 16) != 0 ||
        d.ops.Drv_Open_Port(&address, &port) != 0) {
        fprintf(stderr, "bench: %ls does not open\n", d.path.c_str());
        return false;
    }
    d.port = port;
    for (int i = 0; i < DRIVER_DATA_SIZE; ++i) {
        d.request.data[i] = static_cast<uint8_t>(i);
    }
    d.request.count = DRIVER_DATA_SIZE;
    return true;
}

void Exchanges(Driver& d, long n) {
    for (long i = 0; i < n; ++i) {
        d.ops.Drv_Fetch(d.port, &address, &d.answer);
        failed |= d.ops.Drv_Check(d.port) | d.ops.Drv_Send(d.port, &d.request) | d.ops.Drv_Poll(d.port) |
                  d.ops.Drv_Fetch(d.port, &address, &d.answer);
    }
}

double Us_Per(Driver& d, long n, double tick_us) {
    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    Exchanges(d, n);
    QueryPerformanceCounter(&b);
    return static_cast<double>(b.QuadPart - a.QuadPart) * tick_us / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    int rounds = smoke ? 1 : 21;
    long block = smoke ? 10 : 2000;
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self, n);
    dir = dir.substr(0, dir.find_last_of(L'\\') + 1);
    std::wstring trace = dir + L"tap-on\\trace.txt";
    DeleteFileW(trace.c_str());
    DeleteFileW((trace + L".1").c_str());

    const int kinds = 5;
    Driver drivers[kinds] = {};
    drivers[0].label = "straight";
    drivers[0].path = dir + L"X_UTW2.dll";
    drivers[1].label = "tap, tracing off";
    drivers[1].path = dir + L"tap-off\\X_UTW2.dll";
    drivers[2].label = "tap, tracing to a file";
    drivers[2].path = dir + L"tap-on\\X_UTW2.dll";
    drivers[3].label = "tap, tracing off, metrics on";
    drivers[3].path = dir + L"tap-metrics-off\\X_UTW2.dll";
    drivers[4].label = "tap, tracing to a file, metrics on";
    drivers[4].path = dir + L"tap-metrics-on\\X_UTW2.dll";
    for (const wchar_t* folder : {L"tap-metrics-off\\", L"tap-metrics-on\\"}) {
        DeleteFileW((dir + folder + L"trace.txt").c_str());
        DeleteFileW((dir + folder + L"trace.txt.1").c_str());
    }
    for (Driver& d : drivers) {
        if (!Load(d)) {
            return 1;
        }
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    double tick_us = 1e6 / static_cast<double>(frequency.QuadPart);

    std::vector<double> us[kinds];
    for (Driver& d : drivers) {
        Exchanges(d, block / 10);
    }
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < kinds; ++k) {
            us[k].push_back(Us_Per(drivers[k], block, tick_us));
        }
    }
    if (failed != 0) {
        fprintf(stderr, "bench: an exchange failed\n");
        return 1;
    }
    bool traced = GetFileAttributesW(trace.c_str()) != INVALID_FILE_ATTRIBUTES;
    for (Driver& d : drivers) {
        FreeLibrary(d.module);
    }
    DeleteFileW(trace.c_str());
    DeleteFileW((trace + L".1").c_str());
    if (!traced) {
        fprintf(stderr, "bench: the tracing tap wrote no trace\n");
        return 1;
    }

    // A 5 ms HSL exchange, and what 1% of it is.
    const double budget_us = 50.0;
    double straight = Median(us[0]);
    printf("%s: median us per exchange (5 driver calls, 128-byte request and answer) over %d blocks of %ld\n",
           bench_windows_tree, rounds, block);
    for (int k = 1; k < 3; ++k) {
        double through = Median(us[k]);
        double added = through - straight;
        printf("@ tap | %s | %s | %.3f us | %.3f us | %.3f us | %.3f %% | %s |\n", bench_windows_tree,
               drivers[k].label, straight, through, added, added / 5000.0 * 100.0, added < budget_us ? "yes" : "NO");
    }
    // Metrics on against off, the trace the same: the goal is under 1 us an exchange more.
    for (int k = 3; k < kinds; ++k) {
        double off = Median(us[k - 2]), on = Median(us[k]);
        printf("@ tap-metrics | %s | %s | %.3f us | %.3f us | %.3f us | %.3f | %s |\n", bench_windows_tree,
               drivers[k - 2].label, off, on, on - off, on / off, on - off < 1.0 ? "yes" : "NO");
    }
    return 0;
}
