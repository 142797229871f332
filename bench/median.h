// The median of a benchmark's samples, as every figure here is reported.
#ifndef PLCLINK_BENCH_MEDIAN_H
#define PLCLINK_BENCH_MEDIAN_H

#include <algorithm>
#include <vector>

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

#endif
