// What every benchmark's figures are made of: the median of its samples and,
// on Windows, the tree it was measured in, as the result lines name it.
#ifndef PLCLINK_BENCH_FIGURES_H
#define PLCLINK_BENCH_FIGURES_H

#include <algorithm>
#include <vector>

// 0 for no samples: a benchmark that failed reports that, not its figures.
inline double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

#ifdef _WIN32
#ifdef _WIN64
static const char bench_windows_tree[] = "win64";
#else
static const char bench_windows_tree[] = "win32";
#endif
#endif

#endif
