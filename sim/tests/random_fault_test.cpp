// Faults at a seeded random rate, late and long answers, and the record of
// every call that the soak checks the host's results against.
#include <algorithm>
#include <cstring>
#include <vector>

#include "config.h"
#include "record.h"
#include "sim_fixture.h"

using namespace plcsim;

namespace {

StationAddress address = {{0x20, 0x00, 0xFE, 0x00, 0x00, 0x00}};

// Clears the whole buffer first, so that the bytes past the request are zero. The bytes must fit
// buffer.data, as memcpy checks nothing.
DriverBuffer Request(std::vector<uint8_t> bytes) {
    DriverBuffer buffer;
    memset(&buffer, 0, sizeof buffer);
    memcpy(buffer.data, bytes.data(), bytes.size());
    buffer.count = static_cast<uint8_t>(bytes.size());
    return buffer;
}

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. After a failed parse
// the test goes on with whatever config holds.
Config Parsed(const std::string& text) {
    Config config;
    std::string error;
    EXPECT_TRUE(Parse_Config(text, "sim.conf", config, error)) << error;
    return config;
}

TEST(RandomFault, RatesParseWithTheirSeedsAndValues) {
    Config config = Parsed(
        "drop rate 0.02 seed 7\n"
        "refuse check rate .5\n"
        "late 300 rate 1 seed 3\n"
        "long 200 every 4\n"
        "long 9 2\n");
    ASSERT_EQ(config.drops.size(), 1u);
    EXPECT_DOUBLE_EQ(config.drops[0].rate, 0.02);
    EXPECT_EQ(config.drops[0].seed, 7u);
    ASSERT_EQ(config.refusals.size(), 1u);
    EXPECT_EQ(config.refusals[0].op, Refusable::Check);
    EXPECT_DOUBLE_EQ(config.refusals[0].rate, 0.5);
    ASSERT_EQ(config.lates.size(), 1u);
    EXPECT_EQ(config.lates[0].value, 300);
    EXPECT_EQ(config.lates[0].line, 3);
    ASSERT_EQ(config.longs.size(), 2u);
    EXPECT_EQ(config.longs[0].value, 200);
    EXPECT_TRUE(config.longs[0].every);
    EXPECT_EQ(config.longs[1].n, 2u);
}

// A rate must lie above 0 and not above 1, a seed needs its word and a number that is not
// negative, and late and long need their own value before the rate. A late value alone, without
// saying which answer it hits, is refused too.
TEST(RandomFault, BadRatesNameTheLine) {
    const char* bad[] = {"drop rate 0\n",     "drop rate 1.5\n",      "drop rate x\n",
                         "drop rate\n",       "drop rate 0.1 seed\n", "drop rate 0.1 seed -1\n",
                         "drop rate 0.1 7\n", "late rate 0.1\n",      "long 256 rate 0.1\n",
                         "late 10\n"};
    for (const char* text : bad) {
        Config config;
        std::string error;
        EXPECT_FALSE(Parse_Config(text, "sim.conf", config, error)) << text;
        // rfind with position 0 looks at the start alone, so this checks that the message begins
        // with the file and line.
        EXPECT_EQ(error.rfind("sim.conf:1: ", 0), 0u) << text << error;
    }
}

TEST(RandomFault, ARateHitsAboutThatShareAndTheSeedRepeatsIt) {
    // A new Fault for each run, asked about calls 1 to 20000, so that equal results can come only
    // from equal rate and seed.
    auto draws = [](double rate, uint64_t seed) {
        Fault fault;
        fault.rate = rate;
        fault.seed = seed;
        std::vector<bool> hits;
        for (uint32_t call = 1; call <= 20000; ++call) {
            hits.push_back(fault.Hits(call));
        }
        return hits;
    };
    std::vector<bool> a = draws(0.02, 7);
    size_t n = 0;
    for (bool h : a) {
        n += h ? 1 : 0;
    }
    // 20000 calls at 0.02 have a standard deviation of about 20, so the bounds lie about five
    // deviations away. The seed is fixed, so the count is the same in every run.
    EXPECT_GT(n, 300u);  // 400 expected
    EXPECT_LT(n, 500u);
    EXPECT_EQ(draws(0.02, 7), a);
    EXPECT_NE(draws(0.02, 8), a);
    std::vector<bool> all = draws(1, 3);
    EXPECT_EQ(std::count(all.begin(), all.end(), true), 20000);
}

class Recorded : public SimTest {
protected:
    // Takes the events of a port out of the record, so a second call returns just what came since.
    // A negative count means too many events; it becomes an empty list, because cast to size_t it
    // would be a huge size.
    std::vector<SimEvent> Take(int32_t port) {
        std::vector<SimEvent> out(SIM_RECORD_DEPTH);
        int32_t n = Sim_Take_Events(port, out.data(), static_cast<int32_t>(out.size()));
        EXPECT_GE(n, 0);
        out.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return out;
    }

