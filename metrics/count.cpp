/*
 * Adds one finished call of the host to a Metrics_Table. Metrics_Count_Outcome is the way in: it
 * adds the resends, then branches on the kind of call, and a known call's result goes through
 * Count_Entry, which finds the table row by Row_Of. Open, Close, Get_Port and Free_Port also
 * update the open flag and the port mask, so outcomes must be added in the order they happened.
 * The state is all in the caller's table, and no lock is taken here.
 */
#include "metrics/count.h"

#include <math.h>

namespace {

// The model's entry as a row of the table; false for none.
bool Row_Of(trace::LibraryEntry entry, Metrics_Entry& row) {
    // `row` is written only where true is returned, so a caller must test the return before it
    // reads `row`.
    switch (entry) {
        case trace::LibraryEntry::UNITO:
            row = ENTRY_UNITO;
            return true;
        case trace::LibraryEntry::UNITOL:
            row = ENTRY_UNITOL;
            return true;
        case trace::LibraryEntry::UNITO_TIMEOUT:
            row = ENTRY_UNITO_TIMEOUT;
            return true;
        case trace::LibraryEntry::UNITObis:
            row = ENTRY_UNITOBIS;
            return true;
        case trace::LibraryEntry::Sender:
            row = ENTRY_SENDER;
            return true;
        case trace::LibraryEntry::UNITI:
            row = ENTRY_UNITI;
            return true;
        case trace::LibraryEntry::UNITI_2:
            row = ENTRY_UNITI_2;
            return true;
        case trace::LibraryEntry::UNITI_TIMEOUT:
            row = ENTRY_UNITI_TIMEOUT;
            return true;
        case trace::LibraryEntry::Receive:
            row = ENTRY_RECEIVE;
            return true;
        case trace::LibraryEntry::Get_Port:
            row = ENTRY_GET_PORT;
            return true;
        case trace::LibraryEntry::Free_Port:
            row = ENTRY_FREE_PORT;
            return true;
        case trace::LibraryEntry::Open:
            row = ENTRY_OPEN;
            return true;
        case trace::LibraryEntry::Close:
            row = ENTRY_CLOSE;
            return true;
        case trace::LibraryEntry::None:
        case trace::LibraryEntry::Unknown:
            break;
    }
    return false;
}

void Count_Entry(Metrics_Table& table, trace::LibraryEntry entry, int16_t result) {
    Metrics_Entry row;
    // The order matters: Row_Of sets `row` before it is used. A call without a result, or an entry
    // without a row, adds nothing.
    if (result != trace::kNo_Result && Row_Of(entry, row)) {
        Metrics_Count(table, row, result);
    }
}

// Port 1 is bit 0 and port 16 is bit 15 (0x8000). A port outside 1 to 16 gives 0, which leaves the
// mask as it was both when set and when cleared.
uint32_t Port_Bit(int port) { return port >= 1 && port <= 16 ? 1u << (port - 1) : 0u; }

// A sender's result stands even when the trace ends before its receive; a
// cut receive has none.
void Exchange(Metrics_Table& table, const trace::HostOutcome& o) {
    Count_Entry(table, o.entry, o.send_result);
    if (!o.received || o.cut) {
        return;
    }
    Count_Entry(table, o.receive_entry, o.receive_result);
    Metrics_Port& port = Metrics_Port_Of(table, o.port);
    if (trace::Timed_Out(o)) {
        ++port.timeouts;
    }
    if (o.earlier_answer) {
        ++port.earlier_answers;
    }
    // A negative time means none was measured. Milliseconds become whole microseconds, rounded to
    // the nearest: 12.3456 ms is counted as 12346.
    if (o.round_trip_ms >= 0) {
        Metrics_Round_Trip(table, static_cast<uint64_t>(llround(o.round_trip_ms * 1000.0)));
    }
}

}  // namespace

bool Metrics_Row_Of(trace::LibraryEntry entry, Metrics_Entry& row) { return Row_Of(entry, row); }

void Metrics_Count_Outcome(Metrics_Table& table, const trace::HostOutcome& o) {
    table.resends += o.resends_attempted;
    table.resends_refused += o.resends_refused;
    switch (o.call) {
        case trace::HostCall::Exchange:
            Exchange(table, o);
            break;
        case trace::HostCall::Open:
            Count_Entry(table, o.entry, o.result);
            // Only an open that succeeded starts again with no ports in use; a failed one leaves
            // the link's state alone.
            if (o.result == 0) {
                table.link_open = true;
                table.ports_in_use = 0;
            }
            break;
        case trace::HostCall::Close:
            Count_Entry(table, o.entry, o.result);
            // Unlike the open, this does not depend on the result: after a close call the link
            // counts as closed.
            table.link_open = false;
            table.ports_in_use = 0;
            break;
        case trace::HostCall::Get_Port:
            Count_Entry(table, o.entry, o.result);
            if (o.result == 0) {
                table.ports_in_use |= Port_Bit(o.port);
            }
            break;
        case trace::HostCall::Free_Port:
            Count_Entry(table, o.entry, o.result);
            if (o.result == 0) {
                table.ports_in_use &= ~Port_Bit(o.port);
            }
            break;
        case trace::HostCall::Unknown:
            ++table.unknown_calls;
            break;
    }
    // Both kinds of a late answer: after the exchange, and the first send's after the resend.
    if (o.late_discarded || o.resend_discarded) {
        // An outcome with both flags set still adds one.
        ++Metrics_Port_Of(table, o.port).late_answers;
    }
}
