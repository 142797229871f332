// A whole trace as a pcapng capture, streamed: the lines come from the
// reader's one pass (trace/read.h) and go out as packets in their order,
// each with what the host got from the library call it belongs to
// (trace/outcome.h) and the frames of that call's request and answer.
//
// A call's packets wait until the outcome builder has settled the call,
// which is when the next call on its port shows how it ended; a note or a
// damaged line waits only for its run's time. So what is held is what lies
// between a call's first line and its settling: on every port but an idle
// one, a few lines. A port that goes idle with a call unsettled (its last
// exchange waits for the port's next send, to tell whether a late answer is
// thrown away) would hold everything after it; once more than `hold_most`
// packets wait, that port's packets are set aside and the rest go on, and
// the port's packets follow when its call settles (later in the file than
// their time: Wireshark sorts by time when asked). Only past four times
// that (calls that fit no library call, without end) does the oldest go
// out with what is known of it. Memory stays bounded at any length.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host_view.h"
#include "packets.h"
#include "trace/outcome.h"
#include "trace/read.h"
#include "trace/trace_set.h"

namespace plctrace_wireshark {

// Where each line of a set's joined stream stands: its file and line there.
struct Set_Places {
    struct Part {
        int at_line = 1;  // its first line in the stream
        int lines = 0;
        int first_line = 1;  // ... in its file
        int writer = 0;
        std::string file;  // named only when the set is several files
    };
    std::vector<Part> parts;  // in stream order

    struct Place {
        int line = 0;
        int writer = 0;  // 0: not known
        std::string file;
    };
    Place Of(int line) const;
};

// The places of a set's pieces (trace_set.h), their lines counted; false
// (and `error`) when a file cannot be read.
bool Set_Places_Of(const std::vector<trace::TracePiece>& pieces, const std::vector<trace::TraceSetFile>& files,
                   Set_Places& places, std::string& error);

constexpr size_t kHold_Most = 1 << 13;

class Pcap_Stream : public trace::TraceVisitor {
public:
    Pcap_Stream(Pcapng_Writer& writer, const std::string& source_name, const Set_Places* places = nullptr,
                size_t hold_most = kHold_Most);
    ~Pcap_Stream() override;

    void Header(const trace::TapHeader& header, int run) override;
    void Call_Line(const trace::Call& call, const char* text, size_t n) override;
    void Other_Line(int line, Other kind, const char* text, size_t n) override;
    void Damaged_Line(int line, const std::string& why, const char* text, size_t n) override;
    // The end of the trace: what is still open is settled, cut, and written.
    void Finish();

    uint64_t Packets() const { return written_; }
    size_t Runs() const { return runs_.size(); }
    size_t Held_Peak() const { return held_peak_; }

private:
    struct Info;
    struct PortState;
    struct Pending_Fields;
    struct Pending;
    using List = std::list<Pending>;
    // The call lines waiting to be written, to their packets: a table of
    // open addressing (no allocation per line; it grows with the most held).
    class Call_Index {
    public:
        void Add(int64_t line, List::iterator at);
        List::iterator* Find(int64_t line);
        void Erase(int64_t line);
        template <typename F>
        void Each(F f) {
            for (Slot& s : slots_) {
                if (s.used) {
                    f(s.at);
                }
            }
        }
        void Clear();

    private:
        struct Slot {
            int64_t line = 0;
            List::iterator at;
            bool used = false;
        };
        size_t Home(int64_t line) const;
        size_t Index_Of(int64_t line) const;  // its slot, or the size: none
        void Grow();
        std::vector<Slot> slots_;
        int bits_ = 0;
        size_t live_ = 0;
    };
    struct Run_Info {
        bool known = false;
        bool written = false;
        uint32_t interface = 0;
        int64_t base_us = 0;
        Interface_Info info;
    };

    void Outcome(const trace::HostOutcome& o);
    void Text_Line(Kind kind, int line, const std::string& text, const std::string& why, bool opens_run);
    // A packet to fill: a spent one when there is one, its room kept.
    Pending& Fresh(Kind kind);
    // ... then added in the order of its line.
    void Add();
    // A written packet, kept for the next.
    void Spend(List::iterator p);
    void Finalize_Before(int64_t line);
    void Settle_Unclaimed(PortState& port, int64_t below);
    bool Ready(Pending& p);
    void Write(Pending& p);
    void Release(int key, PortState& port);
    void Flush(bool all);
    Run_Info& Run(int run);
    Set_Places::Place Where(int line) const;
    static void Add_Place(Record& r, const Set_Places::Place& at);

    Pcapng_Writer& writer_;
    std::string source_;
    const Set_Places* places_;
    size_t hold_most_;
    std::unique_ptr<trace::OutcomeBuilder> builder_;

    List fifo_;   // in the order they are written
    List spare_;  // written packets, to be filled again
    // Host calls, each named by its packets until they are written; the
    // packets count their holders without atomics (all on one thread).
    Info* New_Info();
    void Hold(Info*& slot, Info* info);
    void Drop(Info*& slot);
    std::deque<Info> infos_;
    std::vector<Info*> spare_info_;  // ... which no packet names any more
    std::map<int, List> aside_;      // per port: packets set aside while its call is open
    size_t aside_count_ = 0;
    Call_Index calls_;  // a call line's packet, until written
    // Per port (an entry stays when the port is quiet: its next call fills
    // it again, and its packets point to it); found by number for the
    // driver's ports, by a map for any other number a trace may give.
    PortState& Port_Of(int key);
    std::deque<PortState> ports_;
    std::vector<PortState*> port_numbers_;
    std::unordered_map<int, PortState*> other_ports_;
    std::vector<List::iterator> waiting_;  // lines waiting for their run's time
    // How far the packets from the front on are known final, each given its
    // frame on the way: a packet's frame cannot change while none is set
    // aside, so each is passed once, whichever host call asks for it.
    List::iterator frontier_;
    bool frontier_set_ = false;  // else the front is next
    uint64_t frontier_generation_ = 0;
    uint64_t generation_ = 0;  // counts the times packets were set aside
    // The last requests taken, their lines and frames (oldest at `sent_next_`).
    std::vector<std::pair<int64_t, uint32_t>> sent_frames_;
    size_t sent_next_ = 0;
    int last_run_id_ = -1;  // the run of the last packet written ...
    Run_Info* last_run_ = nullptr;
    size_t held_peak_ = 0;

    std::map<int, Run_Info> runs_;
    Address_Names names_;
    std::map<int, std::pair<trace::TapHeader, std::string>> headers_;  // each run's first tap header
    std::map<int, std::string> load_notes_;
    std::string pending_header_, pending_load_;
    bool header_seen_ = false;
    trace::TapHeader last_header_;
    int last_header_run_ = -1;
    std::string first_header_, first_note_;

    int run_ = -1;  // the run of the last call
    int64_t last_us_ = 0;
    int64_t end_us_ = 0;
    bool any_call_ = false;
    bool section_ = false;
    uint64_t written_ = 0;
    uint64_t seq_ = 0;
    int exchanges_ = 0;
    uint32_t interfaces_ = 0;
};

// `plctrace pcap`'s pass: the trace set named `path` onto `writer`. False
// (and `error`) when a file cannot be read; `call_count` the calls read.
struct Pcap_Figures {
    uint64_t packets = 0;
    size_t runs = 0;
    size_t held_peak = 0;
    int call_count = 0;
};
bool Stream_Pcap(const std::string& path, Pcapng_Writer& writer, Pcap_Figures& figures, std::string& error,
                 size_t hold_most = kHold_Most);

}  // namespace plctrace_wireshark
