/*
 * Answers the platform calls from the monotonic clock, nanosleep and the kernel's thread id.
 */
#include "platform/platform.h"

#include <errno.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

uint32_t Plat_Tick_Count(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // The cast makes the wrap: 4294967301 ms comes back as 5.
    return static_cast<uint32_t>(ms);
}

void Plat_Sleep_Ms(uint32_t ms) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000u);
    ts.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
    // A signal leaves the unslept time in ts, so the next round sleeps only the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint32_t Plat_Thread_Id(void) { return static_cast<uint32_t>(syscall(SYS_gettid)); }

// There is no session to end on the native build.
int32_t Plat_Log_Off(void) { return 0; }
