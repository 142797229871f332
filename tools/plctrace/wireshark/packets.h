// What plctrace knows of each trace line, as packets for Wireshark: one per
// line (a collapsed poll run is one), each run of the trace (a tap process,
// a simulator load) an interface of its own.
//
// Capture_Of works on a whole trace read by the reader, so every packet of
// an exchange carries its outcome and both its frames; Live_Capture turns
// lines as they arrive into packets, with what is known of them by then.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "pcapng.h"
#include "record.h"
#include "trace/session.h"
#include "trace/trace_set.h"

namespace plctrace_wireshark {

// The dissector every packet names in its exported-PDU tag.
extern const char kDissector[];

struct Interface_Info {
    std::string name, description, comment;
};

struct Packet {
    uint32_t interface_id = 0;
    int64_t time_us = 0;
    Direction direction = Direction::Unknown;
    std::vector<uint8_t> payload;  // a Record
};

struct Capture {
    std::string comment;           // the section's: the trace's first header
    std::vector<Interface_Info> interfaces;
    std::vector<Packet> packets;   // in the order of the trace's lines
};

// `lines` are the lines the session was read from (number N at index N-1),
// for the text of damaged lines and notes and for the headers of each run;
// `set`, when not null, the tap's files they were joined from, so that each
// packet names its file and its line there.
Capture Capture_Of(const trace::Session& session, const std::vector<std::string>& lines,
                   const std::string& source_name, const trace::TraceSetText* set = nullptr);

void Write_Capture(const Capture& capture, Pcapng_Writer& writer);

// The lines of a text as the reader numbers them ('\r' before the '\n' dropped).
std::vector<std::string> Lines_Of(const std::string& text);

// Lines of a growing trace, as they come, into packets on `writer`: the
// section header first, an interface for each new run. The exchanges'
// outcomes are not known while they run, so live packets carry the call.
class Live_Capture {
public:
    Live_Capture(Pcapng_Writer& writer, const std::string& source_name);
    // The section header, before any line (the tap's header goes into its
    // run's interface).
    void Start();
    // One whole line of the tap's file `writer` of the set (1 for a
    // simulator's trace); `number` is its line number in that file (0 unknown).
    void Line(const std::string& text, int number, unsigned writer = 1);
    uint64_t Packets() const { return frames_; }

private:
    // Each of the set's files has its own process, interface and clock.
    struct Writer_State {
        bool have_run = false;
        uint32_t interface = 0;
        long long pid = -1;
        bool have_base = false;
        int64_t base_us = 0;
        int64_t last_us = 0;
    };
    void Start_Run(Writer_State& w, const std::string& header_line, const trace::Session& parsed);
    Pcapng_Writer& writer_;
    std::string source_;
    std::map<unsigned, Writer_State> writers_;
    uint32_t interfaces_ = 0;
    uint64_t frames_ = 0;
};

// Wall-clock text "2026-12-23 21:00:00.125" as local time, in microseconds
// since 1970; false when it is not that shape.
bool Wall_Clock_Us(const std::string& wall, int64_t& us);

}  // namespace plctrace_wireshark
