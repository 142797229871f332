/*
 * Ties trace lines to the host calls that Host_Outcomes reconstructs, and writes the matching
 * fields into a packet's record. Host_View_Of builds the view: the records, vectors parallel to
 * them, and two maps from a line number to a record's index. Add_Host_Fields looks a line up there
 * and passes its record on to Add_Host_Call. Since everything refers to records by index, their
 * order must not change once the view is built.
 */
#include "host_view.h"

#include <algorithm>

#include "common/result_codes.h"

namespace plctrace_wireshark {

namespace {

using trace::Call;
using trace::Host_Call;
using trace::Host_Outcome;
using trace::kNo_Result;
using trace::Sender;

// Where the packets say their host outcome comes from (the tests look for it).
const char kOutcome_Source[] = "library calls";

// Compares the first 8 characters, so Drv_Send_Timed and Drv_Send_Long match as well.
bool Is_Send(const Call& c) { return c.op.compare(0, 8, "Drv_Send") == 0; }

bool Delivers(const Call& c) { return c.op == "Drv_Fetch" && c.result == 0 && c.has_data && !c.null_buffer; }

// The entry whose meaning of the result the host read.
const char* Entry_Of(const Host_Outcome& o) {
    switch (o.call) {
    case Host_Call::Open: return "SetPLCTool";
    case Host_Call::Close: return "Close_Unite";
    case Host_Call::Get_Port: return "Get_Port";
    case Host_Call::Free_Port: return "Free_Port";
    case Host_Call::Exchange: {
        // The sending entry is named when nothing was sent or the send's known result is not 0;
        // otherwise the result is read as UNITI's. Sender::Long with send result 5 gives UNITOL,
        // with 0 it gives UNITI, and Unsent falls through to UNITO.
        bool sender_failed = o.sender == Sender::Unsent || (o.send_result != kNo_Result && o.send_result != 0);
        if (!sender_failed) return "UNITI";
        return o.sender == Sender::Long ? "UNITOL" : o.sender == Sender::Timed ? "UNITO_TIMEOUT" : "UNITO";
    }
    case Host_Call::Unknown: break;
    }
    return "";
}

}  // namespace

Host_View Host_View_Of(const trace::Session& session) {
    Host_View v;
    v.records = trace::Host_Outcomes(session);
    std::map<int64_t, const Call*> calls;
    for (const Call& c : session.calls) calls[c.line] = &c;
    const size_t n = v.records.size();
    std::vector<size_t> order;
    for (size_t i = 0; i < n; ++i) {
        if (v.records[i].call == Host_Call::Exchange && v.records[i].line_count > 0) order.push_back(i);
    }
    // Exchanges are numbered by their first line, not by their place in the records. The filter
    // above keeps out records without lines, for which lines[0] would mean nothing.
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return v.records[a].lines[0] < v.records[b].lines[0]; });
    v.exchange.assign(n, 0);
    for (size_t k = 0; k < order.size(); ++k) v.exchange[order[k]] = static_cast<int>(k + 1);
    v.request_line.assign(n, 0);
    v.answer_line.assign(n, 0);

    for (size_t i = 0; i < n; ++i) {
        const Host_Outcome& o = v.records[i];
        // Bounded so that the index stays within the kOutcome_Lines entries.
        size_t count = std::min<size_t>(o.line_count, trace::kOutcome_Lines);
        if (count == 0) continue;
        // Its lines as the reconstruction lists them (in order)...
        for (size_t k = 0; k < count; ++k) {
            int64_t line = o.lines[k];
            auto call = calls.find(line);
            Role role = Role::Member;
            if (call != calls.end() && Is_Send(*call->second)) {
                // The first send is the request and later ones are resends; 0 can stand for "none
                // yet" because line numbers start at 1.
                role = v.request_line[i] == 0 ? Role::Request : Role::Resend;
                if (role == Role::Request) v.request_line[i] = line;
            }
            if (call != calls.end() && Delivers(*call->second) && o.round_trip_ms >= 0) v.answer_line[i] = line;
            // emplace does not overwrite, so a line already claimed by an earlier record stays
            // with it.
            v.at.emplace(line, Host_View::At{i, role});
        }
        // ... and the calls on its port between them, such as the polls of a
        // wait it names by the first and the last.
        auto end = calls.upper_bound(o.lines[count - 1]);
        for (auto it = calls.lower_bound(o.lines[0]); it != end; ++it) {
            if (it->second->port == o.port) v.at.emplace(it->first, Host_View::At{i, Role::Member});
        }
        if (v.answer_line[i] != 0) v.at[v.answer_line[i]].role = Role::Answer;
        // A record without a send has no request to stand for it, so its last listed line takes
        // the lead.
        if (v.request_line[i] == 0) v.at[o.lines[count - 1]].role = Role::Lead;
        // Kept apart from `at`, so that a line can belong to one record and also be the late line
        // of another.
        if (o.late_line > 0) v.late_at[o.late_line] = i;
    }
    return v;
}

// Zero for the exchange or a frame means there is none, and the field is left out. A cut record
// gets no result fields, whatever its results hold.
void Add_Host_Call(Record& r, const Host_Outcome& o, int exchange, uint32_t request_frame, uint32_t answer_frame,
                   bool round_trip) {
    if (exchange > 0) r.Int32(Tag::Exchange, exchange);
    r.String(Tag::Host_Call, trace::Host_Call_Name(o.call));
    r.String(Tag::Outcome_Source, kOutcome_Source);
    if (!o.cut && o.result != kNo_Result) {
        r.Int32(Tag::Host_Outcome, o.result);
        r.String(Tag::Host_Outcome_Meaning, plclink_results::Meaning_Of(Entry_Of(o), o.result));
    }
    if (!o.cut && o.result_other != kNo_Result) r.Int32(Tag::Host_Outcome_Other, o.result_other);
    r.Flag(Tag::Cut, o.cut);
    if (round_trip && o.round_trip_ms >= 0) r.Nanoseconds(Tag::Round_Trip, o.round_trip_ms);
    r.Flag(Tag::Late_Discarded, o.late_discarded);
    if (request_frame != 0) r.Int32(Tag::Request_Frame, request_frame);
    if (answer_frame != 0) r.Int32(Tag::Answer_Frame, answer_frame);
}

void Add_Host_Fields(Record& r, const Host_View& view, int64_t line,
                     const std::function<uint32_t(int64_t)>& frame_of) {
    auto at = view.at.find(line);
    if (at != view.at.end()) {
        size_t i = at->second.record;
        // The round trip is passed on for the answer's line alone, so the exchange's other lines
        // do not repeat it.
        Add_Host_Call(r, view.records[i], view.exchange[i], frame_of(view.request_line[i]),
                      frame_of(view.answer_line[i]), at->second.role == Role::Answer);
        r.Flag(Tag::Resend, at->second.role == Role::Resend);
        r.Flag(Tag::Lead, at->second.role == Role::Request || at->second.role == Role::Lead);
    }
    auto late = view.late_at.find(line);
    if (late != view.late_at.end() && view.exchange[late->second] > 0) {
        r.Int32(Tag::Late_Of, view.exchange[late->second]);
    }
}

}  // namespace plctrace_wireshark
