// The host's own record against the results rebuilt from the simulator's
// trace of the same run, call by call: seeded random faults on several ports
// and threads, many seeds, and the sessions that once told them apart.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_session.h"
#include "host_versus_trace.h"
#include "link/link.h"
#include "trace/outcome.h"
#include "sim.h"
#include "trace/read.h"

using namespace trace;
using host_session::Logged;

namespace {

std::string Temp_Path(const std::string& name) {
    const char* dir = getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/plctrace_outcome_" + std::to_string(getpid()) + "_" + name;
}

struct Run_Result {
    host_session::Log log;
    Session session;
    std::vector<HostOutcome> outcomes;
    std::string trace_text;
    std::string mismatch;  // empty when the host and the trace agree on every call
};

class Outcome_Host : public ::testing::Test {
protected:
    std::string config_path = Temp_Path("sim.conf");
    std::string trace_path = Temp_Path("sim.trace");

    void SetUp() override { Clean(); }
    void TearDown() override {
        Clean();
        unsetenv("PLCSIM_CONFIG");
        unsetenv("PLCSIM_TRACE");
        plcsim::Reset();
    }
    void Clean() {
        std::remove(config_path.c_str());
        std::remove(trace_path.c_str());
    }

    // A run of the trace is a process of its own: the library starts as
    // loaded, its ports' buffers empty (UNITObis would send what an earlier
    // test left in them).
    static void Fresh_Library() {
        memset(static_cast<void*>(port_table), 0, sizeof port_table);
        memset(static_cast<void*>(&link_state), 0, sizeof link_state);
        Link_Process_Attach();
    }

    void Start(const std::string& config) {
        Clean();
        std::ofstream(config_path) << config;
        setenv("PLCSIM_CONFIG", config_path.c_str(), 1);
        setenv("PLCSIM_TRACE", trace_path.c_str(), 1);
        plcsim::Reset();
        Fresh_Library();
    }

    std::vector<HostOutcome> Rebuild() {
        plcsim::Reset();  // closes the trace
        std::ifstream in(trace_path);
        std::ostringstream text;
        text << in.rdbuf();
        return Host_Outcomes(Parse_Trace(text.str()));
    }

    Run_Result Run(const std::string& config, const host_session::Plan& plan) {
        Start(config);
        Run_Result r;
        host_session::Host host(plan);
        EXPECT_TRUE(host.Run(r.log)) << "the host could not open the link or get its ports";
        plcsim::Reset();  // closes the trace
        std::ifstream in(trace_path);
        std::ostringstream text;
        text << in.rdbuf();
        r.trace_text = text.str();
        r.session = Parse_Trace(r.trace_text);
        r.outcomes = Host_Outcomes(r.session);
        r.mismatch = host_versus_trace::Mismatch(r.log, r.outcomes, r.trace_text);
        if (!r.session.damaged.empty()) {
            r.mismatch += "\ndamaged line " + std::to_string(r.session.damaged[0].line);
        }
        return r;
    }

    // A count of the host's results of one kind on a port.
    static int Count(const Run_Result& r, int port, char kind, int result) {
        int n = 0;
        auto it = r.log.ports.find(port);
        if (it == r.log.ports.end()) {
            return 0;
        }
        for (const Logged& l : it->second) {
            n += l.kind == kind && l.result == result ? 1 : 0;
        }
        return n;
    }
};

std::string Random_Faults(uint32_t seed, bool hsl) {
    std::ostringstream c;
    // Answers late past every wait of the host (5 to 25 ms), too long for its
    // record or for the driver's buffer, dropped; refusals of every kind.
    c << "* => echo\n"
      << "delay " << (hsl ? 3 : 0) << "\n"
      << "drop rate 0.03 seed " << seed * 7 + 1 << "\n"
      << "late 60 rate 0.02 seed " << seed * 7 + 2 << "\n"
      << "long 120 rate 0.02 seed " << seed * 7 + 3 << "\n"
      << "long 200 rate 0.01 seed " << seed * 7 + 4 << "\n"
      << "refuse check rate 0.02 seed " << seed * 7 + 5 << "\n"
      << "refuse send rate 0.02 seed " << seed * 7 + 6 << "\n"
      << "refuse fetch rate 0.02 seed " << seed * 7 + 7 << "\n"
      << "refuse release rate 0.05 seed " << seed * 11 + 1 << "\n"
      << "refuse port rate 0.05 seed " << seed * 11 + 2 << "\n";
    return c.str();
}

TEST_F(Outcome_Host, EveryResultOfSeededRandomSessionsIsRebuilt) {
    int calls = 0, late = 0;
    std::map<std::string, int> seen;  // "R103": receives that gave 103
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        bool hsl = seed % 2 == 0;
        host_session::Plan plan;
        plan.hsl = hsl;
        plan.tool = hsl ? "HSL,0,254,0,0,0" : "COM1,0,254,0,0,0";
        plan.threads = 2 + static_cast<int>(seed % 4);
        plan.calls = hsl ? 60 : 150;
        plan.seed = seed;
        // Receiving again after a 103 on the HSL driver continues the wait's
        // polls at once; a thread held up there would look like one wait.
        plan.receive_again = !hsl;
        Run_Result r = Run(Random_Faults(seed, hsl), plan);
        ASSERT_EQ(r.mismatch, "") << "seed " << seed << (hsl ? " (HSL)" : " (plain)");
        for (const auto& port : r.log.ports) {
            calls += static_cast<int>(port.second.size());
            for (const Logged& l : port.second) {
                seen[std::string(1, l.kind) + std::to_string(l.result)] += 1;
            }
        }
        for (const HostOutcome& o : r.outcomes) {
            late += o.late_discarded ? 1 : 0;
        }
    }
    EXPECT_GT(calls, 3000);
    // The sessions reach every result the trace can tell (104 needs a
    // second answer after one too long, which the simulator never makes).
    for (const char* result :
         {"S0", "S1", "S2", "S5", "S6", "S105", "R0", "R6", "R101", "R102", "R103", "R146", "F0", "F1", "G0"}) {
        EXPECT_GT(seen[result], 0) << result;
    }
    EXPECT_GT(late, 0);
}

