// The commands: `plctrace summary`, `plctrace report` and --version. Both
// read the trace once, as a stream: the calls go through the outcome builder
// (what the host got), the tally and, for the report, the page's collector,
// none of which keeps more than a bounded part.
#include "plctrace.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <thread>

#include "report_data.h"
#include "summary_text.h"
#include "trace/generations.h"
#include "text.h"
#include "trace/clock.h"
#include "trace/machine.h"
#include "trace/outcome.h"
#include "trace/read.h"
#include "trace/tally.h"
#include "trace/trace_set.h"
#include "wireshark_commands.h"

#ifndef PLCTRACE_VERSION
// The build can define this beforehand; without that, --version prints 0.0.0.
#define PLCTRACE_VERSION "0.0.0"
#endif

namespace plctrace {
namespace {

using trace::Session;

// Help prints this to `out` with status 0, bad arguments print it to `err` with status 2. The
// numbers in it are plain text: the default prefix really comes from trace::TallyOptions and the
// limit of 1024 from Parse_Trace_Args, so a change there has to be repeated here.
const char kUsage[] =
    "usage: plctrace summary [--prefix N] [--from T] [--to T] FILE\n"
    "       plctrace report [--prefix N] [--from T] [--to T] FILE [-o REPORT.html]\n"
    "       plctrace pcap FILE [-o OUT.pcapng]\n"
    "       plctrace --extcap-interfaces | --extcap-dlts | --extcap-config | --capture ...\n"
    "       plctrace --version\n"
    "\n"
    "summary reads a trace of the tap (plctap) or of the simulator (plcsim),\n"
    "rebuilds the library calls from the driver calls and prints, per port and\n"
    "overall, what the host got: timeouts (103), resends, refusals, late answers\n"
    "thrown away, answers and their round trip; then what crossed the driver:\n"
    "calls, sends, the driver's refusals, the largest request and answer, and\n"
    "the distinct requests by their first N bytes (default 2). Lines it cannot\n"
    "read are counted and named.\n"
    "\n"
    "report writes one self-contained HTML file (default: FILE.html): the\n"
    "outcome counts, a timeline per port with the round trip over time,\n"
    "histograms, the requests, the details of each exchange.\n"
    "\n"
    "--from and --to keep the part of the trace between two moments: ms since\n"
    "the start (1500.5) or the wall clock of a tap trace (21:00:05.250, or\n"
    "2026-12-23 21:00:05).\n"
    "\n"
    "pcap writes the trace as a pcapng file for Wireshark (default: FILE.pcapng),\n"
    "one packet per line, read by the dissector plclink.lua; with the --extcap\n"
    "options plctrace is Wireshark's live interface that follows a growing trace\n"
    "(see docs/wireshark.md).\n"
    "\n"
    "Exit status: 0 done, 1 the file holds no call (or the report cannot be\n"
    "written), 2 bad arguments or a file that cannot be read, 4 out of memory.\n";

// The arguments of a command that reads one trace.
struct Trace_Args {
    std::string path;
    std::string output;  // empty when not given
    // Taken from the tally's own options, so that the default is kept in one place.
    size_t prefix_bytes = trace::TallyOptions().prefix_bytes;
    // Kept as text, because a moment can only be placed on the trace's axis once its first call
    // has been read; Pass::Place does that. Empty means no bound on that side.
    std::string from, to;
    bool help = false;
};

// False on anything else, with the complaint and the usage written to `err`.
bool Parse_Trace_Args(const std::vector<std::string>& args, bool takes_output, Trace_Args& parsed,
                      std::ostream& err) {
    // args[0] is the command itself, so the options start at 1.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            // Parsing goes on after --help, so a bad argument behind it is still refused. Only the
            // check for a missing file is skipped.
            parsed.help = true;
        } else if (takes_output && args[i] == "-o" && i + 1 < args.size()) {
            parsed.output = args[++i];
        } else if ((args[i] == "--from" || args[i] == "--to") && i + 1 < args.size()) {
            (args[i] == "--from" ? parsed.from : parsed.to) = args[i + 1];
            // The step past the value is on its own because the line above still reads args[i] to
            // choose between from and to.
            ++i;
        } else if (args[i] == "--prefix" && i + 1 < args.size()) {
            const std::string& n = args[++i];
            // The order of the tests matters: std::stoi throws on text without digits and on a
            // number too large for an int, so it runs only on one to four digits. "0064" is taken
            // as 64, "1025" and "0" are refused.
            if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(n) < 1 || std::stoi(n) > 1024) {
                err << "plctrace: bad --prefix \"" << n << "\" (1 to 1024 bytes)\n" << kUsage;
                return false;
            }
            parsed.prefix_bytes = static_cast<size_t>(std::stoi(n));
        } else if (!args[i].empty() && args[i][0] == '-' && args[i] != "-") {
            // An option that needs a value but stands last ends here too, since its own branch
            // asks for i + 1 < args.size(); so does -o for summary, which takes no output. A lone
            // "-" is let through as a file name.
            err << "plctrace: unknown option \"" << args[i] << "\"\n" << kUsage;
            return false;
        } else if (parsed.path.empty()) {
            parsed.path = args[i];
        } else {
            err << "plctrace: one file only\n" << kUsage;
            return false;
        }
    }
    if (parsed.help) {
        return true;
    }
    if (parsed.path.empty()) {
        err << "plctrace: " << args[0] << " needs a trace file\n" << kUsage;
        return false;
    }
    return true;
}

