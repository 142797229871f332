/*
 * Exports a trace as pcapng in two ways: one pass over the whole trace into a file, or a live
 * stream into a fifo after answering Wireshark's extcap queries. Both put a Pcapng_Writer over a
 * standard stream and read failures from that stream's state: the file pass checks it after
 * closing, and the live loop runs for as long as it stays good. The live path hands each followed
 * line to a Live_Capture, which has to be started first and is told a writer's header before that
 * writer's lines when following from the end.
 */
#include "wireshark_commands.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <new>
#include <thread>

#include "capture.h"
#include "packets.h"
#include "trace/read.h"
#include "trace/trace_follow.h"
#include "trace/trace_set.h"

namespace plctrace_wireshark {

namespace {

const char kExtcapUsage[] =
    "usage: plctrace --extcap-interfaces\n"
    "       plctrace --extcap-dlts --extcap-interface plclink\n"
    "       plctrace --extcap-config --extcap-interface plclink\n"
    "       plctrace --capture --extcap-interface plclink --fifo FIFO --trace FILE [--new-only]\n"
    "\n"
    "Wireshark's extcap interface: follows the trace FILE as it grows, through\n"
    "the tap's rotation, and streams its calls as pcapng into FIFO.\n";

const char kInterface[] = "plclink";

// Milliseconds slept after a poll that brought no lines; after one that did, the next poll follows
// at once, so a backlog is worked off without pauses.
const int kPollMs = 50;

// The first line of writer `writer`'s current file of the set.
std::string First_Line(const std::string& name, unsigned writer) {
    // Opens the file afresh by path, apart from the follower's own reading. The result is empty
    // when the writer has no unrotated file, or when that file cannot be opened or has no text
    // yet.
    for (const trace::TraceSetFile& f : trace::Trace_Set_Files(name)) {
        if (f.writer != writer || f.rotated) {
            continue;
        }
        std::ifstream in(f.path.c_str(), std::ios::binary);
        std::string line;
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return line;
    }
    return "";
}

}  // namespace

int Pcap_Command(const std::string& path, const std::string& out_path, std::ostream& out, std::ostream& err) {
    std::string output = out_path.empty() ? path + ".pcapng" : out_path;
    // Checked before the output is opened, so a mistyped trace path neither creates a file nor
    // touches an earlier capture.
    if (trace::Trace_Set_Files(path).empty()) {
        err << "plctrace: " << path << ": cannot read the file\n";
        return 2;
    }
    // An earlier capture of the same name is written over in place and cut
    // to the new length at the end: cutting gigabytes off first, on the
    // pass's own thread, took longer than writing them again.
    std::error_code ec;
    // With `ec` an error gives false instead of throwing. A device or pipe is not a regular file
    // either, so it is opened the plain way and never resized.
    bool over = std::filesystem::is_regular_file(output, ec);
    std::fstream file;
    if (over) {
        file.open(output, std::ios::binary | std::ios::in | std::ios::out);
    }
    // Reached for a new file, or when the old one could not be opened for both reading and
    // writing. The open truncates here, so `over` is cleared and finish() has nothing to cut.
    if (!file.is_open()) {
        over = false;
        file.open(output, std::ios::binary | std::ios::out | std::ios::trunc);
    }
    if (!file) {
        err << "plctrace: cannot write " << output << "\n";
        return 2;
    }
    // Millions of small blocks: gathered and written in large ones.
    Pcapng_Writer writer(file, 1 << 20);
    // The order matters: Flush hands the gathered blocks to the stream so that tellp counts them,
    // and close empties the stream's buffer before the file is resized. Writing 600 bytes over an
    // old 900 leaves the position at 600, and the last 300 are cut. On a failed stream tellp gives
    // -1 and no resize is tried.
    auto finish = [&]() {
        writer.Flush();
        std::streamoff length = file.tellp();
        file.close();
        if (over && length >= 0) {
            std::filesystem::resize_file(output, static_cast<std::uintmax_t>(length), ec);
            if (ec) {
                // Makes a failed cut show in the same `!file` test as a failed write.
                file.setstate(std::ios::failbit);
            }
        }
    };
    Pcap_Figures figures;
    std::string error;
    try {
        if (!Stream_Pcap(path, writer, figures, error)) {
            finish();
            err << "plctrace: " << error << "\n";
            return 2;
        }
    } catch (const std::bad_alloc& e) {
        finish();
        err << "plctrace: out of memory writing " << output << ": " << e.what() << "\n";
        return 4;
    }
    finish();
    // Tested only after finish(), since a full disk may not show until the last flush or the
    // close.
    if (!file) {
        err << "plctrace: cannot write " << output << "\n";
        return 2;
    }
    out << "plctrace: " << output << ": " << figures.packets << " packets, " << figures.runs
        << (figures.runs == 1 ? " run" : " runs") << "\n";
    if (figures.call_count == 0) {
        err << "plctrace: " << path << " holds no driver call\n";
        return 1;
    }
    return 0;
}

bool Is_Extcap_Call(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        // An argument shorter than the nine characters of the prefix just compares unequal. --fifo
        // or --trace alone does not make an extcap call.
        if (a == "--capture" || a.compare(0, 9, "--extcap-") == 0) {
            return true;
        }
    }
    return false;
}

