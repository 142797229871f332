/*
 * Folds driver calls into exchanges, each one a request with its resends and the way it ended.
 * Apply picks the step by operation: Send opens an exchange or extends the open one, Poll and
 * Fetch update it, and End closes it. A port has at most one open exchange, kept as an index into
 * session_.exchanges because a push_back may move the elements. That list must therefore keep its
 * order while exchanges are open.
 */
#include "trace/exchanges.h"

namespace trace {

// An attempt runs from one send to the next, or to the exchange's end. Three failed polls and then
// a resend add one unanswered wait, not three.
void Exchange_Builder::End_Attempt(Exchange& e, Port_State& p) {
    if (p.attempt_polled && !p.attempt_ready) {
        ++e.waits_unanswered;
    }
    p.attempt_polled = false;
    p.attempt_ready = false;
}

void Exchange_Builder::End(Port_State& p, Outcome outcome, const Call* by) {
    if (p.open < 0) return;
    Exchange& e = session_.exchanges[static_cast<size_t>(p.open)];
    End_Attempt(e, p);
    e.outcome = outcome;
    e.end_ms = by != nullptr ? by->time_ms : -1;
    e.end_line = by != nullptr ? by->line : 0;
    p.open = -1;
}

void Exchange_Builder::End_All(Outcome outcome, const Call* by) {
    for (auto& entry : ports_) End(entry.second, outcome, by);
}

void Exchange_Builder::Cut_All() {
    End_All(Outcome::Cut, nullptr);
    ports_.clear();
}

void Exchange_Builder::Send(Call& c, SendKind kind) {
    if (c.result != 0) {
        c.refused = true;
        return;
    }
    Port_State& p = ports_[c.port];
    if (p.open >= 0) {
        Exchange& e = session_.exchanges[static_cast<size_t>(p.open)];
        // The same bytes while the exchange is open are a resend, not a new request.
        if (e.request == c.data) {
            End_Attempt(e, p);
            e.resend_ms.push_back(c.time_ms);
            e.resend_lines.push_back(c.line);
            e.last_send_ms = c.time_ms;
            // Forgets the earlier attempt's ready poll, so ready_ms belongs to the last send.
            e.ready_ms = -1;
            return;
        }
        End(p, Outcome::Superseded, &c);
    }
    Exchange e;
    e.port = c.port;
    e.thread = c.thread;
    e.run = c.run;
    e.kind = kind;
    e.timeout = c.timeout;
    e.request = c.data;
    e.request_count = c.count;
    e.send_ms = e.last_send_ms = c.time_ms;
    e.send_line = c.line;
    // Taken before the push_back, the size is the new element's index.
    p.open = static_cast<int>(session_.exchanges.size());
    session_.exchanges.push_back(e);
}

// Polls change nothing but the wait's state, so a progress mark and its
// run's closing line may both be taken.
void Exchange_Builder::Poll(const Call& c) {
    Port_State& p = ports_[c.port];
    if (p.open < 0) return;
    p.attempt_polled = true;
    if (c.result == 0) {
        p.attempt_ready = true;
        Exchange& e = session_.exchanges[static_cast<size_t>(p.open)];
        if (e.ready_ms < 0) e.ready_ms = c.time_ms;
    }
}

void Exchange_Builder::Fetch(Call& c) {
    Port_State& p = ports_[c.port];
    if (c.result == 0 && c.null_buffer) {
        return;  // fetched into nothing: no answer reached anyone
    }
    if (c.result == 0) {
        if (p.open < 0) {
            ++session_.stray_answers;
            return;
        }
        Exchange& e = session_.exchanges[static_cast<size_t>(p.open)];
        e.answer = c.data;
        e.answer_count = c.count;
        e.answer_ff = !c.data.empty() && c.data[0] == 0xFF;
        // The answer itself proves the attempt was met, even if every poll before it failed; End
        // would otherwise count an unanswered wait.
        p.attempt_ready = true;
        End(p, Outcome::Answered, &c);
    } else if (p.open >= 0 && p.attempt_ready) {
        // A failed fetch is a refusal only after a ready poll or none at all is left open.
        c.refused = true;
    }
}

void Exchange_Builder::Apply(Call& c) {
    switch (c.driver_op) {
    case DriverOp::Send: return Send(c, SendKind::Short);
    case DriverOp::Send_Timed: return Send(c, SendKind::Timed);
    case DriverOp::Send_Long: return Send(c, SendKind::Long);
    case DriverOp::Poll: return Poll(c);
    case DriverOp::Fetch: return Fetch(c);
    default: break;
    }
    // Sends, polls and fetches have returned above and judge their results themselves.
    if (c.result != 0) {
        c.refused = true;
        return;
    }
    if (c.driver_op == DriverOp::Release_Port) {
        End(ports_[c.port], Outcome::Released, &c);
    } else if (c.driver_op == DriverOp::Open || c.driver_op == DriverOp::Close) {
        End_All(Outcome::Released, &c);
    } else if (c.driver_op == DriverOp::Open_Port) {
        // The port concerned is the one the driver handed out, not c.port.
        End(ports_[c.opened_port], Outcome::Released, &c);
    }
}

}  // namespace trace
