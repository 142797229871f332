// What the host got, on the packets: the fields of one library call rebuilt
// by the outcome builder (trace/outcome.h), and the part each of its driver
// calls plays in it. The one place the packets' host fields come from.
#pragma once

#include <cstdint>

#include "record.h"
#include "trace/outcome.h"

namespace plctrace_wireshark {

enum class Role : uint8_t {
    Member,   // a driver call of the host's call
    Request,  // its first send
    Resend,   // the resend the driver took
    Answer,   // the fetch whose answer the host got
};

struct Host_Frames {
    uint32_t request = 0, answer = 0;
    uint32_t earlier_request = 0;  // the request whose answer the receive got instead
    uint32_t answered_in = 0;      // the later fetch that collected this exchange's answer
};

// The fields of one host call on a packet of it: its exchange number (0
// none), what the host got, the frames it names (0 none). The figures that
// statistics count once per call (the round trip, the counted exchange, the
// resend attempted or refused) go on one packet only: the round trip on the
// answer's, the rest on the lead's, the packet that stands for the call (its
// first send, or with none its last call).
// `meaning`: Host_Meaning(o), when the caller keeps it (null: looked up).
void Add_Host_Call(Record& r, const trace::HostOutcome& o, int exchange, const Host_Frames& frames, Role role,
                   bool lead, const char* meaning = nullptr);

// What the host's result means for the entry it called.
const char* Host_Meaning(const trace::HostOutcome& o);

}  // namespace plctrace_wireshark