// Reads all the options first, then answers the first mode that is set, in the order interfaces,
// dlts, config, capture.
int Extcap_Command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    bool interfaces = false, dlts = false, config = false, capture = false, new_only = false;
    std::string interface, fifo, trace_path;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that needs a value but comes last matches no branch that takes one, and ends
        // in the unknown option error.
        bool has_value = i + 1 < args.size();
        if (a == "--extcap-interfaces") {
            interfaces = true;
        } else if (a == "--extcap-dlts") {
            dlts = true;
        } else if (a == "--extcap-config") {
            config = true;
        } else if (a == "--capture") {
            capture = true;
        } else if (a == "--new-only") {
            new_only = true;
        } else if (a == "--extcap-interface" && has_value) {
            interface = args[++i];
        } else if (a == "--fifo" && has_value) {
            fifo = args[++i];
        } else if (a == "--trace" && has_value) {
            trace_path = args[++i];
        } else if (a.compare(0, 17, "--extcap-version=") == 0) {
            // Wireshark's version: nothing here depends on it.
        } else if ((a == "--extcap-version" || a == "--extcap-capture-filter") && has_value) {
            // Steps over the value, which would otherwise be parsed as an option and refused.
            ++i;
        } else if (a.compare(0, 24, "--extcap-capture-filter=") == 0) {
        } else {
            err << "plctrace: unknown extcap option \"" << a << "\"\n" << kExtcapUsage;
            return 2;
        }
    }
    if (interfaces) {
        out << "extcap {version=" << PLCTRACE_VERSION
            << "}{display=plctrace, the reader of plclink's driver traces}\n";
        out << "interface {value=" << kInterface << "}{display=plclink driver calls (follows a tap trace)}\n";
        return 0;
    }
    // A missing name passes here, so --extcap-dlts and --extcap-config are answered without one;
    // only a capture insists on it.
    if (!interface.empty() && interface != kInterface) {
        err << "plctrace: no extcap interface \"" << interface << "\" (there is \"" << kInterface << "\")\n";
        return 2;
    }
    if (dlts) {
        out << "dlt {number=252}{name=plclink}{display=plclink driver calls (exported PDUs for plclink.lua)}\n";
        return 0;
    }
    if (config) {
        // A trace the tap has not written yet is waited for: it need not exist.
        out << "arg {number=0}{call=--trace}{display=Trace file}{type=fileselect}{mustexist=false}{required=true}"
               "{tooltip=The tap's trace (plctap-trace.txt beside the tap) or the simulator's; a file that is not "
               "there yet is waited for}\n";
        out << "arg {number=1}{call=--new-only}{display=Only calls written from now on}{type=boolflag}"
               "{default=false}{tooltip=Start at the end of the file instead of its beginning}\n";
        return 0;
    }
    if (!capture || fifo.empty() || trace_path.empty() || interface.empty()) {
        err << "plctrace: a capture needs --extcap-interface " << kInterface << ", --fifo and --trace\n"
            << kExtcapUsage;
        return 2;
    }
#ifdef SIGPIPE
    signal(SIGPIPE, SIG_IGN);  // a closed fifo ends the capture through the failed write
#endif
    // On POSIX systems, opening a fifo for writing blocks until a reader has it open.
    std::ofstream pipe(fifo, std::ios::binary);
    if (!pipe) {
        err << "plctrace: cannot open the fifo " << fifo << "\n";
        return 2;
    }
    Pcapng_Writer writer(pipe);
    Live_Capture live(writer, trace_path);
    live.Start();
    // Sends on what Start wrote before the first poll, as the trace may stay silent or absent for
    // a long time.
    pipe.flush();
    trace::TraceFollower follower(trace_path, new_only ? trace::FOLLOW_FROM_END : trace::FOLLOW_FROM_START);
    std::set<unsigned> known;  // writers whose process is known
    while (pipe) {
        std::vector<trace::FollowedLine> lines = follower.Poll();
        for (const trace::FollowedLine& line : lines) {
            // From the end on, a file's header is not among its lines: its
            // process is read from the file's first line.
            if (new_only && known.insert(line.writer).second) {
                live.File_Header(First_Line(trace_path, line.writer), line.writer);
            }
            live.Line(line.line, line.number, line.writer);
        }
        // One flush a batch, not one a line; without it the last calls could sit in the stream's
        // buffer while the trace is quiet.
        pipe.flush();
        if (lines.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
    }
    return 0;
}

}  // namespace plctrace_wireshark
