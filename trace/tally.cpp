/*
 * Takes a trace in two streams: Add_Call counts what crossed the driver, Add_Outcome what the host
 * got. Both add to the overall figures first and then, where the item belongs to a port, to that
 * port's, found through Port_Figures. The two streams write different fields of HostFigures, so
 * neither needs the other to come first. Two lookup tables hold raw pointers into the maps, one to
 * a port's figures and one to a request's count, so entries of `ports_` and of the `requests` maps
 * must not be erased while a Tally is counting.
 */
#include "trace/tally.h"

#include <algorithm>

#include "trace/grammar.h"

namespace trace {

uint64_t HostFigures::Count(ResultFrom from, int result) const {
    auto it = results.find({from, result});
    return it == results.end() ? 0 : it->second;
}

// Leaves the Unreceived entries out: Count_Outcome files those under result 0, so Count(0) would
// otherwise take a request nobody received for a success.
uint64_t HostFigures::Count(int result) const {
    return Count(ResultFrom::Sender, result) + Count(ResultFrom::Receive, result);
}

// The order of the tests is the rule: the first that fits wins, so a record lands in one column
// even when several would suit it. An earlier request's answer with result 0 is Earlier, not
// Answered, and a cut record is Cut whatever its call was.
OutcomeColumn Column_Of(const HostOutcome& o) {
    if (o.cut) {
        return OutcomeColumn::Cut;
    }
    switch (o.call) {
        case HostCall::Unknown:
            return OutcomeColumn::Unknown;
        case HostCall::Exchange:
            break;
        case HostCall::Get_Port:
            return o.result == 3 ? OutcomeColumn::Refused : OutcomeColumn::None;
        case HostCall::Free_Port:
            return o.result == 1 ? OutcomeColumn::Refused : OutcomeColumn::None;
        case HostCall::Open:
            return o.result == -1 ? OutcomeColumn::Refused : OutcomeColumn::None;
        case HostCall::Close:
            return OutcomeColumn::None;
    }
    // A failed send settles the column before the receive is looked at: 105 gives Refused, 102
    // gives Other.
    if (o.sender != Sender::None && o.send_result != kNo_Result && o.send_result != 0) {
        return o.send_result == 105 || o.send_result == 6 ? OutcomeColumn::Refused : OutcomeColumn::Other;
    }
    if (!o.received) {
        return OutcomeColumn::Other;  // sent, never received
    }
    if (o.earlier_answer) {
        return OutcomeColumn::Earlier;
    }
    switch (o.receive_result) {
        case 103:
        case 101:
            return OutcomeColumn::Timeout;
        case 6:
            return OutcomeColumn::Refused;
        case 0:
            return OutcomeColumn::Answered;
        case 146:
            return OutcomeColumn::Answer_FF;
        default:
            return OutcomeColumn::Other;
    }
}

const char* Column_Name(OutcomeColumn column) {
    switch (column) {
        case OutcomeColumn::None:
            return "";
        case OutcomeColumn::Timeout:
            return "timeout";
        case OutcomeColumn::Earlier:
            return "earlier";
        case OutcomeColumn::Refused:
            return "refused";
        case OutcomeColumn::Answered:
            return "ok";
        case OutcomeColumn::Answer_FF:
            return "ff";
        case OutcomeColumn::Other:
            return "other";
        case OutcomeColumn::Unknown:
            return "unknown";
        case OutcomeColumn::Cut:
            return "cut";
        case OutcomeColumn::Count:
            break;
    }
    return "";
}

void Tally::Count_Call(HostFigures& f, const Call& c) {
    ++f.call_lines;
    // A repeat of 0 or less still stands for one call. The sum below stops at UINT64_MAX instead
    // of wrapping to a small number.
    long long n = std::max<long long>(c.repeat, 1);
    f.calls_made =
        static_cast<uint64_t>(n) > UINT64_MAX - f.calls_made ? UINT64_MAX : f.calls_made + static_cast<uint64_t>(n);
    if (Trace_Is_Send(c.driver_op) && c.has_data) {
        // The largest request takes in refused sends too; `sends` below needs result 0.
        f.largest_request = std::max<int64_t>(f.largest_request, c.count);
        if (c.result == 0) {
            ++f.sends[c.driver_op];
        }
    }
    if (c.driver_op == DriverOp::Fetch && c.result == 0 && c.has_data) {
        f.largest_answer = std::max<int64_t>(f.largest_answer, c.count);
    }
}

void Tally::Add_Call(const Call& c) {
    DriverOp op = c.driver_op;
    // For Open_Port the number comes from the call's outcome, so a failed one has no port to count
    // on and shows in the overall figures alone, as Open and Close do.
    int port = op == DriverOp::Open_Port ? c.opened_port : c.port;
    bool on_port = op == DriverOp::Open_Port ? c.result == 0 && c.opened_port != -1
                                             : op != DriverOp::Open && op != DriverOp::Close;
    Count_Call(overall_, c);
    if (on_port) {
        Count_Call(Port_Figures(port), c);
    }
}

HostFigures& Tally::Port_Figures(int port) {
    if (port < 0 || port >= kSlot_Ports) {
        return ports_[port];
    }
    size_t i = static_cast<size_t>(port);
    if (i >= port_slots_.size()) {
        port_slots_.resize(i + 1, nullptr);
    }
    // A std::map never moves its nodes when others are inserted, so the pointer stays good as
    // ports are added. Growing the slots copies the pointers, not the figures.
    if (port_slots_[i] == nullptr) {
        port_slots_[i] = &ports_[port];
    }
    return *port_slots_[i];
}

size_t Tally::Request_Home(int64_t id, uint64_t key) const {
    uint64_t h = (static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull) ^ (key * 0xC2B2AE3D27D4EB4Full);
    // The mask works as a modulo only while the number of slots is a power of two: it starts at
    // 1024 and doubles.
    return static_cast<size_t>(h >> 40) & (request_slots_.size() - 1);
}

void Tally::Count_Request(HostFigures& f, int64_t id, const OutcomeBytes& bytes) {
    if (request_slots_.empty()) {
        request_slots_.resize(1024);
    }
    size_t n = bytes.request != nullptr ? std::min(options_.prefix_bytes, bytes.request_size) : 0;
    // The length sits in the lowest byte and the bytes above it, so prefixes of different length
    // never share a key: 36 01 gives 0x013602. Seven bytes and the length fill the 64 bits, hence
    // the limit of 7.
    uint64_t key = n;
    size_t mask = request_slots_.size() - 1, at = 0;
    bool cached = n <= 7;
    if (cached) {
        for (size_t i = 0; i < n; ++i) {
            key |= uint64_t{bytes.request[i]} << (8 * (i + 1));
        }
        // Linear probing: ends at the match or at a free slot, whose index in `at` serves for the
        // insertion further down. At most half the slots are ever used, so a free one always turns
        // up.
        for (at = Request_Home(id, key); request_slots_[at].count != nullptr; at = (at + 1) & mask) {
            if (request_slots_[at].id == id && request_slots_[at].key == key) {
                ++*request_slots_[at].count;
                return;
            }
        }
    }
    head_.assign(bytes.request, bytes.request + n);
    auto it = f.requests.find(head_);
    if (it != f.requests.end()) {
        ++it->second;
    } else if (f.requests.size() < options_.distinct_limit) {
        it = f.requests.emplace(head_, 1).first;
    } else {
        ++f.requests_beyond;
        return;
    }
    if (!cached || request_slots_used_ >= request_slots_.size() / 2) {
        return;
    }
    request_slots_[at] = RequestSlot{id, key, &it->second};
    ++request_slots_used_;
    // The 512th entry of 1024 slots doubles them to 2048. At the largest size no more are added
    // once half are used, and further prefixes are counted through the map.
    if (request_slots_used_ >= request_slots_.size() / 2 && request_slots_.size() < kMost_Request_Slots) {
        // Twice the room, each slot placed again.
        std::vector<RequestSlot> old(request_slots_.size() * 2);
        old.swap(request_slots_);
        request_slots_used_ = 0;
        mask = request_slots_.size() - 1;
        for (const RequestSlot& r : old) {
            if (r.count == nullptr) {
                continue;
            }
            size_t i = Request_Home(r.id, r.key);
            while (request_slots_[i].count != nullptr) {
                i = (i + 1) & mask;
            }
            request_slots_[i] = r;
            ++request_slots_used_;
        }
    }
}

void Tally::Count_Outcome(HostFigures& f, int64_t id, const HostOutcome& o, const OutcomeBytes& bytes) {
    if (!o.driver_known && (o.call == HostCall::Exchange || o.call == HostCall::Unknown)) {
        ++f.inferred;
    }
    // Columns, refusals and resends are counted ahead of the return for cut records, so the
    // columns can add up to more than `exchanges`.
    ++f.columns[static_cast<size_t>(Column_Of(o))];
    // The refusals the host's calls met, as the model tells them.
    if (o.refused_op != DriverOp::Count) {
        ++f.refusals[{o.refused_op, o.refused_result}];
    }
    // The resend was tried, and counted, whether or not the trace goes on.
    f.resends_attempted += o.resends_attempted;
    f.resends_refused += o.resends_refused;
    if (o.cut) {
        ++f.cut;
        return;
    }
    switch (o.call) {
        case HostCall::Unknown:
            ++f.unknown;
            f.unknown_calls += o.driver_calls;
            return;
        case HostCall::Exchange:
            break;
        default:
            ++f.link[{o.call, o.result}];
            return;
    }
    ++f.exchanges;
    bool sender_failed = o.sender != Sender::None && o.send_result != kNo_Result && o.send_result != 0;
    ResultFrom from = sender_failed ? ResultFrom::Sender : o.received ? ResultFrom::Receive : ResultFrom::Unreceived;
    // An exchange without a receive has no result of its own, so it is filed under 0 and told
    // apart by `from`.
    ++f.results[{from, from == ResultFrom::Unreceived ? 0 : o.result}];
    // (A sender stopped at the check may always have been one too long: 1.)
    if (o.result_other != kNo_Result && o.result_other != 1) {
        ++f.uncertain;
    }
    if (o.resent) {
        ++f.resent;
    }
    if (o.earlier_answer) {
        ++f.earlier_answers;
    }
    if (Host_Got_FF(o)) {
        ++f.answers_ff;
    }
    if (o.late_discarded) {
        ++f.late_discarded;
    }
    if (o.resend_discarded) {
        ++f.resend_discarded;
    }
    // A round trip of 0 ms is a sample and a negative one is not, while a wait must be above 0.
    if (o.round_trip_ms >= 0) {
        f.round_trip.Add(o.round_trip_ms);
    }
    if (o.wait_ms > 0) {
        f.waits.Add(o.wait_ms);
    }
    if (o.send_ms >= 0) {
        Count_Request(f, id, bytes);
    }
}

void Tally::Add_Outcome(const HostOutcome& o, const OutcomeBytes& bytes) {
    // The overall id is below every int, so no port number can share its request slots.
    Count_Outcome(overall_, kOverall_Id, o, bytes);
    // (-1 is the link's own calls', and a port a trace may name too.)
    bool on_port = o.port != -1 || o.call == HostCall::Exchange || o.call == HostCall::Free_Port;
    if (!on_port) {
        return;
    }
    HostFigures& f = Port_Figures(o.port);
    auto exact = [&f] {
        return (f.round_trip.Exact() ? f.round_trip.Count() : 0) + (f.waits.Exact() ? f.waits.Count() : 0);
    };
    uint64_t before = exact();
    Count_Outcome(f, o.port, o, bytes);
    uint64_t after = exact();
    // `after` is below `before` when a sketch went to bins during the count; the unsigned sum
    // still comes out right, as `before` is part of the total: 10000 + 0 - 4096 = 5904.
    exact_held_ = static_cast<size_t>(exact_held_ + after - before);
    if (exact_held_ > kExact_Budget) {
        // This port's values leave the total as its sketches go to bins, which brings it back
        // within the budget. The overall sketches are not part of it.
        exact_held_ -= static_cast<size_t>(after);
        f.round_trip.To_Bins();
        f.waits.To_Bins();
    }
}

}  // namespace trace
