#include "replay.h"

#include <cmath>

#include "trace/outcome.h"
#include "trace/read.h"

namespace plcsim {

namespace {

// Rounds to whole milliseconds and clamps to 0..600000: 12.6 gives 13, a negative difference 0.
int Delay(double from_ms, double to_ms) {
    double delay = std::round(to_ms - from_ms);
    return delay <= 0 ? 0 : delay >= 600000 ? 600000 : static_cast<int>(delay);
}

// The exchanges the host made, as the trace's one model rebuilds them.
class Recorder : public trace::TraceVisitor {
public:
    explicit Recorder(Replay_Table& table)
        : table_(table),
          builder_([this](const trace::HostOutcome& o, const trace::OutcomeBytes& b) { Take(o, b); }) {}

    void Call_Line(const trace::Call& call, const char*, size_t) override { builder_.Add(call); }
    void Finish() { builder_.Finish(); }
    int Exchanges() const { return exchanges_; }

private:
    void Take(const trace::HostOutcome& o, const trace::OutcomeBytes& bytes) {
        if (o.call != trace::HostCall::Exchange || o.send_ms < 0) {
            return;  // no request of its own
        }
        ++exchanges_;
        std::vector<Replay_Answer>& answers =
            table_.answers[std::vector<uint8_t>(bytes.request, bytes.request + bytes.request_size)];
        // The send before a resend got no answer.
        Replay_Answer none;
        none.none = true;
        none.trace_line = static_cast<int>(o.send_line);
        if (o.resent) {
            answers.push_back(none);
            none.trace_line = static_cast<int>(o.resend_line);
        }
        // The answer the driver gave this request (not one of an earlier
        // request's, which is no answer to this one), also where the trace
        // ends right after its fetch.
        bool answered = o.received && !o.earlier_answer && o.answer_line > 0;
        if (!answered) {
            answers.push_back(none);
            return;
        }
        Replay_Answer answer;
        answer.data.assign(bytes.answer, bytes.answer + bytes.answer_size);
        answer.count = o.answer_count;
        double sent = o.resent ? o.resend_ms : o.send_ms;
        answer.delay_ms = Delay(sent, o.ready_ms >= 0 ? o.ready_ms : o.end_ms);
        answer.trace_line = static_cast<int>(o.answer_line);
        answers.push_back(answer);
    }

    Replay_Table& table_;
    trace::OutcomeBuilder builder_;
    int exchanges_ = 0;
};

}  // namespace

bool Load_Replay(const std::string& path, Replay_Table& table, std::string& error) {
    trace::Session session;
    Replay_Table read;
    Recorder recorder(read);
    if (!trace::Stream_Trace(path, session, recorder, error, 1)) {
        error = "cannot read the trace " + path;
        return false;
    }
    recorder.Finish();
    if (recorder.Exchanges() == 0) {
        error = "the trace " + path + " holds no exchange (" + std::to_string(session.lines) + " lines, " +
                std::to_string(session.damaged_total) + " not understood)";
        return false;
    }
    for (auto& entry : read.answers) {
        std::vector<Replay_Answer>& into = table.answers[entry.first];
        into.insert(into.end(), entry.second.begin(), entry.second.end());
    }
    table.exchanges += recorder.Exchanges();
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
