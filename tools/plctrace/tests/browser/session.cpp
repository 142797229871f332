// Scripted host sessions against the simulator (linked in), each writing a
// simulator trace and what the host saw, per port, as JSON for the report's
// browser check:
//   report_session SCENARIO DIR  ->  DIR/SCENARIO.trace, DIR/SCENARIO.expect.json
// The expectations come from the host's results only, in the report's terms
// (0 answered, 146, timeouts: 103, 101, refused: 6, 105), never from the trace.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/hex.h"
#include "plclink.h"

namespace {

struct Tally {
    int exchanges = 0;
    int ok = 0;
    int ff = 0;
    int timeout = 0;
    int refused = 0;
    int other = 0;
    int resends = 0;
};

struct Step {
    int port_index;       // into the ports the session got
    const char* request;  // hex
};

std::mutex tally_mutex;
std::map<int, Tally> tallies;
std::map<std::string, int> requests;  // distinct first bytes, as the session sent them
int failures = 0;

void Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(tally_mutex);
    fprintf(stderr, "report_session: %s\n", what.c_str());
    ++failures;
}

MessageRecord Request(const char* hex) {
    MessageRecord record{};
    std::vector<uint8_t> bytes;
    plclink_tools::Parse_Hex(hex, bytes);
    record.length = static_cast<uint16_t>(bytes.size());
    memcpy(record.data, bytes.data(), bytes.size());
    return record;
}

void Add(int16_t port, const Tally& delta) {
    std::lock_guard<std::mutex> lock(tally_mutex);
    Tally& t = tallies[port];
    t.exchanges += delta.exchanges;
    t.ok += delta.ok;
    t.ff += delta.ff;
    t.timeout += delta.timeout;
    t.refused += delta.refused;
    t.other += delta.other;
    t.resends += delta.resends;
}

// One exchange as a host makes it; `wait_ms` 0 means UNITI. Resends are the
// caller's to count.
Tally Exchange(int16_t port, const char* hex, uint32_t wait_ms) {
    MessageRecord request = Request(hex);
    MessageRecord answer{};
    answer.capacity = 2 + PLCLINK_SHORT_DATA;
    Tally delta;
    delta.exchanges = 1;
    int16_t sent = UNITO(port, &request);
    {
        std::lock_guard<std::mutex> lock(tally_mutex);
        requests[hex] += 1;
    }
    if (sent == PLCLINK_DRIVER_REFUSED || sent == PLCLINK_PORT_BUSY) {
        delta.refused = 1;
        return delta;
    }
    if (sent != PLCLINK_OK) {
        Fail("UNITO on port " + std::to_string(port) + " gave " + std::to_string(sent));
        return delta;
    }
    int16_t got = wait_ms == 0 ? UNITI(port, &answer) : UNITI_TIMEOUT(port, &answer, wait_ms);
    if (got == PLCLINK_OK) {
        delta.ok = 1;
    } else if (got == PLCLINK_ANSWER_FF) {
        delta.ff = 1;
    } else if (got == PLCLINK_NO_ANSWER || got == PLCLINK_RESEND_REFUSED) {
        delta.timeout = 1;  // 101: the wait ran out and the resend was refused
    } else if (got == PLCLINK_DRIVER_REFUSED) {
        delta.refused = 1;
    } else {
        delta.other = 1;
    }
    return delta;
}

struct Scenario {
    const char* name;
    const char* tool;  // SetPLCTool text, or null for Open_Unite
    const char* config;
    int ports;
    uint32_t wait_ms;
    bool threads;                     // one thread per port, all at once
    int pause_ms;                     // the host's pause between exchanges
    std::vector<const char*> script;  // requests each port sends in turn (threads), or in order round the ports
};

const Scenario kScenarios[] = {
    {"plain",
     nullptr,
     "36 06 => 66 06 00 2A\n37 => FF 01\n38 => none\n39 => 79 01 02 03 04 05 06 07\nrefuse send 7\n",
     2,
     0,
     false,
     4,
     {"36 06", "37", "39 00", "36 06", "38", "36 06", "36 06", "39 01", "37", "36 06", "39 02", "36 06"}},
    {"hsl",
     "HSL,0,254,0,0,0",
     "delay 10\n36 06 => 66 06 00 2A\n37 => FF 01\n38 => none\n3A => 7A 00 delay 2\ndrop every 4\n",
     2,
     30,
     false,
     0,
     {"36 06", "36 06", "3A 01", "37", "36 06", "38", "36 06", "3A 02", "36 06", "36 06", "37", "36 06", "3A 03",
      "36 06", "36 06", "38"}},
    {"ports16",
     "HSL,0,254,0,0,0",
     "delay 4\n36 06 => 66 06 00 2A\n3A => 7A 00 delay 12\n38 => none\n",
     16,
     200,
     true,
     1,
     {"36 06", "3A 01", "36 06", "36 06", "3A 02", "36 06"}},
    // Answers slow for a while: from 30 ms to 190 ms and back, all inside
    // the host's wait of 250 ms.
    {"ramp",
     "HSL,0,254,0,0,0",
     "3B 30 => 7B 30 delay 30\n3B 50 => 7B 50 delay 50\n3B 70 => 7B 70 delay 70\n3B 90 => 7B 90 delay 90\n"
     "3B B0 => 7B B0 delay 110\n3B D0 => 7B D0 delay 130\n3B F0 => 7B F0 delay 150\n3C 10 => 7C 10 delay 170\n"
     "3C 30 => 7C 30 delay 190\n* => echo\ndelay 20\n",
     1,
     250,
     false,
     20,
     {"3B 30", "3B 30", "3B 50", "3B 50", "3B 70", "3B 70", "3B 90", "3B 90", "3B B0", "3B B0", "3B D0", "3B D0",
      "3B F0", "3B F0", "3C 10", "3C 10", "3C 30", "3C 30", "3C 30", "3C 10", "3C 10", "3B F0", "3B F0", "3B D0",
      "3B D0", "3B B0", "3B B0", "3B 90", "3B 90", "3B 70", "3B 70", "3B 50", "3B 50", "3B 30", "3B 30"}},
};

