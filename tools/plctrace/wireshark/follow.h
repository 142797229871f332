// Follows a trace file that is being written, as `tail -F` does: reads what
// is added, and when the file is renamed away (the tap's rotation to
// NAME.1) or replaced, reads the old file to its end and goes on with the
// new one from its start. The file is opened so that its writer can still
// write, rename and delete it while it is followed (on Windows: shared for
// reading, writing and deleting).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plctrace_wireshark {

class Follower {
public:
    explicit Follower(std::string path);
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    struct Line {
        std::string text;   // without the end of line
        int number = 0;     // its line number in its file
        int file = 0;       // 0 the file first followed, 1 the next after a rotation, ...
    };

    // The whole lines added since the last call, appended to `lines`; a
    // file that is not there (yet, or between rename and re-creation) is
    // waited for. `skip_existing`: the first file is followed from its end.
    void Poll(std::vector<Line>& lines);
    void Skip_Existing() { skip_existing_ = true; }
    int Rotations() const { return file_; }

private:
    bool Open();
    void Close();
    bool Read_More(std::vector<Line>& lines);  // false: nothing was there
    bool Replaced() const;                      // the path now names another file
    void Flush_Partial(std::vector<Line>& lines);

    std::string path_;
    void* handle_ = nullptr;  // the platform's handle of the followed file
    uint64_t offset_ = 0;
    std::string partial_;     // the start of a line not yet ended
    int number_ = 0;
    int file_ = 0;
    bool opened_once_ = false;
    bool skip_existing_ = false;
};

}  // namespace plctrace_wireshark
