// Sample host sessions against the simulator (linked in), for the Wireshark
// checks: each writes a simulator trace and the host's own record of every
// exchange it made, with the result it got:
//   wireshark_session SCENARIO DIR  ->  DIR/SCENARIO.trace, DIR/SCENARIO.host.json
// `wireshark_session --list` names the scenarios. The record comes from the
// host's results only, never from the trace.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/hex.h"
#include "plclink.h"

namespace {

// One exchange as the host saw it. The request is kept as the script's hex text, since that is
// what the JSON record shows.
struct Result {
    int port;
    std::string request;
    int sent;      // what the sender returned
    int received;  // what the receive returned; -1000 when there was none (the send failed)
};

// Guards results while the port threads run. Write_Record takes no lock, because main has joined
// the threads before it calls it.
std::mutex results_mutex;
std::vector<Result> results;

// `receive_always`: the host receives even when its send failed, as a host
// that ignores a 105 does.
void Exchange(int16_t port, const char* hex, uint32_t wait_ms, bool receive_always) {
    if (hex[0] == '~') {  // a pause in the script: "~200"
        std::this_thread::sleep_for(std::chrono::milliseconds(atoi(hex + 1)));
        return;
    }
    MessageRecord request{};
    std::vector<uint8_t> bytes;
    plclink_tools::Parse_Hex(hex, bytes);
    request.length = static_cast<uint16_t>(bytes.size());
    memcpy(request.data, bytes.data(), bytes.size());
    MessageRecord answer{};
    answer.capacity = 2 + PLCLINK_SHORT_DATA;
    Result r{port, hex, UNITO(port, &request), -1000};
    auto receive = [&] { return wait_ms == 0 ? UNITI(port, &answer) : UNITI_TIMEOUT(port, &answer, wait_ms); };
    if (r.sent == PLCLINK_OK) {
        r.received = receive();
    }
    std::lock_guard<std::mutex> lock(results_mutex);
    results.push_back(r);
    if (r.sent != PLCLINK_OK && receive_always) {
        // The receive after a failed send is a library call of its own.
        Result alone{port, "", PLCLINK_OK, receive()};
        results.push_back(alone);
    }
}

struct Scenario {
    const char* name;
    const char* tool;    // SetPLCTool text, or null for Open_Unite (the plain driver)
    const char* config;  // the simulator's rules
    int ports;
    uint32_t wait_ms;                 // 0: UNITI
    bool threads;                     // one thread per port, all at once; else round the ports in turn
    int pause_ms;                     // between exchanges
    std::vector<const char*> script;  // requests; "~N" pauses N ms
    bool receive_always = false;      // receive after a failed send too
};

const Scenario kScenarios[] = {
    {"plain",
     nullptr,
     "36 06 => 66 06 00 2A\n39 => 79 01 02 03\n",
     1,
     0,
     false,
     2,
     {"36 06", "39 00", "36 06", "39 01", "36 06", "36 06"}},
    {"hsl_drops",
     "HSL,0,254,0,0,0",
     "delay 8\n36 06 => 66 06 00 2A\n3A => 7A 00 delay 2\ndrop every 3\n",
     2,
     40,
     false,
     0,
     {"36 06", "36 06", "3A 01", "36 06", "3A 02", "36 06", "36 06", "3A 03", "36 06", "36 06", "3A 04"}},
    {"no_answer",
     "HSL,0,254,0,0,0",
     "delay 4\n36 06 => 66 06 00 2A\n38 => none\n",
     1,
     30,
     false,
     0,
     {"36 06", "38", "36 06", "38 01", "36 06"}},
    {"refusals",
     nullptr,
     "36 06 => 66 06 00 2A\nrefuse check 2\nrefuse send 4\nrefuse fetch 5\n",
     1,
     0,
     false,
     2,
     {"36 06", "36 06", "36 06", "36 06", "36 06", "36 06", "36 06"}},
    {"answer_ff",
     nullptr,
     "36 06 => 66 06 00 2A\n37 => FF 01\n37 00 => FF\n",
     1,
     0,
     false,
     2,
     {"36 06", "37", "37 00", "36 06", "37"}},
    {"late",
     "HSL,0,254,0,0,0",
     "delay 6\n36 08 => 66 08 00 2B delay 90\n* => echo\n",
     1,
     30,
     false,
     120,
     {"36 06", "36 08", "36 06", "36 06"}},
    // For the picture in docs/wireshark.md: two ports, answers of three speeds, some lost.
    {"screenshot",
     "HSL,0,254,0,0,0",
     "delay 4\n36 06 => 66 06 00 2A\n3A => 7A 00 delay 25\n3B => 7B 00 01 delay 60\ndrop every 11\n",
     2,
     100,
     true,
     60,
     {"36 06", "36 06", "3A 01", "36 06", "3B 01", "36 06", "36 06", "3A 02", "36 06", "36 06",
      "3B 02", "36 06", "3A 03", "36 06", "36 06", "36 06", "3B 03", "3A 04", "36 06", "36 06",
      "36 06", "3A 05", "36 06", "3B 04", "36 06", "36 06", "3A 06", "36 06", "36 06", "3B 05"}},
    // A late answer thrown away after the host's next sends were refused
    // (105): the 101 leaves the request with the driver, which refuses the
    // next checks until its answer comes; the send after the pause throws
    // that answer away.
    {"late_after_105",
     "HSL,0,254,0,0,0",
     "delay 5\n3B => 66 3B delay 120\n* => echo\n",
     1,
     40,
     false,
     0,
     {"3B", "36 01", "36 02", "~200", "36 03"}},
    // The answer of an earlier request: after a 101 and a refused send, a
    // host that receives anyway gets the answer of the request before.
    {"earlier_answer",
     "HSL,0,254,0,0,0",
     "delay 5\n36 01 => 66 01 00 2A delay 80\n* => echo\n",
     1,
     40,
     false,
     0,
     {"36 01", "39 01", "~100", "36 06"},
     true},
    {"ports",
     "HSL,0,254,0,0,0",
     "delay 3\n36 06 => 66 06 00 2A\n3A => 7A 00 delay 9\ndrop every 7\n38 => none\n",
     4,
     40,
     true,
     1,
     {"36 06", "3A 01", "36 06", "36 06", "3A 02", "38", "36 06"}},
};

// The request goes into the JSON without escaping, which holds as long as the scripts contain only
// hex digits and spaces. With several threads the order is that in which exchanges finished.
void Write_Record(const std::string& path) {
    std::ofstream out(path);
    out << "{\"exchanges\": [";
    for (size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        out << (i == 0 ? "\n" : ",\n") << "  {\"port\": " << r.port << ", \"request\": \"" << r.request
            << "\", \"sent\": " << r.sent << ", \"received\": " << r.received << "}";
    }
    out << "\n]}\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--list") == 0) {
        for (const Scenario& s : kScenarios) {
            printf("%s\n", s.name);
        }
        return 0;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: wireshark_session SCENARIO DIR | --list\n");
        return 2;
    }
    const Scenario* scenario = nullptr;
    for (const Scenario& s : kScenarios) {
        if (strcmp(s.name, argv[1]) == 0) {
            scenario = &s;
        }
    }
    if (scenario == nullptr) {
        fprintf(stderr, "wireshark_session: no scenario %s\n", argv[1]);
        return 2;
    }
    std::string base = std::string(argv[2]) + "/" + scenario->name;
    std::string config = base + ".conf", trace = base + ".trace", record = base + ".host.json";
    remove(trace.c_str());
    remove(record.c_str());
    std::ofstream(config) << scenario->config;
    setenv("PLCSIM_CONFIG", config.c_str(), 1);
    setenv("PLCSIM_TRACE", trace.c_str(), 1);

    char tool[64] = {};
    if (scenario->tool != nullptr) {
        snprintf(tool, sizeof tool, "%s", scenario->tool);
    }
    if ((scenario->tool != nullptr ? SetPLCTool(tool) : Open_Unite()) != PLCLINK_OK) {
        fprintf(stderr, "wireshark_session: the link did not open\n");
        return 1;
    }
    std::vector<int16_t> ports(static_cast<size_t>(scenario->ports));
    for (int16_t& port : ports) {
        if (Get_Port(&port) != PLCLINK_OK) {
            fprintf(stderr, "wireshark_session: no port\n");
            return 1;
        }
    }
    auto pause = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(scenario->pause_ms)); };
    if (scenario->threads) {
        std::vector<std::thread> threads;
        for (int16_t port : ports) {
            threads.emplace_back([&, port] {
                for (const char* hex : scenario->script) {
                    pause();
                    Exchange(port, hex, scenario->wait_ms, scenario->receive_always);
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
    } else {
        for (size_t i = 0; i < scenario->script.size(); ++i) {
            pause();
            Exchange(ports[i % ports.size()], scenario->script[i], scenario->wait_ms, scenario->receive_always);
        }
    }
    for (int16_t port : ports) {
        Free_Port(port);
    }
    Close_Unite();
    Write_Record(record);
    return 0;
}
