#include "config.h"

#include <cctype>
#include <sstream>

#include "common/decimal.h"
#include "common/hex.h"

namespace plcsim {

const char* Refusable_Word(Refusable op) {
    switch (op) {
        case Refusable::Open:
            return "open";
        case Refusable::Port:
            return "port";
        case Refusable::Check:
            return "check";
        case Refusable::Send:
            return "send";
        case Refusable::Fetch:
            return "fetch";
        case Refusable::Release:
            return "release";
        case Refusable::Count:
        case Refusable::None:
            break;
    }
    return "?";
}

// Reads a relative path from the directory of file: "conf/a.txt" and "run.log" give
// "conf/run.log". A leading slash or backslash, or a colon as second character, marks the path as
// absolute and leaves it unchanged, as does a file without a directory part.
std::string Path_Beside(const std::string& file, const std::string& path) {
    bool absolute = (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
    size_t slash = file.find_last_of("/\\");
    return absolute || slash == std::string::npos ? path : file.substr(0, slash + 1) + path;
}

static std::vector<std::string> Split(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

static std::string Trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) {
        ++b;
    }
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) {
        --e;
    }
    return text.substr(b, e - b);
}

// "0.02", "1", ".5": above 0, at most 1.
static bool Parse_Rate(const std::string& word, double& out) {
    // The length cap bounds the work and the size of value. Signs and exponents are refused below,
    // and out is written only on success.
    if (word.empty() || word.size() > 12) {
        return false;
    }
    double value = 0, scale = 1;
    bool point = false, digit = false;
    for (char c : word) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
            if (point) {
                // For ".25" scale goes to 0.1 and adds 0.2, then to 0.01 and adds 0.05.
                scale /= 10;
                value += (c - '0') * scale;
            } else {
                value = value * 10 + (c - '0');
            }
        } else {
            return false;
        }
    }
    // Without the digit flag a lone "." would be told apart from a number only by its value of 0.
    if (!digit || value <= 0 || value > 1) {
        return false;
    }
    out = value;
    return true;
}

namespace {

const long long kMaxDelay = 600000;  // ten minutes: anything longer is a typo
const long long kMaxCount = 1000000000;
const size_t kMaxAnswer = 128;  // the data room of the driver's answer buffer

struct LineParser {
    Config& config;
    int line;
    std::string error;

    // Returns false so that a caller can store the message and leave in one statement.
    bool Fail(const std::string& what) {
        error = what;
        return false;
    }

    bool Number(const std::vector<std::string>& w, size_t i, long long lo, long long hi, const char* what,
                long long& out) {
        if (i >= w.size()) {
            return Fail(std::string("missing ") + what);
        }
        uint64_t value = 0;
        if (!plclink_tools::Parse_Decimal(w[i], static_cast<uint64_t>(lo), static_cast<uint64_t>(hi), value)) {
            return Fail(std::string("bad ") + what + " \"" + w[i] + "\" (a whole number from " + std::to_string(lo) +
                        " to " + std::to_string(hi) + ")");
        }
        out = static_cast<long long>(value);
        return true;
    }

    // Called with the index after the last word used, so that leftover words are an error instead
    // of being silently ignored.
    bool End(const std::vector<std::string>& w, size_t i) {
        if (i < w.size()) {
            return Fail("unexpected \"" + w[i] + "\"");
        }
        return true;
    }

    // "rate P [seed S]" from word i on (w[i] is "rate").
    bool Rate(const std::vector<std::string>& w, size_t i, Fault& fault) {
        if (i + 1 >= w.size()) {
            return Fail("missing rate (a probability above 0, at most 1, such as 0.02)");
        }
        if (!Parse_Rate(w[i + 1], fault.rate)) {
            return Fail("bad rate \"" + w[i + 1] + "\" (a probability above 0, at most 1, such as 0.02)");
        }
        // In "drop rate 0.02 seed 7" i moves from "rate" to "seed" here, and past the 7 below.
        // Without a seed, fault.seed keeps its initial value.
        i += 2;
        if (i < w.size() && w[i] == "seed") {
            long long seed = 0;
            if (!Number(w, i + 1, 0, kMaxCount, "seed", seed)) {
                return false;
            }
            fault.seed = static_cast<uint64_t>(seed);
            i += 2;
        }
        fault.line = line;
        return End(w, i);
    }

    // "[every] N" or "rate P [seed S]" from word i on.
    bool Nth(const std::vector<std::string>& w, size_t i, Fault& fault) {
        if (i < w.size() && w[i] == "rate") {
            return Rate(w, i, fault);
        }
        // "3" and "every 3" both store n = 3; only the every flag tells them apart.
        if (i < w.size() && w[i] == "every") {
            fault.every = true;
            ++i;
        }
        long long n = 0;
        if (!Number(w, i, 1, kMaxCount, "count", n)) {
            return false;
        }
        // The limit of 1000000000 fits in 32 bits, so the cast loses nothing.
        fault.n = static_cast<uint32_t>(n);
        fault.line = line;
        return End(w, i + 1);
    }

