// The host's record of its calls against the results rebuilt from the
// trace of the same run, call by call: the first call where they part is
// named, with the trace lines it was rebuilt from.
#pragma once

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host_session.h"
#include "trace/outcome.h"

namespace host_versus_trace {

using host_session::Logged;
using trace::HostCall;
using trace::HostOutcome;
using trace::kNo_Result;
using trace::kOutcome_Lines;
using trace::Sender;

// What the trace says of one call, in the host's terms.
struct Rebuilt_Call {
    char kind = 0;  // as Logged, and U for calls that fit no library call
    int16_t result = kNo_Result;
    int16_t other = kNo_Result;
    const HostOutcome* from = nullptr;
};

struct Rebuilt {
    std::map<int, std::vector<Rebuilt_Call>> ports;
    std::vector<Rebuilt_Call> link;
};

// The records in the order of their first lines: the host's order of its
// calls on a port (a record held for its late answer is settled after the
// port's later ones).
inline std::vector<const HostOutcome*> By_First_Line(const std::vector<HostOutcome>& outcomes) {
    std::vector<const HostOutcome*> all;
    for (const HostOutcome& o : outcomes) {
        all.push_back(&o);
    }
    std::stable_sort(all.begin(), all.end(), [](const HostOutcome* a, const HostOutcome* b) {
        return (a->line_count > 0 ? a->lines[0] : 0) < (b->line_count > 0 ? b->lines[0] : 0);
    });
    return all;
}

inline Rebuilt Flatten(const std::vector<HostOutcome>& outcomes) {
    Rebuilt out;
    for (const HostOutcome* record : By_First_Line(outcomes)) {
        const HostOutcome& o = *record;
        std::vector<Rebuilt_Call>& to = o.port >= 0 ? out.ports[o.port] : out.link;
        switch (o.call) {
            case HostCall::Exchange:
                if (o.sender != Sender::None) {
                    to.push_back({'S', o.send_result, o.send_other, &o});
                }
                if (o.received) {
                    to.push_back({'R', o.receive_result, o.receive_other, &o});
                }
                break;
            case HostCall::Open:
                to.push_back({'O', o.result, o.result_other, &o});
                break;
            case HostCall::Close:
                to.push_back({'C', o.result, o.result_other, &o});
                break;
            case HostCall::Get_Port:
                to.push_back({'G', o.result, o.result_other, &o});
                break;
            case HostCall::Free_Port:
                to.push_back({'F', o.result, o.result_other, &o});
                break;
            case HostCall::Unknown:
                to.push_back({'U', kNo_Result, kNo_Result, &o});
                break;
        }
    }
    return out;
}

inline std::string Lines_Of(const HostOutcome* o, const std::vector<std::string>& lines) {
    if (o == nullptr) {
        return "";
    }
    std::ostringstream text;
    text << "  rebuilt from lines:";
    for (uint32_t i = 0; i < o->line_count && i < kOutcome_Lines; ++i) {
        int64_t n = o->lines[i];
        text << "\n    " << n << ": " << (n >= 1 && n <= static_cast<int64_t>(lines.size()) ? lines[n - 1] : "?");
    }
    if (o->cut) {
        text << "\n    (cut)";
    }
    return text.str();
}

// The first call where the two disagree, named; empty when none does.
inline std::string Compare(const std::vector<Logged>& host, const std::vector<Rebuilt_Call>& trace,
                           const std::string& where, const std::vector<std::string>& lines) {
    size_t n = std::max(host.size(), trace.size());
    for (size_t i = 0; i < n; ++i) {
        std::ostringstream why;
        why << where << ", call " << i + 1 << ": ";
        if (i >= host.size()) {
            why << "the trace shows a call more (kind " << trace[i].kind << ", result " << trace[i].result << ")";
            return why.str() + "\n" + Lines_Of(trace[i].from, lines);
        }
        const Logged& h = host[i];
        why << "thread " << h.thread << "'s call " << h.seq << ", " << h.entry << " gave " << h.result;
        if (i >= trace.size()) {
            return why.str() + "; the trace shows no such call";
        }
        const Rebuilt_Call& t = trace[i];
        if (t.kind != h.kind) {
            why << "; the trace shows a call of kind " << t.kind << " (" << t.result << ")";
            return why.str() + "\n" + Lines_Of(t.from, lines);
        }
        if (h.result != t.result && (t.other == kNo_Result || h.result != t.other)) {
            why << "; rebuilt from the trace: "
                << (t.result == kNo_Result ? std::string("none") : std::to_string(t.result));
            if (t.other != kNo_Result) {
                why << " or " << t.other;
            }
            return why.str() + "\n" + Lines_Of(t.from, lines);
        }
    }
    return "";
}

inline std::vector<std::string> Split_Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// Empty when the host and the trace agree on every call.
inline std::string Mismatch(const host_session::Log& log, const std::vector<HostOutcome>& outcomes,
                            const std::string& trace_text) {
    Rebuilt rebuilt = Flatten(outcomes);
    std::vector<std::string> lines = Split_Lines(trace_text);
    std::string mismatch = Compare(log.link, rebuilt.link, "the link", lines);
    for (const auto& port : log.ports) {
        if (!mismatch.empty()) {
            break;
        }
        mismatch = Compare(port.second, rebuilt.ports[port.first], "port " + std::to_string(port.first), lines);
    }
    for (const auto& port : rebuilt.ports) {
        if (mismatch.empty() && log.ports.count(port.first) == 0 && !port.second.empty()) {
            mismatch = "port " + std::to_string(port.first) + ": the trace shows calls the host never made\n" +
                       Lines_Of(port.second[0].from, lines);
        }
    }
    return mismatch;
}

}  // namespace host_versus_trace
