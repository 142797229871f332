// What plctrace knows of each trace line, as packets for Wireshark: one per
// line (a collapsed poll run is one), each run of the trace (a tap process,
// a simulator load) an interface of its own.
//
// The parts every capture shares: a call's record, a note's or a damaged
// line's, the interface of a run. Pcap_Stream (capture.h) makes a whole
// trace's capture from them; Live_Capture turns lines as they arrive into
// packets, with what is known of them by then.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pcapng.h"
#include "record.h"
#include "trace/read.h"
#include "trace/session.h"

namespace plctrace_wireshark {

// The dissector every packet names in its exported-PDU tag.
extern const char kDissector[];

struct Interface_Info {
    std::string name, description, comment;
};

// A tap run's interface from its header (`text` the line as written).
Interface_Info Tap_Interface(const trace::TapHeader& h, const std::string& text, int run);
// A simulator run's: `driver_name` from its Drv_Open, `note` its load note.
Interface_Info Simulator_Interface(const std::string& driver_name, const std::string& note, int run);

// A driver call's fields into `r` (emptied first); `line` its number in its file.
void Call_Record(Record& r, const trace::Call& c, int run, int line);
// What its result means, and whether it is the refusal the host's call met
// (as the outcome builder tells it).
void Add_Meaning(Record& r, DriverOp op, int result, bool null_buffer, bool refused);
Record Text_Record(Kind kind, const std::string& text, int line, int run, const std::string& why);

// Outbound: a send the driver took; inbound: a fetch that delivered.
Direction Direction_Of(const trace::Call& c);

int64_t Us(double ms);
// a + b, held at the ends of int64 (a damaged trace's times can be anything).
int64_t Add_Us(int64_t a, int64_t b);

// The addresses the dissector gives the host and the PLC behind a port, for
// Wireshark's Conversations and Endpoints: named in the capture once each.
class Address_Names {
public:
    // Before the first packet of a call on `port` (-1: none).
    void Name(Pcapng_Writer& writer, int port);

private:
    bool host_ = false;
    std::vector<bool> ports_ = std::vector<bool>(65536, false);
};

// Lines of a growing trace, as they come, into packets on `writer`: the
// section header first, an interface for each new process. The exchanges'
// outcomes are not known while they run, so live packets carry the call.
class Live_Capture {
public:
    Live_Capture(Pcapng_Writer& writer, const std::string& source_name);
    // The section header, before any line.
    void Start();
    // The header line of the tap's file `writer` of the set, when the lines
    // come from its end on: each file's process is known before its calls.
    void File_Header(const std::string& text, unsigned writer);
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
        std::string header;  // the process's header, for its interface
        trace::TapHeader parsed;
        bool have_header = false;
        // Lines before the first call have no time yet: held until it comes.
        std::vector<Record> held;
    };
    void Start_Run(Writer_State& w);
    void Write(Writer_State& w, const Record& r, int64_t time_us, Direction direction);
    Pcapng_Writer& writer_;
    std::string source_;
    std::map<unsigned, Writer_State> writers_;
    Address_Names names_;
    uint32_t interfaces_ = 0;
    uint64_t frames_ = 0;
};

}  // namespace plctrace_wireshark
