// The trace's reader on any text: it never crashes, every record of what the
// host saw stands on call lines it really read, and the summary's totals add
// up. And the
// writer: every call the reader made, written again, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "trace/read.h"
#include "trace/rewrite.h"
#include "trace/grammar.h"
#include "trace/outcome.h"
#include "trace/tally.h"

using namespace trace;

namespace {

// Parses the rewritten line as a trace of its own, so the result depends on that one line and no
// surrounding context. Exactly one call must come back with nothing damaged; the texts are printed
// before the failing CHECK so that the input can be understood from the output.
void Check_Rewritten(const Call& c) {
    std::string line = Rewrite_Call(c);
    Session again = Parse_Trace(line + "\n");
    // A call with progress set is read back into unfinished_runs, any other into calls; looking in
    // the wrong list would find it empty.
    const std::vector<Call>& read = c.progress ? again.unfinished_runs : again.calls;
    if (!again.damaged.empty() || read.size() != 1) {
        fprintf(stderr, "written again: %s\nnot read back: %s\n", line.c_str(),
                again.damaged.empty() ? "no call" : again.damaged[0].why.c_str());
        CHECK(false);
    }
    std::string difference = Call_Difference(c, read[0]);
    if (!difference.empty()) {
        fprintf(stderr, "written again: %s\nread back otherwise: %s\n", line.c_str(), difference.c_str());
        CHECK(false);
    }
    // Writing the call that was read back must give the same text, so one round trip already
    // reaches a stable form.
    CHECK(Rewrite_Call(read[0]) == line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Session s = Parse_Trace(text);

    std::map<int, const Call*> by_line;
    int last = 0;
    for (const Call& c : s.calls) {
        CHECK(c.line > last && c.line <= s.lines);
        last = c.line;
        by_line[c.line] = &c;
    }
    last = 0;
    for (const Damaged& d : s.damaged) {
        CHECK(d.line > last && d.line <= s.lines && !d.why.empty());
        CHECK(by_line.count(d.line) == 0);
        last = d.line;
    }
    // What the host saw, rebuilt by the one model: every line a record
    // names is a call line it really read, of its port; the tally's figures
    // add up over the ports.
    auto call_at = [&](int64_t line) -> const Call& {
        auto it = by_line.find(static_cast<int>(line));
        CHECK(line > 0 && line <= s.lines && it != by_line.end());
        return *it->second;
    };
    Tally tally;
    for (const Call& c : s.calls)
        tally.Add_Call(c);
    uint64_t records = 0;
    OutcomeBuilder builder([&](const HostOutcome& o, const OutcomeBytes& b) {
        ++records;
        tally.Add_Outcome(o, b);
        for (uint32_t i = 0; i < o.line_count && i < kOutcome_Lines; ++i)
            call_at(o.lines[i]);
        if (o.send_line > 0) {
            const Call& send = call_at(o.send_line);
            // A send the driver refused is named too: it is what the host's result came from.
            CHECK(Trace_Is_Send(send.driver_op) && send.port == o.port);
            CHECK((send.result == 0) == (o.send_result == 0));
            CHECK(std::vector<uint8_t>(b.request, b.request + b.request_size) == send.data);
        }
        if (o.answer_line > 0) {
            const Call& fetch = call_at(o.answer_line);
            CHECK(fetch.driver_op == DriverOp::Fetch && fetch.result == 0 && fetch.port == o.port);
            CHECK(std::vector<uint8_t>(b.answer, b.answer + b.answer_size) == fetch.data);
        }
        if (o.earlier_line > 0) {
            const Call& earlier = call_at(o.earlier_line);
            CHECK(Trace_Is_Send(earlier.driver_op) && earlier.port == o.port && o.earlier_answer);
        }
        if (o.late_discarded)
            CHECK(call_at(o.late_line).driver_op == DriverOp::Fetch);
        if (o.refused_op != DriverOp::Count)
            CHECK(call_at(o.refused_line).result == o.refused_result);
        // A cut record has no round trip; a round trip is an answer's.
        CHECK(!(o.cut && o.round_trip_ms >= 0));
        CHECK(o.round_trip_ms < 0 || o.answer_line > 0);
        CHECK(o.resends_refused <= o.resends_attempted);
        if (Host_Got_FF(o))
            CHECK(b.answer_size == 0 || b.answer[0] == 0xFF);
    });
    for (const Call& c : s.calls)
        builder.Add(c);
    builder.Finish();
    const HostFigures& all = tally.Overall();
    uint64_t columns = 0;
    for (uint64_t n : all.columns)
        columns += n;
    CHECK(columns == records);
    CHECK(all.call_lines == s.calls.size());
    uint64_t exchanges = 0, late = 0, attempted = 0;
    for (const auto& port : tally.Ports()) {
        exchanges += port.second.exchanges;
        late += port.second.late_discarded;
        attempted += port.second.resends_attempted;
    }
    // Only exchanges are on a port, and all of them are.
    CHECK(exchanges == all.exchanges && late == all.late_discarded && attempted == all.resends_attempted);
    CHECK(all.resends_refused <= all.resends_attempted && all.resent <= all.resends_attempted);

    for (const Call& c : s.calls)
        Check_Rewritten(c);
    for (const Call& c : s.unfinished_runs)
        Check_Rewritten(c);
    return 0;
}
