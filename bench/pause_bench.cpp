// The HSL wait's pause on Windows, on each path: the high-resolution
// waitable timer and Sleep. Loads the test build plclink_hooks.dll (its
// switch at ordinal 100 forces the path) beside the bench X_UTW2.dll, whose
// answers become ready at a set time after the send.
//
//   plclink_bench_pause.exe [SCALE]    SCALE multiplies the sample counts
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_common.h"
#include "figures.h"

namespace {

typedef int16_t(PLCLINK_CALL* Fn_Tool)(char*);
typedef int16_t(PLCLINK_CALL* Fn_Get_Port)(int16_t*);
typedef int16_t(PLCLINK_CALL* Fn_Send)(int16_t, const MessageRecord*);
typedef int16_t(PLCLINK_CALL* Fn_Receive)(int16_t, MessageRecord*);
typedef int32_t(WINAPI* Fn_Pause_Switch)(int32_t);
typedef void (*Fn_Set_Delay)(int32_t, int64_t);
typedef int64_t (*Fn_Ready_At)(int32_t);
typedef int64_t (*Fn_Now)(void);

template <typename T>
T At(HMODULE module, const char* name_or_ordinal) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name_or_ordinal)));
}

double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
    double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    HMODULE dll = LoadLibraryA("plclink_hooks.dll");
    HMODULE driver = GetModuleHandleA("X_UTW2.dll");
    if (dll == nullptr || driver == nullptr) {
        std::fprintf(stderr, "pause bench: plclink_hooks.dll or X_UTW2.dll not loaded\n");
        return 1;
    }
    auto set_tool = At<Fn_Tool>(dll, MAKEINTRESOURCEA(12));
    auto get_port = At<Fn_Get_Port>(dll, MAKEINTRESOURCEA(4));
    auto send = At<Fn_Send>(dll, MAKEINTRESOURCEA(6));
    auto receive = At<Fn_Receive>(dll, MAKEINTRESOURCEA(7));
    auto pause_switch = At<Fn_Pause_Switch>(dll, MAKEINTRESOURCEA(100));
    auto set_delay = At<Fn_Set_Delay>(driver, "Bench_Driver_Set_Delay");
    auto ready_at = At<Fn_Ready_At>(driver, "Bench_Driver_Ready_At");
    auto now = At<Fn_Now>(driver, "Bench_Now_Ns");
    if (!set_tool || !get_port || !send || !receive || !pause_switch || !set_delay || !ready_at || !now) {
        std::fprintf(stderr, "pause bench: an entry is missing\n");
        return 1;
    }
    char tool[sizeof bench_tool_text];
    memcpy(tool, bench_tool_text, sizeof tool);
    int16_t port = 0;
    if (set_tool(tool) != PLCLINK_OK || get_port(&port) != PLCLINK_OK) {
        std::fprintf(stderr, "pause bench: the link did not open\n");
        return 1;
    }
    alignas(64) static BenchRecords records;
    Fill_Records(&records);
    const double poll_ms = 5.0;
    int samples = std::max(20, static_cast<int>(200 * scale));

    const struct {
        const char* label;
        int32_t mode;
    } paths[] = {{"timer", 0}, {"Sleep", 2}};
    for (const auto& path : paths) {
        int32_t taken = pause_switch(path.mode);
        const char* name = taken == 1 ? "high-resolution timer" : "Sleep";
        if (path.mode == 0 && taken != 1) {
            std::printf("%s: this Windows refuses high-resolution timers; the pause is Sleep\n", bench_windows_tree);
        }
        // One pause: the answer is ready 1 ms after the send, so the first
        // poll misses and the one after the first pause collects it.
        std::vector<double> pause, late;
        std::mt19937_64 random(12345);
        std::uniform_int_distribution<int64_t> offset(0, 20000000);
        for (int i = 0; i < 2 * samples; ++i) {
            bool one_pause = i < samples;
            set_delay(port, one_pause ? 1000000 : offset(random));
            if (send(port, &records.short_request) != PLCLINK_OK) {
                std::fprintf(stderr, "pause bench: UNITO failed\n");
                return 1;
            }
            int64_t sent = now();
            int64_t ready = ready_at(port);
            int16_t r = receive(port, &records.answer);
            int64_t back = now();
            if (r != PLCLINK_OK) {
                std::fprintf(stderr, "pause bench: UNITI gave %d\n", r);
                return 1;
            }
            (one_pause ? pause : late).push_back(static_cast<double>(one_pause ? back - sent : back - ready) / 1e6);
        }
        // Within one poll period of the path: the pause just measured, and
        // half a millisecond for the calls around it.
        bool late_ok = Max(late) <= Median(pause) + 0.5 && Median(pause) < poll_ms + 1.0;
        std::printf("@ pause | %s | %s | %.2f / %.2f ms | %.2f / %.2f ms | %s |\n", bench_windows_tree, name,
                    Median(pause), Max(pause), Median(late), Max(late), late_ok ? "yes" : "NO");
    }
    pause_switch(0);
    // The figures are for the table; only a failed exchange fails the run.
    return 0;
}