    static std::vector<int32_t> Ops(const std::vector<SimEvent>& events) {
        std::vector<int32_t> ops;
        for (const SimEvent& e : events) {
            ops.push_back(e.op);
        }
        return ops;
    }
};

TEST_F(Recorded, LateAndLongAnswersAndTheRecordOfEveryCall) {
    Configure("late 50 1\nlong 200 2\n");
    Use_Fake_Clock();
    // Recording starts before the open, so that the open itself is among the events. Opens and
    // closes of the driver are kept under port 0, the other calls under their port.
    Sim_Record(1);
    ASSERT_EQ(Drv_Open("SIM", 1, 16), SIM_OK);
    int16_t port = 0;
    ASSERT_EQ(Drv_Open_Port(&address, &port), SIM_OK);
    EXPECT_EQ(Ops(Take(0)), (std::vector<int32_t>{1}));

    // Answer 1 comes 50 ms late even on a plain driver.
    DriverBuffer request = Request({0x36, 0x06});
    ASSERT_EQ(Drv_Send(port, &request), SIM_OK);
    EXPECT_EQ(Drv_Poll(port), SIM_NOT_READY);
    EXPECT_EQ(Drv_Check(port), SIM_NOT_READY);
    // The answer is due 50 ms after the send. Time stands still until the test moves it, so the
    // poll and the check before this see nothing ready.
    fake_now += 50;
    EXPECT_EQ(Drv_Poll(port), SIM_OK);
    DriverBuffer answer;
    ASSERT_EQ(Drv_Fetch(port, &address, &answer), SIM_OK);
    EXPECT_EQ(answer.count, 2);

    std::vector<SimEvent> events = Take(port);
    // In order: port open 4, send 6, poll 7, check 8, poll 7, fetch 5.
    ASSERT_EQ(Ops(events), (std::vector<int32_t>{4, 6, 7, 8, 7, 5}));
    EXPECT_EQ(events[0].port, port);
    // The send already carries the number of its answer and the fault that will hit it; the fetch
    // repeats the number.
    EXPECT_EQ(events[1].answer, 1u);
    EXPECT_EQ(events[1].faults, static_cast<uint32_t>(SIM_FAULT_LATE));
    EXPECT_EQ(events[1].hash, Sim_Hash(request.data, 2));
    EXPECT_EQ(events[2].result, SIM_NOT_READY);
    EXPECT_EQ(events[3].result, SIM_NOT_READY);
    EXPECT_EQ(events[5].answer, 1u);
    EXPECT_EQ(events[5].count, 2u);
    // No rule is configured, so the answer is an echo and has the hash of the request.
    EXPECT_EQ(events[5].hash, Sim_Hash(request.data, 2));
    EXPECT_EQ(events[5].first, 0x36u);

    // Answer 2 has the count 200: 128 bytes written, the rest of the count a lie.
    LongDriverBuffer long_request;
    // Fills the count with 0x11 too, so both its bytes are set afterwards, low byte first: 0x00 +
    // 0x01 * 256 = 256.
    memset(&long_request, 0x11, sizeof long_request);
    long_request.count[0] = 0x00;
    long_request.count[1] = 0x01;  // 256 bytes
    ASSERT_EQ(Drv_Send_Long(port, &long_request), SIM_OK);
    ASSERT_EQ(Drv_Fetch(port, &address, &answer), SIM_OK);
    EXPECT_EQ(answer.count, 200);
    events = Take(port);
    ASSERT_EQ(Ops(events), (std::vector<int32_t>{14, 5}));
    EXPECT_EQ(events[0].count, 256u);
    EXPECT_EQ(events[0].faults, static_cast<uint32_t>(SIM_FAULT_LONG));
    EXPECT_EQ(events[1].count, 200u);
    // The hash covers the 128 bytes really written, not the 200 the count claims.
    EXPECT_EQ(events[1].hash, Sim_Hash(answer.data, 128));

    // A fetch with nothing ready, a release; then the close on port 0.
    EXPECT_EQ(Drv_Fetch(port, &address, &answer), SIM_NOT_READY);
    EXPECT_EQ(Drv_Release_Port(port), SIM_OK);
    Drv_Close();
    events = Take(port);
    ASSERT_EQ(Ops(events), (std::vector<int32_t>{5, 9}));
    EXPECT_EQ(events[0].answer, 0u);
    // 0x100 lies outside the range of a byte, so a fetch without data cannot be mistaken for one
    // whose first byte is 0.
    EXPECT_EQ(events[0].first, 0x100u);
    EXPECT_EQ(Ops(Take(0)), (std::vector<int32_t>{2}));
}

TEST_F(Recorded, RefusalsAndDropsAtARateShowInTheRecord) {
    Configure("refuse send rate 0.3 seed 1\ndrop rate 0.3 seed 2\n");
    Sim_Record(1);
    ASSERT_EQ(Drv_Open("SIM", 1, 16), SIM_OK);
    int16_t port = 0;
    ASSERT_EQ(Drv_Open_Port(&address, &port), SIM_OK);
    // Throws away the event of the port open, so that each send below finds exactly its own.
    Take(port);
    int refused = 0, dropped = 0, answered = 0;
    for (int i = 0; i < 400; ++i) {
        // The cast wraps the request byte after 255: round 256 sends 0 again.
        DriverBuffer request = Request({static_cast<uint8_t>(i)});
        int32_t sent = Drv_Send(port, &request);
        std::vector<SimEvent> events = Take(port);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].result, sent);
        if (sent == SIM_REFUSED) {
            ++refused;
            // A refused send uses up no answer number, and there is nothing to poll for.
            EXPECT_EQ(events[0].answer, 0u);
            continue;
        }
        ASSERT_EQ(sent, SIM_OK);
        bool drop = (events[0].faults & SIM_FAULT_DROP) != 0;
        EXPECT_EQ(Drv_Poll(port), drop ? SIM_NOT_READY : SIM_OK);
        dropped += drop ? 1 : 0;
        answered += drop ? 0 : 1;
        // Removes the event of the poll, otherwise the next round would find two events.
        Take(port);
    }
    // Of 400 sends at 0.3 about 120 are refused. Of the 280 or so left about 84 are dropped and
    // 196 answered, which leaves the bounds well clear.
    EXPECT_GT(refused, 80);
    EXPECT_LT(refused, 160);
    EXPECT_GT(dropped, 50);
    EXPECT_GT(answered, 150);
}

TEST_F(Recorded, APortThatCollectsTooManyEventsSaysSo) {
    Configure("");
    Sim_Record(1);
    ASSERT_EQ(Drv_Open("SIM", 1, 16), SIM_OK);
    int16_t port = 0;
    ASSERT_EQ(Drv_Open_Port(&address, &port), SIM_OK);
    // With the port open already recorded, this makes SIM_RECORD_DEPTH + 2 events.
    for (int i = 0; i < SIM_RECORD_DEPTH + 1; ++i) {
        Drv_Poll(port);
    }
    std::vector<SimEvent> out(SIM_RECORD_DEPTH + 8);
    // The buffer is larger than the depth, so the -1 reports lost events and not a short buffer.
    // The same call clears the state, so the next one returns 0.
    EXPECT_EQ(Sim_Take_Events(port, out.data(), static_cast<int32_t>(out.size())), -1);
    EXPECT_EQ(Sim_Take_Events(port, out.data(), static_cast<int32_t>(out.size())), 0);
    Sim_Record(0);
    Drv_Poll(port);
    EXPECT_EQ(Sim_Take_Events(port, out.data(), static_cast<int32_t>(out.size())), 0);
}

}  // namespace
