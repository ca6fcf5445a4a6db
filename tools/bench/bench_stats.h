#pragma once
// Figures shared by the benchmarks.
#include <algorithm>
#include <vector>

namespace bench {

// The median of the values (the mean of the middle two for an even count), 0 for none.
inline double median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value at fraction `p` (0 to 1) of the sorted values, linearly between neighbours; 0 for none.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const double at = std::clamp(p, 0.0, 1.0) * double(v.size() - 1);
    const size_t low = size_t(at);
    const size_t high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (at - double(low));
}

} // namespace bench
