// The spread of many values (round trips, in ms) in bounded memory: every
// value is kept up to a limit, so small traces get exact figures; past it
// the values go into bins 1% wide, and the figures are those bins' (within
// 1%). The minimum, the maximum and the count stay exact. Only the bins
// that hold values are kept, 8 bytes each: a sketch per port on thousands
// of ports stays small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trace {

class SpreadSketch {
public:
    explicit SpreadSketch(size_t exact_limit = 65536) : limit_(exact_limit) {}

    void Add(double value);

    uint64_t Count() const { return count_; }
    bool Exact() const { return bins_.empty(); }
    double Min() const { return min_; }
    double Max() const { return max_; }
    // The median: the middle value, or the mean of the two middle ones.
    double Median() const;
    // Nearest rank: the smallest value with at least q of the values at or below it.
    double Rank(double q) const;
    // From now on in bins: to give its memory back.
    void To_Bins();
    // The bytes it holds beyond itself.
    size_t Held_Bytes() const { return values_.capacity() * sizeof(double) + bins_.capacity() * sizeof(Bin); }

private:
    void Count_In(int32_t bin);
    void Sort() const;
    double Kth(uint64_t k) const;  // 0-based, in sorted order

    size_t limit_;
    uint64_t count_ = 0;
    double min_ = 0, max_ = 0;
    mutable std::vector<double> values_;
    mutable bool sorted_ = true;
    // A bin and how many values it holds, in the order of the bins; a bin
    // past 2^32 - 1 values goes on in a second entry of the same bin.
    struct Bin {
        int32_t bin;
        uint32_t count;
    };
    static_assert(sizeof(Bin) == 8, "a bin is 8 bytes");
    std::vector<Bin> bins_;
};

}  // namespace trace
