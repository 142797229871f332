// A Windows host on plclink.dll that records every result it got, for the
// test that holds the tap's trace of the same run against it:
//   outcome_tap_host.exe SEED HSL THREADS CALLS LOG
// HSL 1 opens the HSL driver, 0 a plain one. LOG gets one line per call that
// reached the driver: "PORT KIND RESULT ENTRY SEQ THREAD" (PORT -1 for the
// link's calls).
#include <cstdio>
#include <cstdlib>

#include "host_session.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: outcome_tap_host SEED HSL THREADS CALLS LOG\n");
        return 2;
    }
    host_session::Plan plan;
    plan.seed = static_cast<uint32_t>(atoi(argv[1]));
    plan.hsl = atoi(argv[2]) != 0;
    plan.tool = plan.hsl ? "HSL,0,254,0,0,0" : "COM1,0,254,0,0,0";
    plan.threads = atoi(argv[3]);
    plan.calls = atoi(argv[4]);
    // Receiving again after a 103 continues the HSL wait's run of polls,
    // which the tap writes as one line.
    plan.receive_again = !plan.hsl;
    host_session::Log log;
    host_session::Host host(plan);
    bool ran = host.Run(log);
    FILE* out = fopen(argv[5], "w");
    if (out == nullptr) {
        perror(argv[5]);
        return 1;
    }
    auto put = [&](int port, const host_session::Logged& l) {
        fprintf(out, "%d %c %d %s %d %d\n", port, l.kind, l.result, l.entry, l.seq, l.thread);
    };
    for (const auto& l : log.link) put(-1, l);
    for (const auto& port : log.ports) {
        for (const auto& l : port.second) put(port.first, l);
    }
    fclose(out);
    return ran ? 0 : 1;
}
