// The commands: `plctrace summary`, `plctrace report` and --version.
#include "plctrace.h"

#include <fstream>
#include <sstream>

#include "report.h"
#include "summary_text.h"
#include "trace/read.h"
#include "trace/trace_set.h"
#include "trace/summary.h"

#ifndef PLCTRACE_VERSION
#define PLCTRACE_VERSION "0.0.0"
#endif

namespace plctrace {
namespace {

using trace::Session;

const char kUsage[] =
    "usage: plctrace summary [--prefix N] FILE\n"
    "       plctrace report [--prefix N] FILE [-o REPORT.html]\n"
    "       plctrace --version\n"
    "\n"
    "summary reads a trace of the tap (plctap) or of the simulator (plcsim) and\n"
    "prints per port and overall: exchanges and their round trip, sends by kind,\n"
    "resends, waits that never saw an answer, refusals, answers beginning 0xFF,\n"
    "the largest request and answer, and the distinct requests by their first\n"
    "N bytes (default 2). Lines it cannot read are counted and named.\n"
    "\n"
    "report writes one self-contained HTML file (default: FILE.html) that shows\n"
    "the trace: the session, a timeline per port, round-trip histograms, the\n"
    "distinct requests by their first N bytes and the damaged lines.\n"
    "\n"
    "Exit status: 0 done, 1 the file holds no call (or the report cannot be\n"
    "written), 2 bad arguments or a file that cannot be read.\n";

// The arguments of a command that reads one trace: [--prefix N] FILE, and
// -o OUTPUT for a command that writes a file.
struct Trace_Args {
    std::string path;
    std::string output;  // empty when not given
    size_t prefix_bytes = trace::Summary_Options().prefix_bytes;
};

// False on anything else, with the complaint and the usage written to `err`.
bool Parse_Trace_Args(const std::vector<std::string>& args, bool takes_output, Trace_Args& parsed,
                      std::ostream& err) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (takes_output && args[i] == "-o" && i + 1 < args.size()) {
            parsed.output = args[++i];
        } else if (args[i] == "--prefix" && i + 1 < args.size()) {
            const std::string& n = args[++i];
            if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(n) < 1 || std::stoi(n) > 1024) {
                err << "plctrace: bad --prefix \"" << n << "\" (1 to 1024 bytes)\n" << kUsage;
                return false;
            }
            parsed.prefix_bytes = static_cast<size_t>(std::stoi(n));
        } else if (!args[i].empty() && args[i][0] == '-' && args[i] != "-") {
            err << "plctrace: unknown option \"" << args[i] << "\"\n" << kUsage;
            return false;
        } else if (parsed.path.empty()) {
            parsed.path = args[i];
        } else {
            err << "plctrace: one file only\n" << kUsage;
            return false;
        }
    }
    if (parsed.path.empty()) {
        err << "plctrace: " << args[0] << " needs a trace file\n" << kUsage;
        return false;
    }
    return true;
}

bool Read(const std::string& path, Session& session, std::ostream& err) {
    std::string error;
    // The trace's whole set: every process's file and its rotated one.
    if (!trace::Read_Trace_Set_Session(path, session, error)) {
        err << "plctrace: " << error << "\n";
        return false;
    }
    return true;
}

int Summary_Command(const Trace_Args& args, std::ostream& out, std::ostream& err) {
    Session session;
    if (!Read(args.path, session, err)) return 2;
    trace::Summary_Options options;
    options.prefix_bytes = args.prefix_bytes;
    out << "plctrace summary " << args.path << "\n" << Summary_Text(session, trace::Summarize(session, options));
    if (session.call_count == 0) {
        err << "plctrace: " << args.path << " holds no driver call\n";
        return 1;
    }
    return 0;
}

int Report_Command(const Trace_Args& args, std::ostream& out, std::ostream& err) {
    Session session;
    if (!Read(args.path, session, err)) return 2;
    if (session.calls.empty()) {
        err << "plctrace: " << args.path << " holds no driver call; no report written\n";
        return 1;
    }
    std::string output = args.output.empty() ? args.path + ".html" : args.output;
    std::ostringstream page;
    Render_Report(Build_Report_Model(session, args.path, args.prefix_bytes), page);
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << page.str();
    file.close();
    if (!file) {
        err << "plctrace: cannot write " << output << "\n";
        return 1;
    }
    out << "plctrace report " << args.path << " -> " << output << " (" << page.str().size() << " bytes)\n";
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
    bool summary = !args.empty() && args[0] == "summary";
    bool report = !args.empty() && args[0] == "report";
    if (!summary && !report) {
        err << (args.empty() ? std::string("plctrace: no command\n") : "plctrace: unknown command \"" + args[0] + "\"\n")
            << kUsage;
        return 2;
    }
    Trace_Args parsed;
    if (!Parse_Trace_Args(args, report, parsed, err)) return 2;
    return summary ? Summary_Command(parsed, out, err) : Report_Command(parsed, out, err);
}

}  // namespace plctrace
