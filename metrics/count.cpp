#include "metrics/count.h"

namespace {

const int16_t kResendRefused = 101;
const int16_t kNoAnswer = 103;

Metrics_Entry Sender_Entry(trace::Sender sender) {
    switch (sender) {
    case trace::Sender::Long: return ENTRY_UNITOL;
    case trace::Sender::Timed: return ENTRY_UNITO_TIMEOUT;
    case trace::Sender::Unsent: return ENTRY_SENDER;
    default: return ENTRY_UNITO;
    }
}

// UNITI_2 shows by its second fetch; UNITI and UNITI_TIMEOUT make the same
// driver calls, and the wait's length is the host's own choice.
Metrics_Entry Receive_Entry(const trace::Host_Outcome& o) { return o.second_fetch ? ENTRY_UNITI_2 : ENTRY_UNITI; }

uint32_t Port_Bit(int port) { return port >= 1 && port <= 16 ? 1u << (port - 1) : 0u; }

void Exchange(Metrics_Table& table, const trace::Host_Outcome& o) {
    if (o.sender != trace::Sender::None && o.send_result != trace::kNo_Result) {
        Metrics_Count(table, Sender_Entry(o.sender), o.send_result);
    }
    if (!o.received || o.receive_result == trace::kNo_Result) {
        return;
    }
    Metrics_Count(table, Receive_Entry(o), o.receive_result);
    Metrics_Port& port = Metrics_Port_Of(table, o.port);
    if (o.receive_result == kNoAnswer || o.receive_result == kResendRefused) {
        ++port.timeouts;
    }
    if (o.resent || o.receive_result == kResendRefused) {
        ++table.resends;
    }
    if (o.receive_result == kResendRefused) {
        ++table.resends_refused;
    }
    if (o.round_trip_ms >= 0) {
        Metrics_Round_Trip(table, static_cast<uint64_t>(o.round_trip_ms * 1000.0 + 0.5));
    }
}

}  // namespace

void Metrics_Count_Outcome(Metrics_Table& table, const trace::Host_Outcome& o) {
    switch (o.call) {
    case trace::Host_Call::Exchange:
        Exchange(table, o);
        break;
    case trace::Host_Call::Open:
        Metrics_Count(table, ENTRY_SETPLCTOOL, o.result);
        if (o.result == 0) {
            table.link_open = true;
            table.ports_in_use = 0;
        }
        break;
    case trace::Host_Call::Close:
        Metrics_Count(table, ENTRY_CLOSE_UNITE, o.result);
        table.link_open = false;
        table.ports_in_use = 0;
        break;
    case trace::Host_Call::Get_Port:
        Metrics_Count(table, ENTRY_GET_PORT, o.result);
        if (o.result == 0) {
            table.ports_in_use |= Port_Bit(o.port);
        }
        break;
    case trace::Host_Call::Free_Port:
        Metrics_Count(table, ENTRY_FREE_PORT, o.result);
        if (o.result == 0) {
            table.ports_in_use &= ~Port_Bit(o.port);
        }
        break;
    case trace::Host_Call::Unknown:
        ++table.unknown_calls;
        break;
    }
    // Both kinds of a late answer: after the exchange, and the first send's after the resend.
    if (o.late_discarded || o.resend_discarded) {
        ++Metrics_Port_Of(table, o.port).late_answers;
    }
}
