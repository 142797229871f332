// Following a trace set while the tap writes it (trace_set.h): every whole
// line of every writer's file, as it is written, across rotation, a file
// deleted or renamed and restarted, and writers that appear later. For live
// views of a running machine.
//
//   trace::TraceFollower follower(name, trace::FOLLOW_FROM_START);
//   for (;;) { for (auto& line : follower.Poll()) show(line); sleep(100 ms); }
//
// Each file is opened sharing reading, writing and deletion, so the tap can
// rotate it while it is held. At each Poll the held file is read to its end;
// when the name no longer leads to it (rotated, renamed, deleted), it is
// closed and the name opened again from its start. A line is handed on once
// its "\n" is there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trace {

enum FollowFrom {
    FOLLOW_FROM_START,  // the files' lines that are there already, then the new ones
    FOLLOW_FROM_END,    // only lines written after the follower started
};

struct FollowedLine {
    unsigned writer = 1;  // of the set (trace_set_names.h)
    std::string line;     // without its line end
    int number = 0;       // its line number in its file; 0 in a file joined at its end
};

class TraceFollower {
public:
    TraceFollower(const std::string& name, FollowFrom from);
    ~TraceFollower();
    TraceFollower(const TraceFollower&) = delete;
    TraceFollower& operator=(const TraceFollower&) = delete;

    // The whole lines written since the last call, each writer's in order.
    std::vector<FollowedLine> Poll();

    struct Held;  // one writer's open file

private:
    std::string name_;
    std::vector<std::unique_ptr<Held>> writers_;
};

}  // namespace trace
