/*
 * Runs the two commands on a trace that is first read whole into a Session and worked out
 * afterwards. Run picks the command by the first argument. For summary, Parse_Trace_Args checks
 * the rest, Read_Trace fills the Session, Summarize turns it into figures and Summary_Text lays
 * them out, calling Figures_Text once for the overall figures and once per port; report goes to
 * Report_Main. Results go to `out` and complaints to `err`, and nothing is kept from one call to
 * the next.
 */
#include "plctrace.h"
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#ifndef PLCTRACE_VERSION
#define PLCTRACE_VERSION "0.0.0"
#endif

namespace plctrace {
namespace {

const char kUsage[] =
    "usage: plctrace summary [--prefix N] FILE\n"
    "       plctrace report [--prefix N] FILE [-o REPORT.html]\n"
    "       plctrace --version\n"
    "\n"
    "Reads a trace of the tap (plctap) or of the simulator (plcsim) and prints\n"
    "per port and overall: exchanges and their round trip, sends by kind,\n"
    "resends, waits that never saw an answer, refusals, answers beginning 0xFF,\n"
    "the largest request and answer, and the distinct requests by their first\n"
    "N bytes (default 2). Lines it cannot read are counted and named.\n"
    "\n"
    "Exit status: 0 done, 1 the file holds no call, 2 bad arguments or a file\n"
    "that cannot be read.\n";

const size_t kListed = 20;  // damaged lines and distinct requests shown by name

std::string Ms(double ms) {
    char text[32];
    snprintf(text, sizeof text, "%.3f ms", ms);
    return text;
}

// Only 1 takes the singular, so an empty count reads "0 lines".
std::string Plural(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Writes one block of figures, the same for the overall part and for a port. Parts that would be
// meaningless when empty are left out, while plain counts are printed even at 0, so blocks can be
// compared line by line.
void Figures_Text(std::ostream& out, const Figures& f) {
    out << "  calls:       " << f.calls_made << " (" << Plural(f.calls, "line", "lines") << ")\n";
    out << "  exchanges:   " << f.exchanges << " (" << f.answered << " answered";
    if (f.unanswered > 0) {
        out << ", " << f.unanswered << " unanswered:";
        // Starts as a space and becomes a comma after the first item, so no comma has to be taken
        // off the end; the refusals below use the same device.
        const char* sep = " ";
        for (const auto& by : f.unanswered_by) {
            out << sep << by.second << " " << Outcome_Name(by.first);
            sep = ", ";
        }
    }
    out << ")\n";
    // Without a single round trip there is no minimum or median to show, so the line is left out
    // instead of printing zeros.
    if (f.round_trip.count > 0) {
        out << "  round trip:  min " << Ms(f.round_trip.min) << ", median " << Ms(f.round_trip.median) << ", p99 "
            << Ms(f.round_trip.p99) << ", max " << Ms(f.round_trip.max) << "\n";
    }
    out << "  sends:       ";
    // A fixed list rather than a walk over f.sends, so that a kind that never occurred still
    // appears, with 0. Short has to stay first: the loop leaves out the comma for that kind.
    const SendKind kinds[] = {SendKind::Short, SendKind::Timed, SendKind::Long};
    for (SendKind kind : kinds) {
        auto it = f.sends.find(kind);
        out << (kind == SendKind::Short ? "" : ", ") << Op_Name(kind) << " " << (it == f.sends.end() ? 0 : it->second);
    }
    out << "\n  resends:     " << f.resends << "\n";
    out << "  waits that never saw an answer: " << f.waits_unanswered << "\n";
    out << "  refusals:    ";
    if (f.refusals.empty()) {
        out << "none";
    }
    const char* sep = "";
    for (const auto& r : f.refusals) {
        out << sep << r.first.first << " -> " << r.first.second << ": " << r.second;
        sep = ", ";
    }
    out << "\n  answers 0xFF: " << f.answers_ff << "\n";
    // A negative size means that there was none; 0 is a real size and prints as "0 bytes".
    out << "  largest:     request " << (f.largest_request < 0 ? std::string("none") : Plural(f.largest_request, "byte", "bytes"))
        << ", answer " << (f.largest_answer < 0 ? std::string("none") : Plural(f.largest_answer, "byte", "bytes")) << "\n";
    // Copied out because the list is wanted by count, while f.requests is ordered for lookup by
    // its bytes.
    std::vector<std::pair<std::vector<uint8_t>, int>> requests(f.requests.begin(), f.requests.end());
    // Most frequent first. The sort is stable, so requests with equal counts keep the order they
    // had in f.requests and the output stays the same from run to run.
    std::stable_sort(requests.begin(), requests.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    out << "  requests:    " << requests.size() << " distinct";
    for (size_t i = 0; i < requests.size() && i < kListed; ++i) {
        out << (i == 0 ? ": " : ", ") << (requests[i].first.empty() ? std::string("(empty)") : Hex(requests[i].first))
            << " x" << requests[i].second;
    }
    // With 23 distinct requests, 20 are listed and this adds "3 more".
    if (requests.size() > kListed) {
        out << ", " << requests.size() - kListed << " more";
    }
    out << "\n";
}

// The summary is printed before the check for calls, so a trace without any still shows its
// damaged lines and then ends in 1. A file that cannot be read ends in 2 with nothing on `out`.
int Summary_Command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Trace_Args parsed;
    if (!Parse_Trace_Args(args, "summary", false, kUsage, parsed, err)) {
        return 2;
    }
    Summary_Options options;
    options.prefix_bytes = parsed.prefix_bytes;
    const std::string& path = parsed.path;
    Session session;
    std::string error;
    if (!Read_Trace(path, session, error)) {
        err << "plctrace: " << error << "\n";
        return 2;
    }
    out << "plctrace summary " << path << "\n" << Summary_Text(session, Summarize(session, options));
    if (session.call_count == 0) {
        err << "plctrace: " << path << " holds no driver call\n";
        return 1;
    }
    return 0;
}

}  // namespace

// Takes the command's name and usage as parameters so that different commands can share it. On
// false the complaint is already written, and `parsed` may be half filled and should not be used.
bool Parse_Trace_Args(const std::vector<std::string>& args, const char* command, bool takes_output,
                      const char* usage, Trace_Args& parsed, std::ostream& err) {
    for (size_t i = 1; i < args.size(); ++i) {
        // An -o without a value, or given to a command that takes no output, falls through to the
        // unknown option below.
        if (takes_output && args[i] == "-o" && i + 1 < args.size()) {
            parsed.output = args[++i];
        } else if (args[i] == "--prefix" && i + 1 < args.size()) {
            const std::string& n = args[++i];
            // The length and digit tests stand before std::stoi because it throws on text without
            // digits and on overflow. "9999" gets through to the range test and fails there; "12a"
            // never reaches the conversion.
            if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(n) < 1 || std::stoi(n) > 1024) {
                err << "plctrace: bad --prefix \"" << n << "\" (1 to 1024 bytes)\n" << usage;
                return false;
            }
            parsed.prefix_bytes = static_cast<size_t>(std::stoi(n));
        } else if (!args[i].empty() && args[i][0] == '-' && args[i] != "-") {
            err << "plctrace: unknown option \"" << args[i] << "\"\n" << usage;
            return false;
        } else if (parsed.path.empty()) {
            parsed.path = args[i];
        } else {
            err << "plctrace: one file only\n" << usage;
            return false;
        }
    }
    if (parsed.path.empty()) {
        err << "plctrace: " << command << " needs a trace file\n" << usage;
        return false;
    }
    return true;
}

// Builds the whole text in memory and touches no stream of the caller. The line on the tap appears
// only if a header was read, and the one on stray answers only if there were some.
std::string Summary_Text(const Session& session, const Summary& summary) {
    std::ostringstream out;
    out << "trace:       "
        << (session.source == Source::Tap ? "tap" : session.source == Source::Simulator ? "simulator" : "unknown")
        << ", " << Plural(session.lines, "line", "lines") << ", " << Plural(session.call_count, "call line", "call lines")
        << ", " << Plural(session.runs, "run", "runs") << "\n";
    if (session.headers > 0) {
        out << "tap:         " << session.tap_version << ", driver \"" << session.driver << "\" version \""
            << session.driver_version << "\", process \"" << session.process << "\" pid " << session.pid
            << ", started " << session.started << "\n";
    }
    // The full number comes first, then at most kListed lines with their reasons, so a badly
    // damaged trace cannot flood the output.
    out << "damaged:     " << session.damaged.size();
    for (size_t i = 0; i < session.damaged.size() && i < kListed; ++i) {
        out << (i == 0 ? ": " : ", ") << "line " << session.damaged[i].line << " (" << session.damaged[i].why << ")";
    }
    if (session.damaged.size() > kListed) {
        out << ", " << session.damaged.size() - kListed << " more";
    }
    out << "\n";
    if (summary.stray_answers > 0) {
        out << "answers fetched with no request outstanding: " << summary.stray_answers << "\n";
    }
    out << "overall\n";
    Figures_Text(out, summary.overall);
    for (const auto& port : summary.ports) {
        out << "port " << port.first << "\n";
        Figures_Text(out, port.second);
    }
    return out.str();
}

// --version and --help count only as the sole argument. After a command, a word with a leading
// dash is left to that command's own parser.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() == 1 && args[0] == "--version") {
        out << "plctrace " << PLCTRACE_VERSION << "\n";
        return 0;
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << kUsage;
        return 0;
    }
    if (!args.empty() && args[0] == "summary") {
        return Summary_Command(args, out, err);
    }
    if (!args.empty() && args[0] == "report") {
        return Report_Main(args, out, err);
    }
    err << (args.empty() ? std::string("plctrace: no command\n") : "plctrace: unknown command \"" + args[0] + "\"\n")
        << kUsage;
    return 2;
}

}  // namespace plctrace
