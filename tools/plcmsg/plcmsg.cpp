#include "plcmsg.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/decimal.h"
#include "common/hex.h"

namespace plcmsg {

const char usage[] =
    "usage: plcmsg [--tool TEXT] [--long] [--timed MS] [--wait MS] [--expect BYTE]\n"
    "              [--repeat N] [--port-info] HEX...\n"
    "\n"
    "Opens the link (SetPLCTool TEXT, else Open_Unite), gets a port, sends the\n"
    "request HEX (UNITO; UNITOL with --long; UNITO_TIMEOUT MS with --timed),\n"
    "collects the answer (UNITI; UNITI_TIMEOUT MS with --wait; UNITI_2 BYTE with\n"
    "--expect), frees the port and closes the link.\n"
    "\n"
    "  --tool TEXT   driver and station address, e.g. \"HSL,0,254,0,0,0\"\n"
    "  --long        long request, up to 1024 bytes (else up to 128)\n"
    "  --timed MS    send with the driver's time-out MS\n"
    "  --wait MS     wait MS for the answer (else 30000 ms per wait)\n"
    "  --expect BYTE fetch once more when the answer does not begin with BYTE (hex)\n"
    "  --repeat N    N exchanges on the port; prints the round trip's min/median/max\n"
    "  --port-info   also print the library's ident, the tool text as the library\n"
    "                left it, and the resend counter before the exchange\n"
    "  HEX           request bytes: 36 06, 3606 or 0x3606\n"
    "\n"
    "Exit status: 0 success (also for 146, with a note), 1 any other result,\n"
    "2 bad arguments.\n";

using plclink_tools::Parse_Decimal;
using plclink_tools::Parse_Hex;

bool Parse_Args(const std::vector<std::string>& args, Options& options, std::string& error) {
    Options parsed;
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (options_done || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (!Parse_Hex(arg, parsed.request)) {
                error = "bad hex \"" + arg + "\": give bytes as pairs of hex digits (36 06, 3606, 0x3606)";
                return false;
            }
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::string value;
        bool inline_value = false;
        size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            inline_value = true;
        }
        bool flag = arg == "--long" || arg == "--port-info" || arg == "--help";
        bool takes_value = arg == "--tool" || arg == "--timed" || arg == "--wait" || arg == "--expect" ||
                           arg == "--repeat";
        if (!flag && !takes_value) {
            error = "unknown option " + arg;
            return false;
        }
        if (flag && inline_value) {
            error = arg + " takes no value";
            return false;
        }
        if (takes_value && !inline_value) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            value = args[++i];
        }
        uint64_t number = 0;
        if (arg == "--help") {
            parsed.help = true;
        } else if (arg == "--long") {
            parsed.long_send = true;
        } else if (arg == "--port-info") {
            parsed.port_info = true;
        } else if (arg == "--tool") {
            parsed.has_tool = true;
            parsed.tool = value;
        } else if (arg == "--timed") {
            if (!Parse_Decimal(value, 0, 0x7FFFFFFF, number)) {
                error = "bad --timed \"" + value + "\": milliseconds from 0 to 2147483647";
                return false;
            }
            parsed.timed = true;
            parsed.timed_ms = static_cast<int32_t>(number);
        } else if (arg == "--wait") {
            if (!Parse_Decimal(value, 0, 0xFFFFFFFF, number)) {
                error = "bad --wait \"" + value + "\": milliseconds from 0 to 4294967295";
                return false;
            }
            parsed.wait = true;
            parsed.wait_ms = static_cast<uint32_t>(number);
        } else if (arg == "--expect") {
            std::vector<uint8_t> byte;
            std::string digits = value.size() % 2 == 1 ? "0" + value : value;
            if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
                digits = value.size() == 3 ? "0x0" + value.substr(2) : value;
            }
            if (!Parse_Hex(digits, byte) || byte.size() != 1) {
                error = "bad --expect \"" + value + "\": one byte in hex (66 or 0x66)";
                return false;
            }
            parsed.expect = true;
            parsed.expect_byte = byte[0];
        } else if (arg == "--repeat") {
            if (!Parse_Decimal(value, 1, 1000000, number)) {
                error = "bad --repeat \"" + value + "\": a count from 1 to 1000000";
                return false;
            }
            parsed.repeat = static_cast<uint32_t>(number);
        }
    }
    if (parsed.help) {
        options = parsed;
        return true;
    }
    if (parsed.long_send && parsed.timed) {
        error = "--long and --timed exclude each other (UNITOL has no time-out)";
        return false;
    }
    if (parsed.expect && parsed.wait) {
        error = "--expect and --wait exclude each other (UNITI_2 waits 30000 ms)";
        return false;
    }
    size_t limit = parsed.long_send ? PLCLINK_LONG_DATA : PLCLINK_SHORT_DATA;
    if (parsed.request.size() > limit) {
        error = "the request has " + std::to_string(parsed.request.size()) + " bytes; " +
                (parsed.long_send ? std::string("UNITOL takes at most 1024")
                                  : std::string(parsed.timed ? "UNITO_TIMEOUT" : "UNITO") +
                                        " takes at most 128 (--long sends up to 1024)");
        return false;
    }
    options = parsed;
    return true;
}

