// The library against the simulator in this process, the writer counting
// the simulator's driver calls: every entry and code the host got is what
// the figures and the file say, faults and all.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "metrics/table.h"
#include "metrics_files.h"
#include "plclink.h"
#include "sim.h"

namespace {

using Tally = std::map<std::pair<std::string, int>, uint64_t>;

// Serves requests and answers alike: an empty list gives a record of length 0 with its capacity
// set, ready to be received into.
MessageRecord Record(std::vector<uint8_t> bytes) {
    MessageRecord r = {};
    r.capacity = sizeof r.data + 2;
    r.length = static_cast<uint16_t>(bytes.size());
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) {
        memcpy(r.data, bytes.data(), bytes.size());
    }
    return r;
}

// Finds a counter by exported name and code, the way Metrics_Count chose it: a code the row does
// not list is read from the last slot. An unknown name fails the test but returns 0, so the
// remaining comparisons still run.
uint64_t Figure(const Metrics_Table& table, const std::string& entry, int result) {
    for (size_t e = 0; e < ENTRY_COUNT; ++e) {
        const Metrics_Entry_Row& row = METRICS_ENTRIES[e];
        if (entry != row.name) {
            continue;
        }
        for (size_t i = 0; i < row.result_count; ++i) {
            if (row.results[i] == result) {
                return table.calls[e][i];
            }
        }
        return table.calls[e][METRICS_RESULTS_MAX];
    }
    ADD_FAILURE() << "no entry " << entry;
    return 0;
}

// Each test sets the simulator up with Configure, starts the writer, makes library calls while
// tallying their results in `got`, stops the writer and then compares the tally with the figures.
// Reset before and after keeps one test's simulator state from the next.
class HostView : public ::testing::Test {
protected:
    std::string folder = Metrics_Temp_Folder("host");
    // Built from `folder`, which must therefore stay declared before it.
    std::string config = folder + "/plcsim.conf";
    // The host's side of the comparison: how often each pair of exported entry name and result
    // code was returned.
    Tally got;

    void SetUp() override {
        unsetenv("PLCSIM_TRACE");
        unsetenv("PLCSIM_METRICS");
        plcsim::Reset();
    }
    void TearDown() override {
        plcsim::Reset();
        unsetenv("PLCSIM_CONFIG");
    }

    void Configure(const std::string& text) {
        // The stream is a temporary, so the rules are flushed and closed before the variable names
        // the file and Reset runs.
        std::ofstream(config) << text;
        setenv("PLCSIM_CONFIG", config.c_str(), 1);
        plcsim::Reset();
    }

    // Each call as far as driver calls can show it: a sender stopped before
    // its send makes no call of its own kind, a receive on the plain driver
    // does not show which it was.
    int16_t Note(const std::string& entry, int16_t result) {
        bool sender = entry == "UNITO" || entry == "UNITOL" || entry == "UNITO_TIMEOUT";
        bool unsent = result == PLCLINK_PORT_BUSY || result == PLCLINK_EMPTY_REQUEST || result == PLCLINK_TOO_LONG;
        // UNITO returning PLCLINK_PORT_BUSY is tallied under "sender", while UNITO returning
        // PLCLINK_OK keeps its own name.
        std::string shown = sender && unsent ? "sender" : entry;
        if (entry == "UNITI" || entry == "UNITI_TIMEOUT") {
            shown = "receive";
        } else if (entry == "SetPLCTool" || entry == "Open_Unite") {
            shown = "SetPLCTool/Open_Unite";
        } else if (entry == "Close_Unite") {
            shown = "Close_Unite/ShutDownPCNC";
        }
        ++got[{shown, result}];
        // The result is passed through unchanged, so a call can be tallied and tested in one
        // expression.
        return result;
    }

