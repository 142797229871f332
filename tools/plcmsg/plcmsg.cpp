#include "plcmsg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/decimal.h"
#include "common/hex.h"
#include "common/result_codes.h"

namespace plcmsg {

using plclink_tools::Hex_Text;
using plclink_tools::Parse_Decimal;
using plclink_tools::Parse_Hex;

namespace {

// ---- The command line ----------------------------------------------------

// A failed option ends the parse, so what it set before failing is dropped.
template <typename T>
bool Number_Value(const char* name, const std::string& value, uint64_t lo, uint64_t hi, const char* what, T& field,
                  std::string& error) {
    // The range check is also what keeps the cast below from losing bits, so hi must fit the type
    // of the field. On failure the field keeps its value.
    uint64_t number = 0;
    if (!Parse_Decimal(value, lo, hi, number)) {
        error = std::string("bad ") + name + " \"" + value + "\": " + what;
        return false;
    }
    field = static_cast<T>(number);
    return true;
}

// "66", "6", "0x66" or "0x6".
bool Expect_Value(const char* name, const std::string& value, Options& o, std::string& error) {
    // Parse_Hex is given pairs of digits, so an odd length gets a leading zero: "6" becomes "06".
    // For "0x6" that would give "00x6", so the prefixed form is rebuilt below as "0x06".
    std::string digits = value.size() % 2 == 1 ? "0" + value : value;
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
        digits = value.size() == 3 ? "0x0" + value.substr(2) : value;
    }
    std::vector<uint8_t> byte;
    // The size test refuses longer input such as "6667", which is valid hex but two bytes.
    if (!Parse_Hex(digits, byte) || byte.size() != 1) {
        error = std::string("bad ") + name + " \"" + value + "\": one byte in hex (66 or 0x66)";
        return false;
    }
    o.expect = true;
    o.expect_byte = byte[0];
    return true;
}

struct Option {
    const char* name;
    const char* value;    // what it takes, as the usage shows it; null for a flag
    const char* help;     // lines after the first are indented to the first's column
    bool Options::*flag;  // what a flag sets; else apply() takes the value
    bool (*apply)(const char* name, const std::string& value, Options& o, std::string& error);
};

const Option options_table[] = {
    {"--tool", "TEXT", "driver and station address, e.g. \"HSL,0,254,0,0,0\"", nullptr,
     [](const char*, const std::string& v, Options& o, std::string&) {
         // A separate flag, so that an empty text still selects SetPLCTool.
         o.has_tool = true;
         o.tool = v;
         return true;
     }},
    {"--long", nullptr, "long request, up to 1024 bytes (else up to 128)", &Options::long_send, nullptr},
    {"--timed", "MS", "send with the driver's time-out MS", nullptr,
     [](const char* name, const std::string& v, Options& o, std::string& e) {
         o.timed = true;
         return Number_Value(name, v, 0, 0x7FFFFFFF, "milliseconds from 0 to 2147483647", o.timed_ms, e);
     }},
    {"--wait", "MS", "wait MS for the answer (else 30000 ms per wait)", nullptr,
     [](const char* name, const std::string& v, Options& o, std::string& e) {
         o.wait = true;
         return Number_Value(name, v, 0, 0xFFFFFFFF, "milliseconds from 0 to 4294967295", o.wait_ms, e);
     }},
    {"--expect", "BYTE", "fetch once more when the answer does not begin with BYTE (hex)", nullptr, Expect_Value},
    {"--repeat", "N", "N exchanges on the port; prints the round trip's min/median/max", nullptr,
     [](const char* name, const std::string& v, Options& o, std::string& e) {
         return Number_Value(name, v, 1, 1000000, "a count from 1 to 1000000", o.repeat, e);
     }},
    {"--port-info", nullptr,
     "also print the library's ident, the tool text as the library\n"
     "left it, and the resend counter before the exchange",
     &Options::port_info, nullptr},
    {"--help", nullptr, "print this text and exit", &Options::help, nullptr},
    {"--version", nullptr, "print the version of the kit plcmsg came with and exit", &Options::version, nullptr},
};

// Names must match exactly; shortened forms are not found.
const Option* Find_Option(const std::string& name) {
    for (const Option& option : options_table) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

std::string Option_Words(const Option& option) {
    return std::string(option.name) + (option.value != nullptr ? std::string(" ") + option.value : std::string());
}

// The options that exclude each other, and the request's size for its sender.
bool Check_Together(const Options& o, std::string& error) {
    // Runs after all arguments are read, so the order of the options does not matter.
    if (o.long_send && o.timed) {
        error = "--long and --timed exclude each other (UNITOL has no time-out)";
        return false;
    }
    if (o.expect && o.wait) {
        error = "--expect and --wait exclude each other (UNITI_2 waits 30000 ms)";
        return false;
    }
    // A request of 200 bytes passes with --long and is refused without it. An empty request
    // passes.
    size_t limit = o.long_send ? PLCLINK_LONG_DATA : PLCLINK_SHORT_DATA;
    if (o.request.size() > limit) {
        error = "the request has " + std::to_string(o.request.size()) + " bytes; " +
                (o.long_send ? std::string("UNITOL takes at most 1024")
                             : std::string(o.timed ? "UNITO_TIMEOUT" : "UNITO") +
                                   " takes at most 128 (--long sends up to 1024)");
        return false;
    }
    return true;
}

}  // namespace

std::string Usage() {
    const size_t width = 80, column = 16;
    std::string text = "usage: plcmsg";
    size_t line_start = 0;
    std::vector<std::string> words;
    for (const Option& option : options_table) {
        // the synopsis shows what a run takes
        if (option.flag != &Options::help && option.flag != &Options::version) {
            words.push_back("[" + Option_Words(option) + "]");
        }
    }
    words.push_back("HEX...");
    for (const std::string& word : words) {
        if (text.size() - line_start + 1 + word.size() > width) {
            text += "\n";
            line_start = text.size();
            text += std::string(13, ' ');
        }
        text += " " + word;
    }
    text +=
        "\n\n"
        "Opens the link (SetPLCTool TEXT, else Open_Unite), gets a port, sends the\n"
        "request HEX (UNITO; UNITOL with --long; UNITO_TIMEOUT MS with --timed),\n"
        "collects the answer (UNITI; UNITI_TIMEOUT MS with --wait; UNITI_2 BYTE with\n"
        "--expect), frees the port and closes the link.\n\n";
    auto row = [&](const std::string& words_of, const char* help) {
        std::string left = "  " + words_of;
        left += std::string(left.size() < column ? column - left.size() : 1, ' ');
        for (const char* c = help; *c != '\0'; ++c) {
            left += *c;
            if (*c == '\n') {
                left += std::string(column, ' ');
            }
        }
        text += left + "\n";
    };
    for (const Option& option : options_table) {
        row(Option_Words(option), option.help);
    }
    row("HEX", "request bytes: 36 06, 3606 or 0x3606");
    text +=
        "\n"
        "Exit status: 0 success (also for 146, with a note), 1 any other result,\n"
        "2 bad arguments.\n";
    return text;
}

bool Parse_Args(const std::vector<std::string>& args, Options& options, std::string& error) {
    Options parsed;
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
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
        size_t equals = arg.find('=');
        std::string name = arg.substr(0, equals);
        const Option* option = Find_Option(name);
        if (option == nullptr) {
            error = "unknown option " + name;
            return false;
        }
        std::string value;
        if (equals != std::string::npos) {
            if (option->value == nullptr) {
                error = name + " takes no value";
                return false;
            }
            value = arg.substr(equals + 1);
        } else if (option->value != nullptr) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        if (option->flag != nullptr) {
            parsed.*option->flag = true;
        } else if (!option->apply(option->name, value, parsed, error)) {
            return false;
        }
    }
    if (!parsed.help && !parsed.version && !Check_Together(parsed, error)) {
        return false;
    }
    options = parsed;
    return true;
}