namespace {

struct MeaningRow {
    const char* entries;  // space-separated, each with a space after it
    int code;
    const char* meaning;
};

#define SENDERS "UNITO UNITO_TIMEOUT UNITOL "
#define RECEIVERS "UNITI UNITI_2 UNITI_TIMEOUT "

const MeaningRow meanings[] = {
    {"SetPLCTool ", -1, "the driver refused to open, or the network tool text lacks a complete address"},
    {"Open_Unite ", -1, "the driver refused to open"},
    {"UNITO UNITO_TIMEOUT ", 1, "the request is longer than the port's buffer (128 bytes)"},
    {"UNITOL ", 1, "the request is longer than the port's long buffer (1024 bytes)"},
    {"Free_Port ", 1, "the driver refused to release the port"},
    {"Get_Port Free_Port ", 2, "the link is not open"},
    {"UNITO ", 2, "the request is empty"},
    {"Get_Port ", 3, "the driver gave no port"},
    {SENDERS "UNITObis ", 3, "the port still has an outstanding request"},
    {SENDERS, 6, "the driver refused the request"},
    {RECEIVERS, 6, "the driver refused the fetch of the answer (or reported more than 128 bytes)"},
    {"UNITObis ", 6, "the driver refused the resend"},
    {RECEIVERS, 101, "the HSL resend after a failed wait was refused"},
    {RECEIVERS, 102, "the answer did not fit the record and the wait or fetch for another one failed"},
    {RECEIVERS, 103, "no answer within the wait"},
    {RECEIVERS, 104, "the answer does not fit the host's record"},
    {"UNITO UNITOL UNITObis ", 105, "the driver reports that the port cannot take a new request"},
    {SENDERS RECEIVERS "UNITObis ", 107, "the port number is outside 1 to 16"},
    {RECEIVERS, 146, "the answer begins with the byte 0xFF"},
};

#undef SENDERS
#undef RECEIVERS

}  // namespace

std::string Meaning(const std::string& entry, int code) {
    std::string key = entry + " ";
    for (const MeaningRow& row : meanings) {
        if (row.code == code && std::string(" ").append(row.entries).find(" " + key) != std::string::npos) {
            return row.meaning;
        }
    }
    if (entry == "UNITObis") {
        return "the driver's own result of the resend";
    }
    return "a result this entry is not known to give";
}

namespace {

using plclink_tools::Hex_Text;

std::string Bytes_Line(size_t n, const uint8_t* data) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes") + (n > 0 ? ": " + Hex_Text(data, n) : "");
}

std::string Ms(double ms) {
    char text[32];
    snprintf(text, sizeof text, "%.3f ms", ms);
    return text;
}

void Report(std::ostream& out, const char* entry, int code) {
    out << entry << ": " << code << " " << Meaning(entry, code) << "\n";
}

}  // namespace