    void Expect_Figures_Are_What_The_Host_Got(const std::string& file) {
        const Metrics_Table& table = Metrics_Figures();
        uint64_t counted = 0;
        for (size_t e = 0; e < ENTRY_COUNT; ++e) {
            // The bound is inclusive to take in the slot for unlisted codes; a call that landed
            // there by mistake then shows up in the sum.
            for (size_t i = 0; i <= METRICS_RESULTS_MAX; ++i) {
                counted += table.calls[e][i];
            }
        }
        uint64_t made = 0;
        for (const auto& [key, n] : got) {
            EXPECT_EQ(Figure(table, key.first, key.second), n) << key.first << " " << key.second;
            made += n;
        }
        // The loop above looks only at pairs the host got. Equal totals rule out counts under any
        // other pair.
        EXPECT_EQ(counted, made) << "calls counted that the host never made";
        std::string text = Slurp(file);
        for (const auto& [key, n] : got) {
            // The text starts at the entry label, so program and process need not be known. The
            // closing brace before the number and the line feed after it make the match exact: a
            // count of 1 is not found in 12.
            std::string series = ",entry=\"" + key.first + "\",result=\"" + std::to_string(key.second) + "\"} ";
            EXPECT_NE(text.find(series + std::to_string(n) + "\n"), std::string::npos) << series << n;
        }
        EXPECT_EQ(Promtool_Says(file), "");
    }
};

}  // namespace

TEST_F(HostView, EveryCodeTheHostGotIsCounted) {
    // Refusals of every kind, lost answers, 0xFF answers, answers never given.
    Configure(
        "FF => FF 01\n38 => none\nrefuse send every 7\nrefuse check every 11\nrefuse fetch every 13\n"
        "drop every 5\nrefuse port 3\nrefuse release 2\n");
    ASSERT_TRUE(Metrics_Start_Manual(Setup_For(folder, 3600), 0, 1800000000000ull));
    // A fixed seed and plain remainders give the same requests on every run, where the standard
    // distributions may differ between libraries.
    std::mt19937 random(27);
    char tool[] = "SIM,1,2,3,4,5";
    Note("SetPLCTool", SetPLCTool(tool));
    for (int round = 0; round < 6; ++round) {
        int16_t port = 0;
        if (Note("Get_Port", Get_Port(&port)) != PLCLINK_OK) {
            // Without a port there is nothing to send on or to free, so the round ends with only
            // the refusal tallied.
            continue;
        }
        for (int i = 0; i < 40; ++i) {
            uint8_t first = std::vector<uint8_t>{0x36, 0x37, 0x38, 0xFF}[random() % 4];
            MessageRecord request = Record({first, static_cast<uint8_t>(i)});
            MessageRecord answer = Record({});
            int16_t sent = 0;
            switch (random() % 3) {
                case 0:
                    sent = Note("UNITO", UNITO(port, &request));
                    break;
                case 1:
                    sent = Note("UNITOL", UNITOL(port, &request));
                    break;
                default:
                    sent = Note("UNITO_TIMEOUT", UNITO_TIMEOUT(port, &request, 50));
                    break;
            }
            // A receive is tried only after a send that went out. With nothing outstanding the
            // library may refuse it without a driver call, and the tally would hold a result the
            // writer never saw.
            if (sent == PLCLINK_OK) {
                Note("UNITI", UNITI(port, &answer));
            }
        }
        Note("Free_Port", Free_Port(port));
    }
    Note("Close_Unite", Close_Unite());
    // The test makes no turn of its own, so the stop has to come before the figures and the file
    // are read.
    Metrics_Stop_Manual(1800000009000ull);

    // The faults were there to count.
    EXPECT_GT((got[{"receive", PLCLINK_NO_ANSWER}]), 0u);
    // The inner parentheses are needed: braces do not shield a comma from the preprocessor, which
    // would split the key into two macro arguments.
    EXPECT_GT((got[{"receive", PLCLINK_ANSWER_FF}]), 0u);
    EXPECT_GT((got[{"receive", PLCLINK_DRIVER_REFUSED}]), 0u);
    EXPECT_GT((got[{"sender", PLCLINK_PORT_BUSY}]), 0u);
    EXPECT_GT((got[{"Get_Port", PLCLINK_NO_PORT}]), 0u);
    EXPECT_GT((got[{"Free_Port", PLCLINK_RELEASE_REFUSED}]), 0u);
    Expect_Figures_Are_What_The_Host_Got(Metrics_Path());
    const Metrics_Table& table = Metrics_Figures();
    EXPECT_FALSE(table.link_open);
    EXPECT_EQ(table.calls_dropped, 0u);
    uint64_t timeouts = 0;
    // The sum covers slot 0 as well, so a timeout booked to a wrong port number would still be
    // counted here.
    for (const Metrics_Port& p : table.ports) {
        timeouts += p.timeouts;
    }
    EXPECT_EQ(timeouts, (got[{"receive", PLCLINK_NO_ANSWER}]));
    // Only a receive that brought an answer has a round trip, and an answer of 0xFF is one;
    // timeouts and driver refusals add none.
    EXPECT_EQ(table.round_trip_count, (got[{"receive", PLCLINK_OK}]) + (got[{"receive", PLCLINK_ANSWER_FF}]));
}