TEST_F(Outcome_Host, SixteenPortsWithMixedFaults) {
    host_session::Plan plan;
    plan.threads = 16;
    plan.calls = 60;
    plan.seed = 99;
    plan.receive_again = false;
    Run_Result r = Run(Random_Faults(99, true), plan);
    ASSERT_EQ(r.mismatch, "");
    int failures = 0, resends = 0;
    for (const HostOutcome& o : r.outcomes) {
        if (o.call == HostCall::Exchange && o.result != kNo_Result && o.result != 0 && o.result != 146) {
            ++failures;
        }
        resends += o.resent ? 1 : 0;
    }
    EXPECT_GT(failures, 20);
    EXPECT_GT(resends, 5);
}

// The resend after a wait of 50 ms finds the answer still on its way (150 ms)
// and is refused: 101. The answer comes while the host sleeps, and the next
// send's leftover fetch throws it away.
TEST_F(Outcome_Host, TheResendRefusedAndTheLateAnswerThrownAway) {
    Run_Result r;
    {
        Start("36 08 => 66 08 00 2B delay 150\n* => echo\ndelay 8\n");
        char tool[] = "HSL,0,254,0,0,0";
        ASSERT_EQ(SetPLCTool(tool), PLCLINK_OK);
        int16_t port = 0;
        ASSERT_EQ(Get_Port(&port), PLCLINK_OK);
        MessageRecord request{}, answer{};
        answer.capacity = 2 + PLCLINK_SHORT_DATA;
        request.length = 2;
        request.data[0] = 0x36;
        request.data[1] = 0x08;
        ASSERT_EQ(UNITO(port, &request), PLCLINK_OK);
        ASSERT_EQ(UNITI_TIMEOUT(port, &answer, 50), PLCLINK_RESEND_REFUSED);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        request.data[1] = 0x06;
        ASSERT_EQ(UNITO(port, &request), PLCLINK_OK);
        ASSERT_EQ(UNITI_TIMEOUT(port, &answer, 50), PLCLINK_OK);
        ASSERT_EQ(Free_Port(port), PLCLINK_OK);
        Close_Unite();
        r.outcomes = Rebuild();
    }
    std::vector<const HostOutcome*> exchanges;
    for (const HostOutcome& o : r.outcomes) {
        if (o.call == HostCall::Exchange) {
            exchanges.push_back(&o);
        }
    }
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0]->result, PLCLINK_RESEND_REFUSED);
    EXPECT_TRUE(exchanges[0]->late_discarded);
    EXPECT_GE(exchanges[0]->late_ms, 300);
    EXPECT_EQ(exchanges[0]->round_trip_ms, -1);  // the host never had that answer
    EXPECT_EQ(exchanges[1]->result, PLCLINK_OK);
    EXPECT_FALSE(exchanges[1]->late_discarded);
    EXPECT_LT(exchanges[1]->round_trip_ms, 50);
}

