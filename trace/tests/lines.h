// Trace lines as the simulator and the tap have written them, for the
// reader's tests: the text is spelt out here, not made by the writer, so
// that the reader is held to the traces that exist.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace trace_lines {

constexpr char kAddr[] = "address=20 00 FE 00 00 00";

inline std::string Sim(int ms, const std::string& text) {
    char stamp[32];
    snprintf(stamp, sizeof stamp, "[%6d ms] ", ms);
    return stamp + text + "\n";
}

inline std::string Tap(double ms, int thread, const std::string& text) {
    char stamp[64];
    snprintf(stamp, sizeof stamp, "2026-12-23 21:00:00.125 [%10.3f ms] thread=%d ", ms, thread);
    return stamp + text + "\n";
}

inline const std::string kSimOpen =
    Sim(0, "plcsim: loaded; configuration /tmp/plcsim.conf") +
    Sim(1, "Drv_Open name=\"HSL\" mode=1 ports=16 -> 0 (HSL driver: answers ready after the delay)") +
    Sim(1, std::string("Drv_Open_Port ") + kAddr + " -> 0 port=1");

inline std::string Fetch_Nothing(int ms, int port = 1) {
    return Sim(ms, "Drv_Fetch port=" + std::to_string(port) + " " + kAddr + " -> 1 (no answer ready)");
}

inline std::string Fetch(int ms, const std::string& answer, int port = 1) {
    std::vector<uint8_t> bytes;
    std::istringstream in(answer);
    std::string w;
    unsigned n = 0;
    while (in >> w) {
        ++n;
    }
    return Sim(ms, "Drv_Fetch port=" + std::to_string(port) + " " + kAddr + " -> 0 count=" + std::to_string(n) +
                       " data=" + answer + " (answer 1)");
}

}  // namespace trace_lines
