// The simulator's configuration: answer rules, delays, faults and the trace,
// read from a small text file (see docs/simulator.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/hex.h"
#include "replay.h"

namespace plcsim {

enum class AnswerKind { Bytes, Echo, None };

struct Rule {
    bool any = false;             // "*": matches every request
    std::vector<uint8_t> prefix;  // matches requests that begin with it
    AnswerKind kind = AnswerKind::Echo;
    std::vector<uint8_t> answer;  // AnswerKind::Bytes (may be empty)
    int delay_ms = -1;            // -1: the global delay
    int length = -1;              // -1: the answer's own length
    int line = 0;
};

// The words of `refuse`: each names the driver operations it refuses (sim.cpp
// maps them from the one list of driver/driver_ops.h); `send` counts all three
// sends together, and close and poll have none. Count is the number of
// words; None, no word: an operation that cannot be refused.
enum class Refusable { Open, Port, Check, Send, Fetch, Release, Count, None };

const char* Refusable_Word(Refusable op);

// Refuses (or drops) the n-th call, or with `every` each n-th, or with a
// rate each call at random with that probability, from a generator seeded
// by `seed`: the same file and the same calls give the same faults.
struct Fault {
    Refusable op = Refusable::None;  // none for drops
    bool every = false;
    uint32_t n = 1;
    int line = 0;
    double rate = 0;  // > 0: at random
    uint64_t seed = 1;
    mutable uint64_t drawn = 0;  // draws made so far
    int value = 0;               // late: the delay in ms; long: the count

    bool Hits(uint32_t call) const {
        if (rate > 0) {
            return Draw() < rate;
        }
        return every ? call % n == 0 : call == n;
    }

    // splitmix64 over (seed, draw number): uniform in [0, 1).
    double Draw() const {
        uint64_t z = seed + 0x9E3779B97F4A7C15ull * ++drawn;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) / 9007199254740992.0;
    }
};

struct Config {
    std::string file;  // where it came from; empty for the default
    std::vector<Rule> rules;
    int delay_ms = 10;  // HSL answers only
    int length = -1;    // -1: every answer keeps its own length
    std::vector<Fault> refusals;
    std::vector<Fault> drops;
    std::vector<Fault> lates;  // answers ready `value` ms after the request
    std::vector<Fault> longs;  // answers delivered with the count `value`
    std::string trace;         // file to log every call into; empty for none
    Replay_Table replay;       // answers of the traces named by replay lines
};

// Parses `text` read from `file`. On the first line it does not understand it
// returns false with `error` set to "FILE:LINE: what"; `out` then still
// carries the trace file if the text names one, so the error can go there.
bool Parse_Config(const std::string& text, const std::string& file, Config& out, std::string& error);

// Hex bytes, as plcmsg reads them too.
using plclink_tools::Parse_Hex;

// `path` as named in the configuration `file`: a relative one is beside it.
std::string Path_Beside(const std::string& file, const std::string& path);

}  // namespace plcsim