// A --from or --to that the trace cannot place; the command stops with 2.
struct Bad_Moment {
    std::string why;
};

// One pass over the trace: every call to the clock and the outcome builder,
// those in the range to the tally and the page.
class Pass : public trace::TraceVisitor {
public:
    // The builder's callback holds `this`, so a Pass has to stay where it was built: the commands
    // keep it as a local and hand it on by reference. Both the tally and the page's collector get
    // the same prefix length, so their requests are cut alike.
    Pass(const Trace_Args& args, bool report)
        : args_(args),
          tally_(TallyOptions(args)),
          builder_([this](const trace::HostOutcome& o, const trace::OutcomeBytes& b) { Outcome(o, b); }) {
        if (report) {
            report_.reset(new Report_Collector(clock_, args.prefix_bytes));
        }
    }

    void Header(const trace::TapHeader& h, int run) override {
        std::string text = "tap " + h.version + ", driver \"" + h.driver + "\" version \"" + h.driver_version +
                           "\", process \"" + h.process + "\" pid " + std::to_string(h.pid) + ", started " +
                           h.started;
        // Each process once: a rotated file repeats the header of its process.
        if (!headers_.empty() && headers_.back() == std::make_pair(run, text)) {
            return;
        }
        // The cap bounds the memory for a set with very many processes. It limits only this list;
        // the collector below is still given the header.
        if (headers_.size() < 1000) {
            headers_.emplace_back(run, text);
        }
        if (report_) {
            report_->Header(text, run);
        }
    }

    void Call_Line(const trace::Call& c, const char* text, size_t n) override {
        // The line number and the longest length are noted before any other work, so that Held()
        // names the call being handled if memory runs out in the middle of it.
        line_ = c.line;
        longest_ = std::max(longest_, n);
        // The clock must have the call before anything asks for its place: both Place and At below
        // work from this clock.
        clock_.Add_Call(c);
        if (!placed_) {
            Place(c);
        }
        // The range picks the calls for the tally and the page only. With --from 1000 --to 2000, a
        // call at 2100 is counted in neither, but still reaches the builder below.
        if (In(clock_.At(c.run, c.time_ms))) {
            tally_.Add_Call(c);
            if (report_) {
                report_->Call(c, text, n);
            }
        }
        // Given every call, in the range or not, because an exchange can cross a bound: one begun
        // at 1990 and answered at 2100 needs its later calls to get its outcome. Outcome() then
        // does the filtering, by the start of the exchange.
        builder_.Add(c);
    }

