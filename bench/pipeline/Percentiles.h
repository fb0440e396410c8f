// Percentiles of latency samples, for the benchmarks' counters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lm::bench {

// The `q`-quantile (0..1) of `samples` in microseconds (nearest rank); 0 without samples.
inline double percentileMicros(std::vector<int64_t> samples, double q) {
    if (samples.empty()) {
        return 0;
    }
    size_t rank = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(rank), samples.end());
    return static_cast<double>(samples[rank]) / 1000.0;
}

}  // namespace lm::bench