// The scripted edges against the host's own record: a late answer thrown
// away after refused senders, and the answer of an earlier request. The
// host's record and the trace's reconstruction agree call by call, and the
// model says what happened to each answer.
TEST_F(Outcome_Host, LateAnswersAfterRefusalsAndTheAnswerOfAnEarlierRequest) {
    for (const std::string name : {"late", "earlier"}) {
        SCOPED_TRACE(name);
        Start(host_session::Scripted_Config(name));
        host_session::Log log;
        std::vector<uint8_t> answer;
        ASSERT_TRUE(host_session::Run_Scripted(name, log, answer));
        plcsim::Reset();  // closes the trace
        std::ifstream in(trace_path);
        std::ostringstream text;
        text << in.rdbuf();
        std::vector<HostOutcome> outcomes = Host_Outcomes(Parse_Trace(text.str()));
        EXPECT_EQ(host_versus_trace::Mismatch(log, outcomes, text.str()), "") << text.str();
        std::vector<int> results;
        for (const Logged& l : log.ports.begin()->second) {
            results.push_back(l.result);
        }
        int late = 0, earlier = 0, answered_later = 0;
        for (const HostOutcome& o : outcomes) {
            late += o.late_discarded;
            earlier += o.earlier_answer && o.earlier_line > 0;
            answered_later += o.answered_later;
        }
        if (name == "late") {
            EXPECT_EQ(results, (std::vector<int>{PLCLINK_OK, PLCLINK_OK, PLCLINK_RESEND_REFUSED, PLCLINK_PORT_BUSY,
                                                 PLCLINK_PORT_BUSY, PLCLINK_OK, PLCLINK_OK, PLCLINK_OK}));
            EXPECT_EQ(late, 1);
            EXPECT_EQ(earlier, 0);
        } else {
            EXPECT_EQ(results, (std::vector<int>{PLCLINK_OK, PLCLINK_OK, PLCLINK_RESEND_REFUSED, PLCLINK_PORT_BUSY,
                                                 PLCLINK_OK, PLCLINK_OK}));
            EXPECT_EQ(answer, (std::vector<uint8_t>{0x66, 0x01, 0x00, 0x2A})) << "the answer of 36 01";
            EXPECT_EQ(earlier, 1);
            EXPECT_EQ(answered_later, 1);
            EXPECT_EQ(late, 0);
        }
    }
}

// Answers 1 and 2 lost: the first exchange's resend goes unanswered too, 103;
// the host sends the same request again and is answered, twice.
TEST_F(Outcome_Host, NoAnswerThenTheSameRequestAgain) {
    Start("* => echo\ndelay 3\ndrop 1\ndrop 2\n");
    char tool[] = "HSL,0,254,0,0,0";
    ASSERT_EQ(SetPLCTool(tool), PLCLINK_OK);
    int16_t port = 0;
    ASSERT_EQ(Get_Port(&port), PLCLINK_OK);
    MessageRecord request{}, answer{};
    request.length = 2;
    request.data[0] = 0x36;
    request.data[1] = 0x06;
    std::vector<int> got;
    for (int i = 0; i < 3; ++i) {
        answer.capacity = 2 + PLCLINK_SHORT_DATA;
        ASSERT_EQ(UNITO(port, &request), PLCLINK_OK);
        got.push_back(UNITI_TIMEOUT(port, &answer, 50));
    }
    ASSERT_EQ(got, (std::vector<int>{PLCLINK_NO_ANSWER, PLCLINK_OK, PLCLINK_OK}));
    Free_Port(port);
    Close_Unite();
    std::vector<int> rebuilt;
    int resent = 0;
    for (const HostOutcome& o : Rebuild()) {
        if (o.call != HostCall::Exchange) {
            continue;
        }
        rebuilt.push_back(o.result);
        resent += o.resent ? 1 : 0;
    }
    EXPECT_EQ(rebuilt, got);
    EXPECT_EQ(resent, 1);
}

// A port whose answers come later than the host's wait: the resend finds the
// port busy (101), the next send too (105) until the answer has come.
TEST_F(Outcome_Host, RefusalsOnOnePortAmongSix) {
    host_session::Plan plan;
    plan.threads = 6;
    plan.calls = 40;
    plan.seed = 5;
    plan.receive_again = false;
    plan.port_swap_percent = 0;
    // Thread 2 (port 3) sends requests that begin with 0x32.
    Run_Result r = Run("32 => echo delay 40\n* => echo\ndelay 3\n", plan);
    ASSERT_EQ(r.mismatch, "");
    EXPECT_GT(Count(r, 3, 'R', PLCLINK_RESEND_REFUSED) + Count(r, 3, 'S', PLCLINK_PORT_BUSY), 5);
    EXPECT_EQ(Count(r, 1, 'R', PLCLINK_RESEND_REFUSED), 0);
}

}  // namespace