    bool Rule_Line(const std::string& text, size_t arrow) {
        Rule rule;
        rule.line = line;
        std::string left = Trim(text.substr(0, arrow));
        if (left == "*") {
            rule.any = true;
        } else if (left.empty()) {
            return Fail("no request prefix before \"=>\" (hex bytes, or * for any request)");
        } else if (!Parse_Hex(left, rule.prefix)) {
            return Fail("bad hex in the request prefix \"" + left + "\"");
        }
        std::vector<std::string> w = Split(text.substr(arrow + 2));
        size_t i = 0;
        if (i < w.size() && (w[i] == "echo" || w[i] == "none" || w[i] == "empty")) {
            rule.kind = w[i] == "echo" ? AnswerKind::Echo : w[i] == "none" ? AnswerKind::None : AnswerKind::Bytes;
            ++i;
        } else {
            rule.kind = AnswerKind::Bytes;
            size_t first = i;
            while (i < w.size() && w[i] != "delay" && w[i] != "length") {
                if (!Parse_Hex(w[i], rule.answer)) {
                    return Fail("bad hex in the answer \"" + w[i] + "\"");
                }
                ++i;
            }
            if (i == first) {
                return Fail("no answer after \"=>\" (hex bytes, echo, empty or none)");
            }
            if (rule.answer.size() > kMaxAnswer) {
                return Fail("answer of " + std::to_string(rule.answer.size()) +
                            " bytes; an answer holds at most 128 (use length for a longer count)");
            }
        }
        while (i < w.size()) {
            long long v = 0;
            if (w[i] == "delay") {
                if (!Number(w, i + 1, 0, kMaxDelay, "delay", v)) {
                    return false;
                }
                rule.delay_ms = static_cast<int>(v);
            } else if (w[i] == "length") {
                if (!Number(w, i + 1, 0, 255, "length", v)) {
                    return false;
                }
                rule.length = static_cast<int>(v);
            } else {
                return Fail("unexpected \"" + w[i] + "\" (after the answer: delay MS, length N)");
            }
            i += 2;
        }
        config.rules.push_back(rule);
        return true;
    }

    bool Parse(const std::string& raw) {
        std::string text = raw.substr(0, raw.find('#'));
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        size_t arrow = text.find("=>");
        if (arrow != std::string::npos) {
            return Rule_Line(text, arrow);
        }
        std::vector<std::string> w = Split(text);
        if (w.empty()) {
            return true;
        }
        long long v = 0;
        if (w[0] == "delay") {
            if (!Number(w, 1, 0, kMaxDelay, "delay", v)) {
                return false;
            }
            config.delay_ms = static_cast<int>(v);
            return End(w, 2);
        }
        if (w[0] == "length") {
            if (!Number(w, 1, 0, 255, "length", v)) {
                return false;
            }
            config.length = static_cast<int>(v);
            return End(w, 2);
        }
        if (w[0] == "drop") {
            Fault fault;
            if (!Nth(w, 1, fault)) {
                return false;
            }
            config.drops.push_back(fault);
            return true;
        }
        if (w[0] == "late" || w[0] == "long") {
            // late MS WHEN, long COUNT WHEN: the answer comes, but late or
            // with a count that may not fit the host's record.
            bool late = w[0] == "late";
            Fault fault;
            if (!Number(w, 1, 0, late ? kMaxDelay : 255, late ? "delay" : "count", v)) {
                return false;
            }
            fault.value = static_cast<int>(v);
            if (!Nth(w, 2, fault)) {
                return false;
            }
            (late ? config.lates : config.longs).push_back(fault);
            return true;
        }
        if (w[0] == "refuse") {
            if (w.size() < 2) {
                return Fail("refuse what? (open, port, check, send, fetch or release)");
            }
            Fault fault;
            bool known = false;
            for (int op = 0; op < static_cast<int>(Refusable::Count); ++op) {
                if (w[1] == Refusable_Word(static_cast<Refusable>(op))) {
                    fault.op = static_cast<Refusable>(op);
                    known = true;
                }
            }
            if (!known) {
                return Fail("cannot refuse \"" + w[1] + "\" (open, port, check, send, fetch or release)");
            }
            if (!Nth(w, 2, fault)) {
                return false;
            }
            config.refusals.push_back(fault);
            return true;
        }
        if (w[0] == "trace") {
            std::string path = Trim(Trim(text).substr(5));
            if (path.empty()) {
                return Fail("trace needs a file name");
            }
            config.trace = path;
            return true;
        }
        if (w[0] == "replay") {
            std::string path = Trim(Trim(text).substr(6));
            if (path.empty()) {
                return Fail("replay needs a trace file");
            }
            std::string why;
            if (!Load_Replay(Path_Beside(config.file, path), config.replay, why)) {
                return Fail(why);
            }
            config.replay.line = line;
            return true;
        }
        return Fail("unknown word \"" + w[0] +
                    "\" (expected PREFIX => ANSWER, delay, length, refuse, drop, late, long, trace or replay)");
    }
};

}  // namespace

bool Parse_Config(const std::string& text, const std::string& file, Config& out, std::string& error) {
    Config config;
    config.file = file;
    error.clear();
    std::istringstream in(text);
    std::string raw;
    int line = 0;
    while (std::getline(in, raw)) {
        ++line;
        LineParser parser{config, line, {}};
        // Parse stands first in the condition so that it runs for each line, even once an error is
        // held.
        if (!parser.Parse(raw) && error.empty()) {
            error = file + ":" + std::to_string(line) + ": " + parser.error;
        }
    }
    // Written on failure too, with whatever the accepted lines gave; callers must go by the return
    // value.
    out = config;
    return error.empty();
}

}  // namespace plcsim
