// The spread of round trips in bounded memory: exact figures up to the
// limit, within 1% past it, the extremes and the count always exact; and a
// tally of thousands of ports whose sketches stay small at any length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "trace/spread.h"
#include "trace/tally.h"

namespace {

uint64_t state = 88172645463325252ull;
double Uniform() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
}

// Nearest rank of the values themselves.
double Exact_Rank(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    size_t k = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
    return v[k == 0 ? 0 : std::min(k, v.size()) - 1];
}

TEST(Spread, ExactUpToTheLimitWithinOnePercentPast) {
    struct Case {
        const char* name;
        size_t count, limit;
        double (*value)();
    };
    const Case cases[] = {
        {"uniform, below the limit", 999, 1000, [] { return 1 + Uniform() * 999; }},
        {"uniform, past it", 100000, 1000, [] { return 1 + Uniform() * 999; }},
        {"answers and late answers", 100000, 1000,
         [] { return Uniform() < 0.9 ? 2 + Uniform() * 20 : 250 + Uniform() * 400; }},
        {"one value, past it", 5000, 100, [] { return 200.0; }},
        {"below a microsecond", 5000, 100, [] { return Uniform() * 0.002; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trace::SpreadSketch sketch(c.limit);
        std::vector<double> values;
        for (size_t i = 0; i < c.count; ++i) {
            values.push_back(c.value());
            sketch.Add(values.back());
        }
        EXPECT_EQ(sketch.Exact(), c.count <= c.limit);
        EXPECT_EQ(sketch.Count(), c.count);
        EXPECT_EQ(sketch.Min(), *std::min_element(values.begin(), values.end()));
        EXPECT_EQ(sketch.Max(), *std::max_element(values.begin(), values.end()));
        for (double q : {0.01, 0.5, 0.9, 0.99, 1.0}) {
            double exact = Exact_Rank(values, q);
            // Within 1% of the value, or of the floor below which all share a bin.
            double room = sketch.Exact() ? 0 : std::max(exact * 0.01, 0.001);
            EXPECT_NEAR(sketch.Rank(q), exact, room) << "rank " << q;
        }
    }
}

TEST(Spread, BinsHeldAreTheOccupiedOnes) {
    trace::SpreadSketch sketch(1024);
    for (int i = 0; i < 1000000; ++i) {
        sketch.Add(Uniform() < 0.5 ? 5 + Uniform() : 200 + Uniform() * 2);
    }
    // Two narrow clusters: a few bins each, whatever the count.
    EXPECT_LE(sketch.Held_Bytes(), 512u);
    trace::SpreadSketch wide(1024);
    for (int i = 0; i < 1000000; ++i) {
        wide.Add(std::exp(Uniform() * std::log(1000.0)));
    }
    // 1 ms to 1 s: about 700 bins of 1%.
    EXPECT_LE(wide.Held_Bytes(), 8u * 1024);
}

TEST(Spread, ThousandsOfPortsStaySmallAtAnyLength) {
    trace::Tally tally;
    trace::OutcomeBytes bytes;
    trace::HostOutcome o;
    o.call = trace::HostCall::Exchange;
    o.received = true;
    o.result = 0;
    const int kPorts = 4096;
    auto rounds = [&](int n) {
        for (int round = 0; round < n; ++round) {
            for (int port = 1; port <= kPorts; ++port) {
                o.port = port;
                o.round_trip_ms = 2 + Uniform() * 20;
                tally.Add_Outcome(o, bytes);
            }
        }
        size_t held = 0;
        for (const auto& p : tally.Ports()) {
            held += p.second.round_trip.Held_Bytes() + p.second.waits.Held_Bytes();
        }
        return held;
    };
    size_t early = rounds(300), late = rounds(600);
    // 3.7 million round trips: exact they would be 28 MB and grow on.
    EXPECT_LT(late, 16u << 20);
    EXPECT_LE(late, early + early / 4);
    const trace::SpreadSketch& one = tally.Ports().at(7).round_trip;
    EXPECT_EQ(one.Count(), 900u);
    EXPECT_NEAR(one.Median(), 12, 1.5);
    EXPECT_EQ(tally.Overall().round_trip.Count(), 900u * kPorts);
}

}  // namespace
