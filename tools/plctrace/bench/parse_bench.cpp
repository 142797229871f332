// The two halves of a pass over a trace, each on one thread: the parse of
// every line (the work the reader's threads share) and the serial apply of
// the parsed calls (outcome builder and tally, as `summary` does), in ns a
// line. The trace is read into memory first: no file reading is timed.
//
//   plctrace_parse_bench TRACE [ROUNDS] [--parse]
//
// Only the first 128 MiB of the trace are read. --parse times the parse
// alone (for a profile of it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "trace/clock.h"
#include "trace/line_parser.h"
#include "trace/outcome.h"
#include "trace/tally.h"

using trace::line_parse::View;

namespace {

double Seconds_Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: plctrace_parse_bench TRACE [ROUNDS] [--parse]\n");
        return 2;
    }
    int rounds = argc > 2 ? atoi(argv[2]) : 3;
    bool parse_only = argc > 3 && std::string(argv[3]) == "--parse";
    // The first 128 MiB, to the last whole line: enough for steady figures.
    std::ifstream in(argv[1], std::ios::binary);
    std::string text(size_t(128) << 20, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (in.gcount() == static_cast<std::streamsize>(size_t(128) << 20)) {
        text.resize(text.rfind('\n') + 1);
    }

    std::vector<std::pair<size_t, size_t>> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        size_t n = end - at;
        if (n > 0 && text[at + n - 1] == '\r') {
            --n;
        }
        lines.emplace_back(at, n);
        at = end + 1;
    }

    trace::line_parse::Parser parser;
    parser.keep_args = false;
    // Each line into its own call of a block, as the reader's workers parse
    // a chunk: the calls' memory is part of the parse's cost.
    const size_t kBlock = 640;
    std::vector<trace::Call> block(kBlock);
    double best_parse = 1e9;
    size_t calls = 0;
    for (int r = 0; r < rounds; ++r) {
        calls = 0;
        auto start = std::chrono::steady_clock::now();
        for (size_t k = 0; k < lines.size(); ++k) {
            View line(text.data() + lines[k].first, lines[k].second);
            trace::LineKind kind = parser.Parse(line, static_cast<int>(k + 1), block[k % kBlock]);
            calls += kind == trace::LineKind::Call ? 1 : 0;
        }
        best_parse = std::min(best_parse, Seconds_Since(start));
    }

    if (parse_only) {
        printf("%zu lines, %zu calls (best of %d): parse %.0f ns a line\n", lines.size(), calls, rounds,
               best_parse * 1e9 / static_cast<double>(lines.size()));
        return 0;
    }

    // The calls applied as summary applies them, a block at a time as the
    // reader hands them on (its 64 KiB chunks hold some 600 lines): each
    // part of the apply alone, then all together, the parse not counted.
    double best[4] = {1e9, 1e9, 1e9, 1e9};
    double keep = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int part = 0; part < 4; ++part) {
            trace::TraceClock clock;
            trace::Tally tally;
            trace::OutcomeBuilder builder(
                [&tally](const trace::HostOutcome& o, const trace::OutcomeBytes& b) { tally.Add_Outcome(o, b); });
            double spent = 0;
            for (size_t first = 0; first < lines.size(); first += kBlock) {
                size_t n = 0;
                for (size_t k = first; k < std::min(first + kBlock, lines.size()); ++k) {
                    View line(text.data() + lines[k].first, lines[k].second);
                    if (parser.Parse(line, static_cast<int>(k + 1), block[n]) == trace::LineKind::Call) {
                        ++n;
                    }
                }
                auto start = std::chrono::steady_clock::now();
                for (size_t k = 0; k < n; ++k) {
                    const trace::Call& c = block[k];
                    if (part == 0 || part == 3) {
                        clock.Add_Call(c);
                        keep += clock.At(c.run, c.time_ms);
                    }
                    if (part == 1 || part == 3) {
                        tally.Add_Call(c);
                    }
                    if (part == 2 || part == 3) {
                        builder.Add(c);
                    }
                }
                spent += Seconds_Since(start);
            }
            auto start = std::chrono::steady_clock::now();
            builder.Finish();
            best[part] = std::min(best[part], spent + Seconds_Since(start));
        }
    }
    if (keep < 0) {
        printf("-");  // keeps the clock's work
    }
    auto per_call = [calls](double seconds) { return seconds * 1e9 / static_cast<double>(calls); };
    printf(
        "%zu lines, %zu calls (best of %d): parse %.0f ns a line; apply %.0f ns a call (clock %.0f, tally %.0f, "
        "outcomes and their tally %.0f)\n",
        lines.size(), calls, rounds, best_parse * 1e9 / static_cast<double>(lines.size()), per_call(best[3]),
        per_call(best[0]), per_call(best[1]), per_call(best[2]));
    return 0;
}