    void Other_Line(int line, Other kind, const char* text, size_t n) override {
        (void)line;
        // The length is tested before text[0] is read. The notes are gathered from the whole
        // trace; --from and --to do not apply to them.
        if (kind == Other::Note && n > 0 && text[0] == '#') {
            trace::Gap_Of_Note(text, n, gaps_);
        }
    }

    void Damaged_Line(int line, const std::string& why, const char* text, size_t n) override {
        // Only the page keeps the damaged lines themselves; their count comes from the session, so
        // a summary has nothing to do here.
        if (report_) {
            report_->Damaged(line, why, text, n);
        }
    }

    // Outcomes can still arrive through the callback during this call, so the tally and the
    // collector are to be read only after it. Read() calls it once the whole trace has gone
    // through.
    void Finish() { builder_.Finish(); }

    const trace::Tally& Tally() const { return tally_; }
    const std::vector<std::string>& Gaps() const { return gaps_; }
    // What the pass holds, for a message when memory runs out.
    std::string Held() const {
        std::string held = "at line " + std::to_string(line_) + ", holding the figures of " +
                           std::to_string(tally_.Ports().size()) + " ports";
        if (report_) {
            held += " and " + std::to_string(report_->Kept()) + " records for the page";
        }
        return held + "; the longest call line so far is " + std::to_string(longest_) + " bytes";
    }
    // Null in a pass made for a summary.
    const Report_Collector* Report() const { return report_.get(); }
    const std::vector<std::pair<int, std::string>>& Headers() const { return headers_; }
    const trace::TraceClock& Clock() const { return clock_; }
    std::string Range_Text() const {
        if (args_.from.empty() && args_.to.empty()) {
            return "";
        }
        return (args_.from.empty() ? std::string("the start") : args_.from) + " to " +
               (args_.to.empty() ? std::string("the end") : args_.to);
    }

private:
    static trace::TallyOptions TallyOptions(const Trace_Args& args) {
        trace::TallyOptions o;
        o.prefix_bytes = args.prefix_bytes;
        return o;
    }

    // --from and --to on the trace's axis, once its first call is known.
    void Place(const trace::Call& c) {
        // Set first, so that the bounds are worked out once, at the first call. A trace without
        // calls never gets here, and its command ends with status 1.
        placed_ = true;
        std::string why;
        if (!args_.from.empty() && !trace::Parse_Moment(args_.from, clock_, c.wall, from_, why)) {
            // Thrown from inside the visitor to stop the stream at once; Read() catches it and
            // turns it into status 2.
            throw Bad_Moment{why};
        }
        if (!args_.to.empty() && !trace::Parse_Moment(args_.to, clock_, c.wall, to_, why)) {
            throw Bad_Moment{why};
        }
        // Separate flags, since 0 is a moment like any other and cannot stand for "not given".
        has_from_ = !args_.from.empty();
        has_to_ = !args_.to.empty();
    }

    // Both bounds are inclusive: with --from 1000 --to 2000, calls at exactly 1000 and 2000 are
    // kept.
    bool In(double at) const { return (!has_from_ || at >= from_) && (!has_to_ || at <= to_); }

    void Outcome(const trace::HostOutcome& o, const trace::OutcomeBytes& b) {
        // The start decides for the whole exchange. With --from 1000, one begun at 990 and
        // answered at 1005 is left out here, though its call at 1005 is in the tally's call
        // figures.
        if (!In(clock_.At(o.run, o.start_ms))) {
            return;
        }
        tally_.Add_Outcome(o, b);
        if (report_) {
            report_->Outcome(o, b);
        }
    }