std::string Meaning(const std::string& entry, int code) { return plclink_results::Meaning_Of(entry.c_str(), code); }

// ---- The exchanges ---------------------------------------------------------

namespace {

std::string Bytes_Line(size_t n, const uint8_t* data) {
    // No data means no colon: "0 bytes".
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

// SetPLCTool with the option's text (which it rewrites in `tool`), else
// Open_Unite.
bool Open_Link(const Api& api, const Options& o, std::vector<char>& tool, std::ostream& out) {
    // The entry gets a writable, zero-terminated copy, since the options are const. The vector
    // belongs to Run, so Port_Info can print the changed text later.
    tool.assign(o.tool.begin(), o.tool.end());
    tool.push_back('\0');
    const char* entry = o.has_tool ? "SetPLCTool" : "Open_Unite";
    int16_t result = o.has_tool ? api.SetPLCTool(tool.data()) : api.Open_Unite();
    if (result != PLCLINK_OK) {
        Report(out, entry, result);
        // Nothing is open at this point, so Run returns without closing.
        return false;
    }
    out << "open:    " << entry << (o.has_tool ? " \"" + o.tool + "\"" : std::string()) << "\n";
    return true;
}

void Port_Info(const Api& api, const Options& o, const std::vector<char>& tool, std::ostream& out) {
    out << "ident:   " << api.Get_Ident() << " (Get_Ident)\n";
    if (o.has_tool) {
        out << "tool:    \"" << tool.data() << "\" (the text as SetPLCTool left it)\n";
    }
    // The cast shows the 16-bit counter as unsigned: a returned -1 prints as 65535.
    out << "resends: " << static_cast<uint16_t>(api.UNITObis(-1)) << " before (UNITObis(-1))\n";
}

// State shared by all exchanges of a run. Run initialises the first three members by position, so
// their order matters.
struct Exchanges {
    const char* send_entry;
    const char* receive_entry;
    std::vector<double> round_trips;
    bool noted_ff = false;
    bool failed = false;
};

// These two choose names by the same tests, in the same order, as Exchange chooses its calls.
// Change them together, or the output names an entry that was not called.
const char* Send_Entry(const Options& o) { return o.long_send ? "UNITOL" : o.timed ? "UNITO_TIMEOUT" : "UNITO"; }
const char* Receive_Entry(const Options& o) { return o.wait ? "UNITI_TIMEOUT" : o.expect ? "UNITI_2" : "UNITI"; }

// One send and one receive on `port`; false, reported, on a failure. The
// answer record has room for any answer.
bool Exchange(const Api& api, const Options& o, int16_t port, const MessageRecord& request, MessageRecord& answer,
              Exchanges& done, std::ostream& out) {
    // The time covers the send and the wait for the answer. A steady clock is not disturbed by
    // changes to the system time.
    auto start = std::chrono::steady_clock::now();
    int16_t result = o.long_send ? api.UNITOL(port, &request)
                     : o.timed   ? api.UNITO_TIMEOUT(port, &request, o.timed_ms)
                                 : api.UNITO(port, &request);
    if (result != PLCLINK_OK) {
        Report(out, done.send_entry, result);
        return false;
    }
    // The record is reused for each repeat, so it is cleared to keep bytes of the last answer out
    // of this one. The capacity must be set again afterwards; it counts the length field and the
    // data, but not itself.
    memset(&answer, 0, sizeof answer);
    answer.capacity = sizeof answer.length + sizeof answer.data;
    result = o.wait     ? api.UNITI_TIMEOUT(port, &answer, o.wait_ms)
             : o.expect ? api.UNITI_2(port, &answer, o.expect_byte)
                        : api.UNITI(port, &answer);
    auto end = std::chrono::steady_clock::now();
    // Two results count as success. Any other returns before a time is stored, so the statistics
    // hold complete exchanges only.
    if (result != PLCLINK_OK && result != PLCLINK_ANSWER_FF) {
        Report(out, done.receive_entry, result);
        return false;
    }
    done.round_trips.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    // Only the first answer is printed, so --repeat 1000 does not print 1000 lines.
    if (done.round_trips.size() == 1) {
        std::string how = std::string(done.receive_entry) + (o.wait ? " " + std::to_string(o.wait_ms) + " ms" : "") +
                          (o.expect ? " " + Hex_Text(&o.expect_byte, 1) : "");
        out << "answer:  " << how << ", " << Bytes_Line(answer.length, answer.data) << "\n";
    }
    // Reported once per run, however many repeats give the same result.
    if (result == PLCLINK_ANSWER_FF && !done.noted_ff) {
        Report(out, done.receive_entry, result);
        out << "note:    146 is a success: the answer stands in the record\n";
        done.noted_ff = true;
    }
    return true;
}

// Takes a copy, so sorting does not disturb the caller's order of times.
void Print_Round_Trips(std::vector<double> ms, std::ostream& out) {
    // Happens when the very first exchange failed.
    if (ms.empty()) {
        return;
    }
    std::sort(ms.begin(), ms.end());
    size_t n = ms.size();
    if (n == 1) {
        out << "round trip: " << Ms(ms[0]) << "\n";
        return;
    }
    // An even count averages the middle two: for 1, 2, 4 and 9 ms the median is (2 + 4) / 2 = 3
    // ms. An odd count takes the middle one.
    double median = n % 2 == 1 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    out << "round trip over " << n << " exchanges: min " << Ms(ms.front()) << ", median " << Ms(median) << ", max "
        << Ms(ms.back()) << "\n";
}

}  // namespace

// Once the link is open, each way out must pass Close_Unite, and once a port is held, Free_Port
// before it.
int Run(const Api& api, const Options& options, std::ostream& out) {
    std::vector<char> tool;
    if (!Open_Link(api, options, tool, out)) {
        return EXIT_RESULT;
    }
    if (options.port_info) {
        Port_Info(api, options, tool, out);
    }
    int16_t port = 0;
    int16_t result = api.Get_Port(&port);
    if (result != PLCLINK_OK) {
        Report(out, "Get_Port", result);
        // No port was obtained, so only the link is given back.
        api.Close_Unite();
        return EXIT_RESULT;
    }
    out << "port:    " << port << "\n";

    // Full-size records (1028 bytes each, value-initialised): any request
    // and any answer fit.
    MessageRecord request{};
    MessageRecord answer{};
    // The size fits the field and the copy fits the record because Check_Together has limited the
    // request. Options built without Parse_Args must keep the same limit.
    request.length = static_cast<uint16_t>(options.request.size());
    std::copy(options.request.begin(), options.request.end(), request.data);
    Exchanges done{Send_Entry(options), Receive_Entry(options), {}};
    out << "request: " << done.send_entry << (options.timed ? " " + std::to_string(options.timed_ms) + " ms" : "")
        << ", " << Bytes_Line(options.request.size(), request.data) << "\n";
    // The first failure ends the loop but not the run: times so far are printed, and port and link
    // are still released.
    for (uint32_t i = 0; i < options.repeat && !done.failed; ++i) {
        done.failed = !Exchange(api, options, port, request, answer, done, out);
    }
    Print_Round_Trips(done.round_trips, out);

    out << "resends: " << static_cast<uint16_t>(api.UNITObis(-1)) << " (UNITObis(-1))\n";
    result = api.Free_Port(port);
    if (result != PLCLINK_OK) {
        Report(out, "Free_Port", result);
        // A port that cannot be freed makes the run fail even if all exchanges worked, yet the
        // link is closed all the same.
        done.failed = true;
    }
    api.Close_Unite();
    return done.failed ? EXIT_RESULT : EXIT_OK;
}

int Main(const std::vector<std::string>& args, const Api* (*load)(std::ostream& err), std::ostream& out,
         std::ostream& err) {
    Options options;
    std::string error;
    if (!Parse_Args(args, options, error)) {
        err << "plcmsg: " << error << "\n\n" << Usage();
        return EXIT_USAGE;
    }
    if (options.help) {
        out << Usage();
        return EXIT_OK;
    }
    // Needs no library: says which kit the program came from.
    if (options.version) {
        out << "plcmsg " << PLCLINK_VERSION << "\n";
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
