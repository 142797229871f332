// The spread of many values (round trips, in ms) in bounded memory: every
// value is kept up to a limit, so small traces get exact figures; past it
// the values go into bins 1% wide, and the figures are those bins' (within
// 1%). The minimum, the maximum and the count stay exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace trace {

class Spread_Sketch {
public:
    explicit Spread_Sketch(size_t exact_limit = 65536) : limit_(exact_limit) {}

    void Add(double value);

    uint64_t Count() const { return count_; }
    bool Exact() const { return bins_.empty(); }
    double Min() const { return min_; }
    double Max() const { return max_; }
    // The median: the middle value, or the mean of the two middle ones.
    double Median() const;
    // Nearest rank: the smallest value with at least q of the values at or below it.
    double Rank(double q) const;

private:
    void To_Bins();
    void Sort() const;
    double Kth(uint64_t k) const;  // 0-based, in sorted order

    size_t limit_;
    uint64_t count_ = 0;
    double min_ = 0, max_ = 0;
    mutable std::vector<double> values_;
    mutable bool sorted_ = true;
    std::map<int32_t, uint64_t> bins_;  // bin of a value -> how many
};

}  // namespace trace