    Trace_Args args_;
    // Members are built in this order and destroyed in reverse. The builder comes after the clock,
    // the tally and the collector because its callback uses all three.
    trace::TraceClock clock_;
    trace::Tally tally_;
    std::unique_ptr<Report_Collector> report_;
    trace::OutcomeBuilder builder_;
    std::vector<std::pair<int, std::string>> headers_;
    std::vector<std::string> gaps_;  // the tap's notes of untraced time
    int line_ = 0;
    size_t longest_ = 0;
    bool placed_ = false, has_from_ = false, has_to_ = false;
    double from_ = 0, to_ = 0;
};

// Reads the trace through `pass`; 0, or the exit status of the failure.
int Read(const Trace_Args& args, Session& session, Pass& pass, std::ostream& err) {
    std::string error;
    try {
        // The trace's whole set: every process's file and its rotated one.
        if (!trace::Stream_Trace_Set(args.path, session, pass, error)) {
            err << "plctrace: " << error << "\n";
            return 2;
        }
    } catch (const Bad_Moment& bad) {
        err << "plctrace: " << bad.why << "\n" << kUsage;
        return 2;
    } catch (const trace::OutOfMemory& e) {
        // The stream's part (where, the process's peak, its buffers), then the pass's.
        err << "plctrace: " << args.path << ": " << e.what() << "; the pass was " << pass.Held() << "\n";
        return 4;
    } catch (const std::bad_alloc&) {
        err << "plctrace: out of memory reading " << args.path << " " << pass.Held() << "\n";
        return 4;
    }
    // Outside the try above: if memory runs out here, the handlers in Run() report it.
    pass.Finish();
    return 0;
}

Summary_Context Context(const Pass& pass) {
    Summary_Context context;
    context.headers = pass.Headers();
    context.range = pass.Range_Text();
    return context;
}

int Summary_Command(const Trace_Args& args, std::ostream& out, std::ostream& err) {
    Session session;
    Pass pass(args, false);
    if (int status = Read(args, session, pass, err)) {
        return status;
    }
    out << "plctrace summary " << args.path << "\n" << Summary_Text(session, pass.Tally(), Context(pass));
    // The tap's notes of untraced time: those of its files came by in the
    // pass, the set's file of untraced processes is read apart.
    std::vector<std::string> gaps = pass.Gaps();
    std::vector<std::string> untraced = trace::Trace_Set_Untraced_Gaps(args.path);
    gaps.insert(gaps.end(), untraced.begin(), untraced.end());
    if (!gaps.empty()) {
        out << "\nuntraced, as the tap noted (" << gaps.size() << "):\n";
        for (const std::string& gap : gaps) {
            out << "  " << gap << "\n";
        }
    }
    // Checked after the output, so a trace without calls still gets its summary, with its line and
    // damage figures, before the status of 1.
    if (session.call_count == 0) {
        err << "plctrace: " << args.path << " holds no driver call\n";
        return 1;
    }
    return 0;
}

std::string At_Text(const trace::TraceClock& clock, double at) {
    if (!clock.Wall()) {
        // Without a wall clock the first call is the zero: it shows as 0 and a call 1500 ms after
        // it as 1500 ms.
        return Ms(at - clock.First()) + " since the start";
    }
    return trace::Wall_Text(at);
}

