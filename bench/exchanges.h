// The exchanges every benchmark program runs, written once: through the
// library and as the bare driver sequence it is measured against, and the
// result line that scripts/bench.sh reads from their output.
#ifndef PLCLINK_BENCH_EXCHANGES_H
#define PLCLINK_BENCH_EXCHANGES_H

#include <stdint.h>
#include <stdio.h>

#include "bare_sequence.h"
#include "bench_common.h"

// Each returns 0 when the exchange succeeded. The receive runs only after a
// send that succeeded, as a host would.
inline int Library_Short(int16_t port, BenchRecords* r) {
    int sent = UNITO(port, &r->short_request);
    return sent != PLCLINK_OK ? sent : UNITI(port, &r->answer);
}

inline int Bare_Short(int16_t port, BenchRecords* r) {
    int sent = Bare_Send_Short(port, &r->short_request);
    return sent != 0 ? sent : Bare_Receive(port, &r->answer);
}

inline int Library_Long(int16_t port, BenchRecords* r) {
    int sent = UNITOL(port, &r->long_request);
    return sent != PLCLINK_OK ? sent : UNITI(port, &r->answer);
}

inline int Bare_Long(int16_t port, BenchRecords* r) {
    int sent = Bare_Send_Long(port, &r->long_request);
    return sent != 0 ? sent : Bare_Receive(port, &r->answer);
}

// The resend of the port's last request, which must be a short one: run a
// short exchange on the port first.
inline int Library_Resend(int16_t port, BenchRecords*) { return UNITObis(port); }

inline int Bare_Resend(int16_t port, BenchRecords*) { return Bare_Resend_Short(port); }

// Makes a short request the port's last one and leaves the port idle, as a
// resend needs; on a port that never answers as well, its wait being 0 ms.
inline int Prepare_Library_Resend(int16_t port, BenchRecords* r) {
    UNITO(port, &r->short_request);
    UNITI_TIMEOUT(port, &r->answer, 0);
    return 0;
}

inline int Prepare_Bare_Resend(int16_t port, BenchRecords* r) {
    Bare_Send_Short(port, &r->short_request);
    Bare_Receive(port, &r->answer);
    return 0;
}

typedef int (*Bench_Exchange)(int16_t port, BenchRecords* r);

// One line per kind of exchange, the only lines scripts/bench.sh reads:
//   @ TREE | LABEL | LIBRARY ns | BARE ns | RATIO |
// TREE is native, win32 or win64; LIBRARY and BARE are the ns of one
// exchange (medians), RATIO their quotient. Other output is for people.
inline void Print_Result_Line(const char* tree, const char* label, double library_ns, double bare_ns) {
    printf("@ %s | %s | %.1f ns | %.1f ns | %.3f |\n", tree, label, library_ns, bare_ns,
           bare_ns > 0 ? library_ns / bare_ns : 0.0);
}

#endif
