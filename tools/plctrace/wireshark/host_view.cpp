#include "host_view.h"

#include "common/result_codes.h"

namespace plctrace_wireshark {

namespace {

using trace::HostCall;
using trace::HostOutcome;
using trace::kNo_Result;
using trace::Sender;

// Where the packets say their host outcome comes from (the tests look for it).
const char kOutcome_Source[] = "library calls";

// The entry whose meaning of the result the host read.
const char* Entry_Of(const HostOutcome& o) {
    switch (o.call) {
        case HostCall::Open:
            return "SetPLCTool";
        case HostCall::Close:
            return "Close_Unite";
        case HostCall::Get_Port:
            return "Get_Port";
        case HostCall::Free_Port:
            return "Free_Port";
        case HostCall::Exchange: {
            bool sender_failed = o.sender == Sender::Unsent || (o.send_result != kNo_Result && o.send_result != 0);
            if (!sender_failed) {
                return "UNITI";
            }
            return o.sender == Sender::Long ? "UNITOL" : o.sender == Sender::Timed ? "UNITO_TIMEOUT" : "UNITO";
        }
        case HostCall::Unknown:
            break;
    }
    return "";
}

}  // namespace

const char* Host_Meaning(const HostOutcome& o) { return plclink_results::Meaning_Of(Entry_Of(o), o.result); }

void Add_Host_Call(Record& r, const HostOutcome& o, int exchange, const Host_Frames& frames, Role role, bool lead,
                   const char* meaning) {
    if (exchange > 0) {
        r.Int32(Tag::Exchange, exchange);
    }
    r.String(Tag::Host_Call, trace::Host_Call_Name(o.call));
    r.String(Tag::Outcome_Source, kOutcome_Source);
    // A cut call's result is open: no result, no round trip, counted as cut short.
    if (!o.cut && o.result != kNo_Result) {
        r.Int32(Tag::Host_Outcome, o.result);
        r.String(Tag::Host_Outcome_Meaning, meaning != nullptr ? meaning : Host_Meaning(o));
    }
    if (!o.cut && o.result_other != kNo_Result) {
        r.Int32(Tag::Host_Outcome_Other, o.result_other);
    }
    r.Flag(Tag::Cut, o.cut);
    bool answer = role == Role::Answer && !o.cut;
    if (answer && o.round_trip_ms >= 0) {
        r.Nanoseconds(Tag::Round_Trip, o.round_trip_ms);
    }
    r.Flag(Tag::Host_Got, answer);
    r.Flag(Tag::Late_Discarded, o.late_discarded);
    if (frames.request != 0) {
        r.Int32(Tag::Request_Frame, frames.request);
    }
    if (frames.answer != 0 && !o.cut) {
        r.Int32(Tag::Answer_Frame, frames.answer);
    }
    r.String(Tag::Entry, trace::Library_Entry_Name(o.entry));
    if (o.receive_entry != trace::LibraryEntry::None) {
        r.String(Tag::Receive_Entry, trace::Library_Entry_Name(o.receive_entry));
    }
    // The wrong answer on the operator's screen: linked both ways.
    r.Flag(Tag::Earlier_Answer, o.earlier_answer);
    if (frames.earlier_request != 0) {
        r.Int32(Tag::Earlier_Request_Frame, frames.earlier_request);
    }
    r.Flag(Tag::Answered_Later, o.answered_later);
    if (frames.answered_in != 0) {
        r.Int32(Tag::Answered_In_Frame, frames.answered_in);
    }
    r.Flag(Tag::Resend, role == Role::Resend);
    r.Flag(Tag::Lead, lead);
    if (!lead) {
        return;
    }
    bool exchange_call = o.call == HostCall::Exchange && !o.cut;
    r.Flag(Tag::Exchange_Counted, exchange_call);
    // The library counts a resend when it tries one (UNITObis(-1)); the
    // driver may refuse it (101), or take it.
    r.Flag(Tag::Resend_Attempted, o.resends_attempted > 0);
    r.Flag(Tag::Resend_Refused, o.resends_refused > 0);
    r.Flag(Tag::Timed_Out, trace::Timed_Out(o));
}

}  // namespace plctrace_wireshark
