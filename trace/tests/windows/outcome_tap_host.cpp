// A Windows host on plclink.dll that records every result it got, for the
// test that holds the tap's trace of the same run against it:
//   outcome_tap_host.exe SEED HSL THREADS CALLS LOG
//   outcome_tap_host.exe script NAME LOG      (host_session::Run_Scripted)
// HSL 1 opens the HSL driver, 0 a plain one. LOG gets one line per call that
// reached the driver: "PORT KIND RESULT ENTRY SEQ THREAD" (PORT -1 for the
// link's calls); after a script, a last line "answer HEX..." of what the
// host received last.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_session.h"

namespace {

void Put(FILE* out, const host_session::Log& log) {
    auto put = [&](int port, const host_session::Logged& l) {
        fprintf(out, "%d %c %d %s %d %d\n", port, l.kind, l.result, l.entry, l.seq, l.thread);
    };
    for (const auto& l : log.link) {
        put(-1, l);
    }
    for (const auto& port : log.ports) {
        for (const auto& l : port.second) {
            put(port.first, l);
        }
    }
}

int Script(const char* name, const char* path) {
    host_session::Log log;
    std::vector<uint8_t> answer;
    bool ran = host_session::Run_Scripted(name, log, answer);
    FILE* out = fopen(path, "w");
    if (out == nullptr) {
        perror(path);
        return 1;
    }
    Put(out, log);
    fprintf(out, "answer");
    for (uint8_t b : answer) {
        fprintf(out, " %02X", b);
    }
    fprintf(out, "\n");
    fclose(out);
    return ran ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "script") {
        return Script(argv[2], argv[3]);
    }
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
    Put(out, log);
    fclose(out);
    return ran ? 0 : 1;
}
