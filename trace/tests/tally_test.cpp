// The tally's counts of requests by their first bytes: per port and overall,
// each key counted by name until the limit of distinct keys, the rest past
// it, whatever the key's length and however many ports count at once.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "trace/tally.h"

namespace {

using Key = std::vector<uint8_t>;

struct Model {
    std::map<Key, uint64_t> named;
    uint64_t beyond = 0;
    void Add(const Key& key, size_t limit) {
        auto it = named.find(key);
        if (it != named.end()) {
            ++it->second;
        } else if (named.size() < limit) {
            named.emplace(key, 1);
        } else {
            ++beyond;
        }
    }
};

TEST(Tally, RequestsByTheirFirstBytesUpToTheLimit) {
    for (size_t prefix : {size_t{0}, size_t{2}, size_t{7}, size_t{8}}) {
        trace::TallyOptions options;
        options.prefix_bytes = prefix;
        options.distinct_limit = 40;
        trace::Tally tally(options);
        Model overall;
        std::map<int, Model> ports;
        std::mt19937 random(static_cast<unsigned>(prefix));
        // Enough ports and keys that the lookup's table grows to its most.
        for (int i = 0; i < 400000; ++i) {
            int port = static_cast<int>(random() % 2000);
            Key request(random() % 10);
            for (uint8_t& b : request) {
                b = static_cast<uint8_t>(random() % 6);
            }
            trace::HostOutcome o;
            o.call = trace::HostCall::Exchange;
            o.port = static_cast<int16_t>(port);
            o.send_ms = 1;
            trace::OutcomeBytes bytes;
            bytes.request = request.empty() ? nullptr : request.data();
            bytes.request_size = request.size();
            tally.Add_Outcome(o, bytes);
            Key key(request.begin(), request.begin() + static_cast<long>(std::min(prefix, request.size())));
            overall.Add(key, options.distinct_limit);
            ports[port].Add(key, options.distinct_limit);
        }
        EXPECT_EQ(tally.Overall().requests, overall.named) << prefix;
        EXPECT_EQ(tally.Overall().requests_beyond, overall.beyond) << prefix;
        for (const auto& p : ports) {
            const trace::HostFigures& f = tally.Ports().at(p.first);
            ASSERT_EQ(f.requests, p.second.named) << prefix << ", port " << p.first;
            ASSERT_EQ(f.requests_beyond, p.second.beyond) << prefix << ", port " << p.first;
        }
    }
}

}  // namespace
