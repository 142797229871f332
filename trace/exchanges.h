// The step from calls to exchanges (the rules are in session.h): the reader
// hands it every call line in file order.
#pragma once

#include <map>

#include "trace/session.h"

namespace trace {

class Exchange_Builder {
public:
    explicit Exchange_Builder(Session& session) : session_(session) {}

    // Takes the call into the exchanges of its port; marks it refused when
    // it counts as a refusal.
    void Apply(Call& c);

    // A new simulator load or tap process: what is open is cut.
    void Cut_All();

private:
    struct Port_State {
        int open = -1;  // index of the unanswered exchange, or -1
        bool attempt_polled = false;
        bool attempt_ready = false;
    };

    void End_Attempt(Exchange& e, Port_State& p);
    void End(Port_State& p, Outcome outcome, const Call* by);
    void End_All(Outcome outcome, const Call* by);
    void Send(Call& c, SendKind kind);
    void Poll(const Call& c);
    void Fetch(Call& c);

    Session& session_;
    std::map<int, Port_State> ports_;
};

}  // namespace trace