int Report_Command(const Trace_Args& args, std::ostream& out, std::ostream& err) {
    Session session;
    Pass pass(args, true);
    if (int status = Read(args, session, pass, err)) {
        return status;
    }
    // Checked before the output is opened, because opening truncates: a report already there
    // survives a trace without calls.
    if (session.call_count == 0) {
        err << "plctrace: " << args.path << " holds no driver call; no report written\n";
        return 1;
    }
    Report_Text text;
    text.file = args.path;
    text.summary = Summary_Text(session, pass.Tally(), Context(pass));
    // A pointer into `pass`, which therefore has to outlive the writing of the page.
    text.tally = &pass.Tally();
    auto& h = text.head;
    h.push_back({"source", trace::Source_Name(session.source)});
    for (const auto& header : pass.Headers()) {
        // Runs count from 0 inside and from 1 on the page.
        h.push_back({"run " + std::to_string(header.first + 1), header.second});
    }
    const trace::TraceClock& clock = pass.Clock();
    h.push_back({"first call", At_Text(clock, clock.First())});
    h.push_back({"last call", At_Text(clock, clock.Last()) + " (" + Ms(clock.Last() - clock.First()) + " later)"});
    if (!pass.Range_Text().empty()) {
        h.push_back({"range", pass.Range_Text()});
    }
    const trace::HostFigures& all = pass.Tally().Overall();
    h.push_back({"calls", std::to_string(all.calls_made) + " driver calls in " + std::to_string(all.call_lines) +
                              " lines (" + std::to_string(session.lines) + " lines in the file, " +
                              std::to_string(session.runs) + (session.runs == 1 ? " run)" : " runs)")});
    std::string damaged = std::to_string(session.damaged_total);
    if (session.last_line_cut > 0) {
        damaged += "; the last line (" + std::to_string(session.last_line_cut) + ") is cut short";
    }
    h.push_back({"damaged lines", damaged});
    // Straight to the file: the page of a large trace is tens of MB, held
    // twice over when made in memory first.
    std::string output = args.output.empty() ? args.path + ".html" : args.output;
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    if (file) {
        Write_Report_Page(file, *pass.Report(), text);
    }
    // The size has to be asked before the close, as tellp() gives -1 on a closed file.
    long long bytes = file ? static_cast<long long>(file.tellp()) : -1;
    file.close();
    // Tested after the close, which flushes the last buffer, so a disk that fills up at the very
    // end is noticed as well. A file that never opened ends here too.
    if (!file) {
        err << "plctrace: cannot write " << output << "\n";
        return 1;
    }
    out << "plctrace report " << args.path << " -> " << output << " (" << bytes << " bytes)\n";
    return 0;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() == 1 && args[0] == "--version") {
        out << "plctrace " << PLCTRACE_VERSION << "\n";
        return 0;
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << kUsage;
        return 0;
    }
    // Wireshark's calls carry options and no command word, so they must be recognised before the
    // check for a command refuses them.
    if (plctrace_wireshark::Is_Extcap_Call(args)) {
        return plctrace_wireshark::Extcap_Command(args, out, err);
    }
    bool summary = !args.empty() && args[0] == "summary";
    bool report = !args.empty() && args[0] == "report";
    bool pcap = !args.empty() && args[0] == "pcap";
    if (!summary && !report && !pcap) {
        err << (args.empty() ? std::string("plctrace: no command\n")
                             : "plctrace: unknown command \"" + args[0] + "\"\n")
            << kUsage;
        return 2;
    }
    Trace_Args parsed;
    // Only report and pcap take -o.
    if (!Parse_Trace_Args(args, !summary, parsed, err)) {
        return 2;
    }
    if (parsed.help) {
        out << kUsage;
        return 0;
    }
    if (pcap && (!parsed.from.empty() || !parsed.to.empty())) {
        err << "plctrace: pcap takes the whole trace (filter on frame.time in Wireshark)\n" << kUsage;
        return 2;
    }
    // Read() handles running out of memory during the pass itself; these handlers are for the
    // rest: the pcap command, the builder's finish and the making of the summary or the page.
    try {
        if (pcap) {
            return plctrace_wireshark::Pcap_Command(parsed.path, parsed.output, out, err);
        }
        return summary ? Summary_Command(parsed, out, err) : Report_Command(parsed, out, err);
    } catch (const trace::OutOfMemory& e) {
        // The stream says where it was and what was held.
        err << "plctrace: " << parsed.path << ": " << e.what() << "\n";
        return 4;
    } catch (const std::bad_alloc&) {
        err << "plctrace: out of memory with " << parsed.path << " read (writing its output): the process had "
            << "reached " << trace::Memory_Peak() / (1024 * 1024) << " MiB\n";
        return 4;
    }
}

}  // namespace plctrace
