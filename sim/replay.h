// Replay: answers recorded in a driver trace (the tap's or the simulator's
// own), given again to the same requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plcsim {

// What the driver did for one send of a request: the answer it delivered,
// `delay_ms` after the send (to the first ready poll), or none at all.
struct Replay_Answer {
    bool none = false;
    std::vector<uint8_t> data;  // as fetched (at most 128 bytes)
    unsigned count = 0;         // the count the driver wrote
    int delay_ms = 0;
    int trace_line = 0;  // the fetch, or the send that got no answer
};

struct Replay_Table {
    // By the request's exact bytes, in the order they were sent.
    std::map<std::vector<uint8_t>, std::vector<Replay_Answer>> answers;
    std::map<std::vector<uint8_t>, size_t> next;
    int line = 0;  // the configuration line of the last replay
    int exchanges = 0;
};

// Adds the sends of the trace at `path` to `table`; false, with `error`
// saying why, when the file cannot be read or holds no exchange.
bool Load_Replay(const std::string& path, Replay_Table& table, std::string& error);

// The next recorded answer to exactly these bytes (the last one again when
// all have been given), or null when the trace holds none for them.
const Replay_Answer* Next_Replay(Replay_Table& table, const uint8_t* request, size_t n);

}  // namespace plcsim