int Run(const Api& api, const Options& options, std::ostream& out) {
    std::vector<char> tool(options.tool.begin(), options.tool.end());
    tool.push_back('\0');
    int16_t result = options.has_tool ? api.SetPLCTool(tool.data()) : api.Open_Unite();
    const char* open_entry = options.has_tool ? "SetPLCTool" : "Open_Unite";
    if (result != PLCLINK_OK) {
        Report(out, open_entry, result);
        return EXIT_RESULT;
    }
    out << "open:    " << open_entry << (options.has_tool ? " \"" + options.tool + "\"" : std::string()) << "\n";
    if (options.port_info) {
        out << "ident:   " << api.Get_Ident() << " (Get_Ident)\n";
        if (options.has_tool) {
            out << "tool:    \"" << tool.data() << "\" (the text as SetPLCTool left it)\n";
        }
        out << "resends: " << static_cast<uint16_t>(api.UNITObis(-1)) << " before (UNITObis(-1))\n";
    }
    int16_t port = 0;
    result = api.Get_Port(&port);
    if (result != PLCLINK_OK) {
        Report(out, "Get_Port", result);
        api.Close_Unite();
        return EXIT_RESULT;
    }
    out << "port:    " << port << "\n";

    static MessageRecord request;
    static MessageRecord answer;
    memset(&request, 0, sizeof request);
    request.length = static_cast<uint16_t>(options.request.size());
    if (!options.request.empty()) {
        memcpy(request.data, options.request.data(), options.request.size());
    }
    const char* send_entry = options.long_send ? "UNITOL" : options.timed ? "UNITO_TIMEOUT" : "UNITO";
    const char* receive_entry = options.wait ? "UNITI_TIMEOUT" : options.expect ? "UNITI_2" : "UNITI";
    std::string send_how = std::string(send_entry) + (options.timed ? " " + std::to_string(options.timed_ms) + " ms" : "");
    std::string receive_how =
        std::string(receive_entry) + (options.wait ? " " + std::to_string(options.wait_ms) + " ms" : "") +
        (options.expect ? " " + Hex_Text(&options.expect_byte, 1) : "");
    out << "request: " << send_how << ", " << Bytes_Line(options.request.size(), request.data) << "\n";

    bool failed = false;
    bool noted_ff = false;
    std::vector<double> round_trips;
    for (uint32_t i = 0; i < options.repeat && !failed; ++i) {
        auto start = std::chrono::steady_clock::now();
        result = options.long_send ? api.UNITOL(port, &request)
                 : options.timed   ? api.UNITO_TIMEOUT(port, &request, options.timed_ms)
                                   : api.UNITO(port, &request);
        if (result != PLCLINK_OK) {
            Report(out, send_entry, result);
            failed = true;
            break;
        }
        memset(&answer, 0, sizeof answer);
        answer.capacity = sizeof answer.length + sizeof answer.data;
        result = options.wait     ? api.UNITI_TIMEOUT(port, &answer, options.wait_ms)
                 : options.expect ? api.UNITI_2(port, &answer, options.expect_byte)
                                  : api.UNITI(port, &answer);
        auto end = std::chrono::steady_clock::now();
        if (result != PLCLINK_OK && result != PLCLINK_ANSWER_FF) {
            Report(out, receive_entry, result);
            failed = true;
            break;
        }
        round_trips.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        if (i == 0) {
            out << "answer:  " << receive_how << ", " << Bytes_Line(answer.length, answer.data) << "\n";
        }
        if (result == PLCLINK_ANSWER_FF && !noted_ff) {
            Report(out, receive_entry, result);
            out << "note:    146 is a success: the answer stands in the record\n";
            noted_ff = true;
        }
    }
    if (!round_trips.empty()) {
        std::vector<double> sorted = round_trips;
        std::sort(sorted.begin(), sorted.end());
        size_t n = sorted.size();
        double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        if (n == 1) {
            out << "round trip: " << Ms(sorted[0]) << "\n";
        } else {
            out << "round trip over " << n << " exchanges: min " << Ms(sorted.front()) << ", median "
                << Ms(median) << ", max " << Ms(sorted.back()) << "\n";
        }
    }
    out << "resends: " << static_cast<uint16_t>(api.UNITObis(-1)) << " (UNITObis(-1))\n";
    result = api.Free_Port(port);
    if (result != PLCLINK_OK) {
        Report(out, "Free_Port", result);
        failed = true;
    }
    api.Close_Unite();
    return failed ? EXIT_RESULT : EXIT_OK;
}

int Main(const std::vector<std::string>& args, const Api* (*load)(std::ostream& err), std::ostream& out,
         std::ostream& err) {
    Options options;
    std::string error;
    if (!Parse_Args(args, options, error)) {
        err << "plcmsg: " << error << "\n\n" << usage;
        return EXIT_USAGE;
    }
    if (options.help) {
        out << usage;
        return EXIT_OK;
    }
    const Api* api = load(err);
    if (api == nullptr) {
        return EXIT_RESULT;
    }
    int status = Run(*api, options, out);
    out.flush();
    return status;
}

}  // namespace plcmsg
