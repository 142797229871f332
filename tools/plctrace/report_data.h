// What the report's page draws, gathered as the trace streams by: the
// records of what the host got, each at its place on the trace's time axis,
// with the trace lines of the first ones of each kind; the damaged lines;
// every process header. Bounded: past the limits the answered exchanges are
// a uniform sample (each kept one standing for several), so the page's size
// grows with the trace up to its bound and stays there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "trace/clock.h"
#include "trace/outcome.h"
#include "trace/session.h"
#include "trace/spread.h"
#include "trace/tally.h"

namespace plctrace {

struct Report_Limits {
    size_t answered = 50000;  // answered exchanges kept one by one; past it a sample of this many
    size_t others = 50000;    // every other record; past it a sample too
    size_t details = 3000;    // records whose trace lines and bytes the page holds
    size_t damaged = 2000;    // damaged lines listed with their text
    size_t prefixes = 4096;   // distinct requests by name; the rest as one
    size_t line_text = 240;   // characters of a trace line kept
};

// The page's words that are not the collector's: its head and the summary.
struct Report_Text {
    std::string file;
    std::vector<std::pair<std::string, std::string>> head;  // label, value
    std::string summary;
    const trace::Tally* tally = nullptr;  // the exact figures of the whole range, the page's first counts
};

class Report_Collector {
public:
    Report_Collector(const trace::TraceClock& clock, size_t prefix_bytes,
                     const Report_Limits& limits = Report_Limits());

    // A tap header line, each one (a file of each process, and after rotation).
    void Header(const std::string& text, int run);
    // Every call line in the range, in file order, with its text.
    void Call(const trace::Call& c, const char* text, size_t n);
    // Every record in the range.
    void Outcome(const trace::HostOutcome& o, const trace::OutcomeBytes& bytes);
    void Damaged(int64_t line, const std::string& why, const char* text, size_t n);

    // The page's data, as JSON safe inside a <script> element.
    void Write_Data(std::ostream& out, const Report_Text& text) const;

    size_t Kept() const { return answered_.size() + others_.size(); }

private:
    struct Kept_Record {
        double t = 0, e = 0;      // start and end on the axis
        double rt = -1, wt = -1;  // round trip, wait that ran out
        double r = -1, l = -1;    // resend, late answer thrown away, on the axis
        int64_t line = 0;
        int32_t code = 0, other = 0;
        int32_t prefix = -1;
        int32_t detail = -1;
        int32_t port = -1;
        uint16_t flags = 0;
        uint8_t kind = 0;
        uint8_t column = 0;  // trace::OutcomeColumn
    };
    struct Detail {
        std::string calls, request, answer;
        int64_t thread = -1;
        bool has_request = false, has_answer = false;
        std::vector<std::pair<int64_t, std::string>> lines;
    };
    struct Line_Text {
        int64_t line = 0;
        int poll = -1;  // a poll's result, -1 for another call
        std::string text;
    };
    struct Recent {  // a ring of a port's last lines
        std::vector<Line_Text> lines;
        size_t next = 0, size = 0;
    };
    struct Run_Info {
        double t0 = 0, t1 = 0;
        bool seen = false;
        std::string label;
    };

    Kept_Record Make(const trace::HostOutcome& o) const;
    int32_t Prefix(const trace::OutcomeBytes& bytes);
    int32_t Add_Detail(const trace::HostOutcome& o, const trace::OutcomeBytes& bytes);
    void Keep(std::vector<Kept_Record>& into, uint64_t& seen, size_t limit, const Kept_Record& r,
              const trace::HostOutcome& o, const trace::OutcomeBytes& bytes);
    uint32_t Random();

    const trace::TraceClock& clock_;
    size_t prefix_bytes_;
    Report_Limits limits_;
    std::vector<Kept_Record> answered_, others_;
    uint64_t answered_seen_ = 0, others_seen_ = 0;
    std::vector<Detail> details_;
    std::map<std::vector<uint8_t>, int32_t> prefix_index_;
    std::vector<std::string> prefixes_;
    std::map<int, Recent> recent_;  // each port's last lines
    std::map<int, trace::SpreadSketch> waits_;
    std::map<int, bool> ports_;
    // Ports 0 to 65535 already in ports_: every call names its port, and on
    // thousands of ports the map's search was a tenth of the report's time.
    std::vector<uint8_t> port_listed_;
    void List_Port(int port);
    std::map<int, Run_Info> runs_;
    std::vector<std::pair<int, std::string>> headers_;
    std::vector<std::pair<int64_t, std::string>> damaged_;
    uint64_t damaged_total_ = 0;
    uint32_t random_ = 2463534242u;
};

// Text safe inside HTML elements and quoted attributes.
std::string Html_Escape(const std::string& text);

// The page: the data and the embedded script and style.
void Write_Report_Page(std::ostream& out, const Report_Collector& data, const Report_Text& text);

}  // namespace plctrace
