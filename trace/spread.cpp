/*
 * Estimates medians and quantiles of a stream of values in limited detail. Values are kept exactly
 * until they outnumber limit_, then are moved into sorted logarithmic bins, where later ones go
 * directly. Queries pick by rank from whichever store is in use, with the exact minimum and
 * maximum kept beside it.
 */
#include "trace/spread.h"

#include <algorithm>
#include <cmath>

namespace trace {
namespace {

// Bins grow by 1% from 1 us; values at or below 1 us share bin 0.
const double kStep = std::log(1.01);
const double kFloorMs = 0.001;

int32_t Bin_Of(double value) {
    if (value <= kFloorMs) {
        return 0;
    }
    // For 1 ms, ln(1000) / ln(1.01) is about 694.2, so the bin is 695; Value_Of gives back about
    // 1.003 ms.
    return 1 + static_cast<int32_t>(std::floor(std::log(value / kFloorMs) / kStep));
}

// The middle of a bin, on the log scale.
double Value_Of(int32_t bin) {
    if (bin == 0) {
        return kFloorMs;
    }
    return kFloorMs * std::exp((static_cast<double>(bin - 1) + 0.5) * kStep);
}

}  // namespace

void SpreadSketch::Add(double value) {
    if (count_ == 0 || value < min_) {
        min_ = value;
    }
    if (count_ == 0 || value > max_) {
        max_ = value;
    }
    ++count_;
    // Bins that are not empty mark the switch as done; values_ stays empty from then on.
    if (!bins_.empty()) {
        Count_In(Bin_Of(value));
        return;
    }
    values_.push_back(value);
    sorted_ = false;
    if (values_.size() > limit_) {
        To_Bins();
    }
}

void SpreadSketch::Count_In(int32_t bin) {
    // Finds the last entry of this bin. When its count is full, a second entry with the same bin
    // follows it, and Kth adds up both.
    auto after = std::upper_bound(bins_.begin(), bins_.end(), bin, [](int32_t b, const Bin& e) { return b < e.bin; });
    if (after != bins_.begin() && (after - 1)->bin == bin && (after - 1)->count < UINT32_MAX) {
        ++(after - 1)->count;
    } else {
        bins_.insert(after, Bin{bin, 1});
    }
}

void SpreadSketch::To_Bins() {
    // Sorted input makes each insertion land at the end, with no entries to shift.
    Sort();
    for (double v : values_) {
        Count_In(Bin_Of(v));
    }
    // The swap releases the memory, which clear() would keep.
    std::vector<double>().swap(values_);
    sorted_ = true;
}

void SpreadSketch::Sort() const {
    if (!sorted_) {
        std::sort(values_.begin(), values_.end());
        sorted_ = true;
    }
}

// k counts from 0 and must be below count_.
double SpreadSketch::Kth(uint64_t k) const {
    if (bins_.empty()) {
        Sort();
        return values_[static_cast<size_t>(k)];
    }
    // The extremes are known exactly; within, a bin's middle, held inside them.
    if (k == 0) {
        return min_;
    }
    if (k + 1 == count_) {
        return max_;
    }
    uint64_t seen = 0;
    for (const Bin& bin : bins_) {
        seen += bin.count;
        if (seen > k) {
            return std::min(max_, std::max(min_, Value_Of(bin.bin)));
        }
    }
    return max_;
}

double SpreadSketch::Median() const {
    if (count_ == 0) {
        return 0;
    }
    return count_ % 2 == 1 ? Kth(count_ / 2) : (Kth(count_ / 2 - 1) + Kth(count_ / 2)) / 2;
}

double SpreadSketch::Rank(double q) const {
    if (count_ == 0) {
        return 0;
    }
    uint64_t k = static_cast<uint64_t>(std::ceil(q * static_cast<double>(count_)));
    // Nearest rank: q 0.95 of 10 values gives k = 10, thus Kth(9); q 0 gives the smallest.
    return Kth(k == 0 ? 0 : std::min(k, count_) - 1);
}

}  // namespace trace
