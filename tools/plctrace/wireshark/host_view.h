// What the host got, line by line: the library calls rebuilt from a trace's
// driver calls (trace/outcome.h), laid onto the trace's lines. The one place
// the packets' host outcomes come from.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "record.h"
#include "trace/outcome.h"
#include "trace/session.h"

namespace plctrace_wireshark {

enum class Role : uint8_t {
    Member,   // a driver call of the host's call
    Request,  // its first send: the packet that stands for the exchange
    Resend,   // a later send of it
    Answer,   // the fetch whose answer the host got
    Lead,     // the packet that stands for a host call with no send (its last call)
};

struct Host_View {
    struct At {
        size_t record = 0;
        Role role = Role::Member;
    };
    std::vector<trace::Host_Outcome> records;
    std::vector<int> exchange;          // per record: its exchange number from 1, in trace order; 0 for other calls
    std::vector<int64_t> request_line;  // per record: its first send's line; 0 none
    std::vector<int64_t> answer_line;   // per record: the fetch whose answer the host got; 0 none
    std::map<int64_t, At> at;           // trace line -> the host call it belongs to
    std::map<int64_t, size_t> late_at;  // a fetch's line -> the record whose late answer it threw away
};

// The host's calls of a whole session, laid onto its lines.
Host_View Host_View_Of(const trace::Session& session);

// The fields of the host call `line` belongs to, if any; `frame_of` gives a
// line's frame number (0 none).
void Add_Host_Fields(Record& r, const Host_View& view, int64_t line,
                     const std::function<uint32_t(int64_t)>& frame_of);

// The fields of one host call: its exchange number (0 none), what the host
// got, the frames of its request and answer (0 none); the round trip only
// where asked (the answer's packet), so that each exchange counts once in
// Wireshark's statistics over it.
void Add_Host_Call(Record& r, const trace::Host_Outcome& o, int exchange, uint32_t request_frame,
                   uint32_t answer_frame, bool round_trip);

}  // namespace plctrace_wireshark
