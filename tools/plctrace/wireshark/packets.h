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
#include <ostream>
#include <string>
#include <vector>

#include "pcapng.h"
#include "record.h"
#include "trace/session.h"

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

// `lines` are the file's lines as read (number N at index N-1), for the
// text of damaged lines and notes and for the headers of each run.
Capture Capture_Of(const trace::Session& session, const std::vector<std::string>& lines,
                   const std::string& source_name);

void Write_Capture(const Capture& capture, Pcapng_Writer& writer);

// Reads a trace file's lines as the reader numbers them ('\r' before the
// '\n' dropped). False when it cannot be read.
bool Read_Lines(const std::string& path, std::vector<std::string>& lines);

// Lines of a growing trace, as they come, into packets on `writer`: the
// section header first, an interface for each new run. The exchanges'
// outcomes are not known while they run, so live packets carry the call.
class Live_Capture {
public:
    Live_Capture(Pcapng_Writer& writer, const std::string& source_name);
    // The section header, before any line (the tap's header goes into its
    // run's interface).
    void Start();
    // One whole line; `number` is its line number in its file.
    void Line(const std::string& text, int number);
    uint64_t Packets() const { return frames_; }

private:
    void Start_Run(const std::string& header_line, const trace::Session& parsed);
    Pcapng_Writer& writer_;
    std::string source_;
    bool have_run_ = false;
    uint32_t interface_ = 0;
    long long pid_ = -1;
    int run_ = 0;
    bool have_base_ = false;
    int64_t base_us_ = 0;
    int64_t last_us_ = 0;
    uint64_t frames_ = 0;
};

// Wall-clock text "2026-12-23 21:00:00.125" as local time, in microseconds
// since 1970; false when it is not that shape.
bool Wall_Clock_Us(const std::string& wall, int64_t& us);

}  // namespace plctrace_wireshark
