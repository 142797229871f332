// The trace's reader on any text: it never crashes, every exchange stands on
// call lines it really read, and the summary's totals add up. And the
// writer: every call the reader made, written again, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "fuzz_check.h"
#include "trace/read.h"
#include "trace/rewrite.h"
#include "trace/summary.h"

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

    // The pointers lead into s.calls, which must not change while the map is in use.
    std::map<int, const Call*> by_line;
    int last = 0;
    for (const Call& c : s.calls) {
        // Strictly rising numbers from 1 up keep two calls from sharing a key in by_line.
        CHECK(c.line > last && c.line <= s.lines);
        last = c.line;
        by_line[c.line] = &c;
    }
    last = 0;
    for (const Damaged& d : s.damaged) {
        CHECK(d.line > last && d.line <= s.lines && !d.why.empty());
        // A line is either a call or damaged, not both.
        CHECK(by_line.count(d.line) == 0);
        last = d.line;
    }
    // Comparing 8 characters accepts Drv_Send along with longer names such as Drv_Send_Long and
    // Drv_Send_Timed. The line is returned so that the caller can demand rising order.
    auto accepted_send = [&](int line, const Exchange& e) {
        auto it = by_line.find(line);
        CHECK(it != by_line.end());
        const Call& c = *it->second;
        CHECK(c.op.compare(0, 8, "Drv_Send") == 0 && c.result == 0 && c.port == e.port && c.data == e.request);
        return c.line;
    };
    for (const Exchange& e : s.exchanges) {
        int line = accepted_send(e.send_line, e);
        CHECK(e.resend_lines.size() == e.resend_ms.size());
        for (int resend : e.resend_lines) {
            CHECK(resend > line);
            line = accepted_send(resend, e);
        }
        if (e.Answered()) {
            auto it = by_line.find(e.end_line);
            // Here line is that of the last send or resend, so the fetch must come after all of
            // them.
            CHECK(it != by_line.end() && e.end_line > line);
            const Call& fetch = *it->second;
            CHECK(fetch.op == "Drv_Fetch" && fetch.result == 0 && fetch.port == e.port && fetch.data == e.answer);
            // An empty answer must have the flag clear; the emptiness test also guards the index.
            CHECK(e.answer_ff == (!e.answer.empty() && e.answer[0] == 0xFF));
        } else {
            // An end_line of 0 stands for no ending line.
            CHECK(e.end_line == 0 || e.end_line > line);
        }
    }

    Summary sum = Summarize(s);
    const Figures& all = sum.overall;
    CHECK(all.exchanges == static_cast<int>(s.exchanges.size()));
    CHECK(all.answered + all.unanswered == all.exchanges);
    CHECK(all.round_trip.count == all.answered);
    CHECK(all.calls == static_cast<int>(s.calls.size()));
    if (all.round_trip.count > 0) {
        CHECK(all.round_trip.min <= all.round_trip.median && all.round_trip.median <= all.round_trip.max);
        CHECK(all.round_trip.p99 <= all.round_trip.max && all.round_trip.p99 >= all.round_trip.min);
    }
    int exchanges = 0, answered = 0, resends = 0;
    for (const auto& port : sum.ports) {
        exchanges += port.second.exchanges;
        answered += port.second.answered;
        resends += port.second.resends;
    }
    CHECK(exchanges == all.exchanges && answered == all.answered && resends == all.resends);
    // Every accepted send opens an exchange or repeats one.
    int sends = 0;
    for (const auto& kind : all.sends) sends += kind.second;
    // One request with two resends counts as three sends: 1 exchange + 2 resends.
    CHECK(sends == all.exchanges + all.resends);

    for (const Call& c : s.calls) Check_Rewritten(c);
    for (const Call& c : s.unfinished_runs) Check_Rewritten(c);
    return 0;
}
