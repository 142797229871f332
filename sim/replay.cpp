/*
 * Turns the exchanges of a recorded trace into answers keyed by the request's bytes, then hands
 * them out in the recorded order. Load_Replay appends, so loading several traces into one table
 * lengthens the list of a request they share. Next_Replay keeps its position per request in that
 * same table.
 */
#include "replay.h"

#include <cmath>

#include "trace/read.h"

namespace plcsim {

namespace {

// Rounds to whole milliseconds and clamps to 0..600000: 12.6 gives 13, a negative difference 0.
int Delay(double from_ms, double to_ms) {
    double delay = std::round(to_ms - from_ms);
    return delay <= 0 ? 0 : delay >= 600000 ? 600000 : static_cast<int>(delay);
}

}  // namespace

bool Load_Replay(const std::string& path, Replay_Table& table, std::string& error) {
    trace::Session session;
    trace::Read_Options options;
    options.keep_calls = false;  // only the exchanges are needed, and traces grow large
    if (!trace::Read_Trace(path, session, error, options)) {
        error = "cannot read the trace " + path;
        return false;
    }
    if (session.exchanges.empty()) {
        error = "the trace " + path + " holds no exchange (" + std::to_string(session.lines) + " lines, " +
                std::to_string(session.damaged.size()) + " not understood)";
        return false;
    }
    for (const trace::Exchange& e : session.exchanges) {
        std::vector<Replay_Answer>& answers = table.answers[e.request];
        // Every send but the last got no answer (a resend followed it).
        Replay_Answer unanswered;
        unanswered.none = true;
        unanswered.trace_line = e.send_line;
        // With two resends this pushes the first send and the first resend; the second resend
        // stays in `unanswered`, pushed below only if no answer came.
        for (int resend_line : e.resend_lines) {
            answers.push_back(unanswered);
            unanswered.trace_line = resend_line;
        }
        if (!e.Answered()) {
            answers.push_back(unanswered);
            continue;
        }
        Replay_Answer answer;
        answer.data = e.answer;
        answer.count = e.answer_count;
        answer.delay_ms = Delay(e.last_send_ms, e.ready_ms >= 0 ? e.ready_ms : e.end_ms);
        answer.trace_line = e.end_line;
        answers.push_back(answer);
    }
    table.exchanges += static_cast<int>(session.exchanges.size());
    return true;
}

const Replay_Answer* Next_Replay(Replay_Table& table, const uint8_t* request, size_t n) {
    auto found = table.answers.find(std::vector<uint8_t>(request, request + n));
    if (found == table.answers.end() || found->second.empty()) {
        return nullptr;
    }
    // A new entry starts at 0 and stops at the last index: three answers come as 1, 2, 3, 3.
    size_t& next = table.next[found->first];
    const Replay_Answer* answer = &found->second[next];
    if (next + 1 < found->second.size()) {
        ++next;
    }
    return answer;
}

}  // namespace plcsim