// The last port of a threaded session also sends one request never answered.
const char* kNever = "38";

void Write_Expect(const std::string& path, bool ramp) {
    std::ofstream out(path);
    out << "{\"ports\": {";
    bool first = true;
    for (const auto& entry : tallies) {
        const Tally& t = entry.second;
        out << (first ? "" : ", ") << "\"" << entry.first << "\": {\"exchanges\": " << t.exchanges
            << ", \"ok\": " << t.ok << ", \"ff\": " << t.ff << ", \"timeout\": " << t.timeout
            << ", \"refused\": " << t.refused << ", \"other\": " << t.other << ", \"resent\": " << t.resends << "}";
        first = false;
    }
    out << "}, \"requests\": " << requests.size() << ", \"damaged\": 0, \"max_load_ms\": 5000";
    if (ramp) {
        out << ", \"ramp_port\": " << tallies.begin()->first;
    }
    out << "}\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: report_session plain|hsl|ports16|ramp DIR\n");
        return 2;
    }
    const Scenario* scenario = nullptr;
    for (const Scenario& s : kScenarios) {
        if (strcmp(s.name, argv[1]) == 0) {
            scenario = &s;
        }
    }
    if (scenario == nullptr) {
        fprintf(stderr, "report_session: no scenario %s\n", argv[1]);
        return 2;
    }
    std::string base = std::string(argv[2]) + "/" + scenario->name;
    std::string config = base + ".conf", trace = base + ".trace", expect = base + ".expect.json";
    remove(trace.c_str());
    remove(expect.c_str());
    std::ofstream(config) << scenario->config;
    setenv("PLCSIM_CONFIG", config.c_str(), 1);
    setenv("PLCSIM_TRACE", trace.c_str(), 1);

    bool hsl = scenario->tool != nullptr;
    char tool[64] = {};
    if (hsl) {
        snprintf(tool, sizeof tool, "%s", scenario->tool);
    }
    if ((hsl ? SetPLCTool(tool) : Open_Unite()) != PLCLINK_OK) {
        fprintf(stderr, "report_session: the link did not open\n");
        return 1;
    }
    int16_t counter_before = UNITObis(-1);
    std::vector<int16_t> ports(scenario->ports);
    for (int16_t& port : ports) {
        if (Get_Port(&port) != PLCLINK_OK) {
            fprintf(stderr, "report_session: no port\n");
            return 1;
        }
        tallies[port];  // a port with nothing answered still has a lane
    }
    if (scenario->threads) {
        // Ports at once: with no answer dropped, only a wait that never saw
        // an answer made the HSL resend.
        std::vector<std::thread> threads;
        for (size_t i = 0; i < ports.size(); ++i) {
            threads.emplace_back([&, i] {
                std::vector<const char*> script = scenario->script;
                if (i + 1 == ports.size()) {
                    script.push_back(kNever);
                }
                for (const char* hex : script) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(scenario->pause_ms));
                    Tally delta = Exchange(ports[i], hex, scenario->wait_ms);
                    delta.resends = hsl ? delta.timeout : 0;
                    Add(ports[i], delta);
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
    } else {
        // One exchange at a time: the counter tells each one's resends, also
        // those of a dropped answer that the resend then brought.
        for (size_t i = 0; i < scenario->script.size(); ++i) {
            int16_t port = ports[i % ports.size()];
            std::this_thread::sleep_for(std::chrono::milliseconds(scenario->pause_ms));
            int16_t before = UNITObis(-1);
            Tally delta = Exchange(port, scenario->script[i], scenario->wait_ms);
            delta.resends = static_cast<int16_t>(UNITObis(-1) - before);
            Add(port, delta);
        }
    }
    int resends = 0;
    for (const auto& entry : tallies) {
        resends += entry.second.resends;
    }
    int16_t counted = static_cast<int16_t>(UNITObis(-1) - counter_before);
    if (resends != counted) {
        Fail("resends counted per port " + std::to_string(resends) + ", by the library " + std::to_string(counted));
    }
    for (int16_t port : ports) {
        Free_Port(port);
    }
    Close_Unite();
    Write_Expect(expect, strcmp(scenario->name, "ramp") == 0);
    return failures == 0 ? 0 : 1;
}