// The link's state as the host left it, while the process runs.
TEST_F(HostView, TheLinkAndItsPortsAsTheHostLeftThem) {
    Configure("");
    ASSERT_TRUE(Metrics_Start_Manual(Setup_For(folder, 1), 0, 1800000000000ull));
    char tool[] = "SIM,1,2,3,4,5";
    ASSERT_EQ(SetPLCTool(tool), PLCLINK_OK);
    int16_t ports[3] = {};
    for (int16_t& port : ports) {
        ASSERT_EQ(Get_Port(&port), PLCLINK_OK);
    }
    ASSERT_EQ(Free_Port(ports[1]), PLCLINK_OK);
    // The figures are read after a turn, which takes in the calls made so far. Both clocks move on
    // by the same second.
    Metrics_Turn(1000, 1800000001000ull);
    std::string text = Slurp(Metrics_Path());
    EXPECT_NE(text.find("plclink_link_open{"), std::string::npos);
    EXPECT_EQ(Metrics_Figures().link_open, true);
    // Three ports taken and one given back leave two bits. Counting bits avoids relying on which
    // numbers the driver handed out.
    EXPECT_EQ(__builtin_popcount(Metrics_Figures().ports_in_use), 2);
    // Two ports are still held here, so the turn below must show that closing the link clears them
    // too.
    ASSERT_EQ(Close_Unite(), PLCLINK_OK);
    Metrics_Turn(2000, 1800000002000ull);
    EXPECT_EQ(Metrics_Figures().link_open, false);
    EXPECT_EQ(Metrics_Figures().ports_in_use, 0u);
    Metrics_Stop_Manual(1800000003000ull);
}

// Hosts on four threads at once, the writer on its own: every call reaches
// the figures, none twice, whatever the interleaving of the buffer's swaps.
TEST_F(HostView, ThreadsAtOnceAreAllCounted) {
    Configure("refuse send every 9\n");
    ASSERT_TRUE(Metrics_Start(Setup_For(folder, 1)));
    char tool[] = "SIM,1,2,3,4,5";
    ASSERT_EQ(SetPLCTool(tool), PLCLINK_OK);
    const int threads = 4, exchanges = 300;
    // One tally per thread, all created before the threads start, so no lock is needed and the
    // references taken inside stay valid.
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> hosts;
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop goes on changing it while the threads run.
        hosts.emplace_back([&tallies, t] {
            Tally& mine = tallies[t];
            int16_t port = 0;
            // The exported names are written directly, since Note would change the shared `got`
            // from several threads.
            ++mine[{"Get_Port", Get_Port(&port)}];
            for (int i = 0; i < exchanges; ++i) {
                MessageRecord request = Record({0x36, static_cast<uint8_t>(i)});
                MessageRecord answer = Record({});
                int16_t sent = UNITO(port, &request);
                ++mine[{"UNITO", sent}];
                if (sent == PLCLINK_OK) {
                    ++mine[{"receive", UNITI(port, &answer)}];
                }
            }
            ++mine[{"Free_Port", Free_Port(port)}];
        });
    }
    for (std::thread& h : hosts) {
        h.join();
    }
    ASSERT_EQ(Close_Unite(), PLCLINK_OK);
    Metrics_Stop(false);
    // Starts from the two calls the main thread made itself; the threads' tallies are added on
    // top.
    got = {{{"SetPLCTool/Open_Unite", 0}, 1}, {{"Close_Unite/ShutDownPCNC", 0}, 1}};
    for (const Tally& t : tallies) {
        for (const auto& [key, n] : t) {
            got[key] += n;
        }
    }
    EXPECT_GT((got[{"UNITO", PLCLINK_DRIVER_REFUSED}]), 0u);
    Expect_Figures_Are_What_The_Host_Got(Metrics_Path());
    // rfind with position 0 can match only at the very start, so this asks whether the file begins
    // with that line.
    EXPECT_EQ(Slurp(Metrics_Path()).rfind("# plclink: ended cleanly\n", 0), 0u);
}
