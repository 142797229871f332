// The simulator's configuration: answer rules, delays, faults and the trace,
// read from a small text file (see docs/simulator.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "replay.h"

namespace plcsim {

enum class AnswerKind { Bytes, Echo, None };

struct Rule {
    bool any = false;               // "*": matches every request
    std::vector<uint8_t> prefix;    // matches requests that begin with it
    AnswerKind kind = AnswerKind::Echo;
    std::vector<uint8_t> answer;    // AnswerKind::Bytes (may be empty)
    int delay_ms = -1;              // -1: the global delay
    int length = -1;                // -1: the answer's own length
    int line = 0;
};

// Driver operations a fault can refuse.
enum class Op { Open, Port, Check, Send, Fetch, Release, Count };

const char* Op_Word(Op op);

// Refuses (or drops) the n-th call, or with `every` each n-th.
struct Fault {
    Op op = Op::Open;               // unused for drops
    bool every = false;
    uint32_t n = 1;
    int line = 0;

    bool Hits(uint32_t call) const { return every ? call % n == 0 : call == n; }
};

struct Config {
    std::string file;               // where it came from; empty for the default
    std::vector<Rule> rules;
    int delay_ms = 10;              // HSL answers only
    int length = -1;                // -1: every answer keeps its own length
    std::vector<Fault> refusals;
    std::vector<Fault> drops;
    std::string trace;              // file to log every call into; empty for none
    Replay_Table replay;            // answers of the traces named by replay lines
};

// Parses `text` read from `file`. On the first line it does not understand it
// returns false with `error` set to "FILE:LINE: what"; `out` then still
// carries the trace file if the text names one, so the error can go there.
bool Parse_Config(const std::string& text, const std::string& file, Config& out, std::string& error);

// `path` as named in the configuration `file`: a relative one is beside it.
std::string Path_Beside(const std::string& file, const std::string& path);

// Hex bytes from whitespace-separated tokens of hex digit pairs ("36 06",
// "3606", "0x36"); false on anything else.
bool Parse_Hex(const std::string& text, std::vector<uint8_t>& out);

}  // namespace plcsim
