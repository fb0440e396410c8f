// Percentiles of latency samples: the counters a case sets for each side, and the two rows
// (p50, p99) a program reports from them.
//
//   lm::bench::setPercentiles(state, "", oursSamples);        // ours
//   lm::bench::setPercentiles(state, "base_", bareSamples);   // the baseline
//   lm::bench::setPercentiles(state, "limit_", limitSamples); // the limit
//   ...
//   lm::bench::reportPercentiles(results, "BM_Latency/real_time", "latency", {1.3, 1.5});
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "BenchReport.h"

namespace lm::bench {

// The `q`-quantile (0..1) of `samples` in microseconds (nearest rank); 0 without samples.
inline double percentileMicros(std::vector<int64_t> samples, double q) {
    if (samples.empty()) {
        return 0;
    }
    size_t rank = static_cast<size_t>(std::llround(q * static_cast<double>(samples.size() - 1)));
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(rank), samples.end());
    return static_cast<double>(samples[rank]) / 1000.0;
}

// Counters `prefix` + "p50_us", "p99_us" and "n" (the number of samples).
inline void setPercentiles(benchmark::State& state, const std::string& prefix,
                           const std::vector<int64_t>& samples) {
    state.counters[prefix + "p50_us"] = percentileMicros(samples, 0.50);
    state.counters[prefix + "p99_us"] = percentileMicros(samples, 0.99);
    state.counters[prefix + "n"] = static_cast<double>(samples.size());
}

// The goals of a pair of percentile rows: ours / baseline at most `p50` and at most `p99`; 0 for
// a row without a goal.
struct PercentileGoals {
    double p50 = 0;
    double p99 = 0;
};

// Rows "<what> p50" and "<what> p99" (with ", <suffix>" after them when given) from the counters
// of case `name`: ours without prefix, the baseline "base_", the limit "limit_" (when the case
// has it). The sample count is the least over the sides and repetitions; the p50's ratio is taken
// within each repetition.
inline void reportPercentiles(const Results& results, const std::string& name,
                              const std::string& what, PercentileGoals goals,
                              const std::string& suffix = "") {
    if (!results.has(name)) {
        return;
    }
    uint64_t samples = std::min(results.least(name, "n"), results.least(name, "base_n"));
    bool withLimit = true;
    try {
        samples = std::min(samples, results.least(name, "limit_n"));
    } catch (const std::exception&) {
        withLimit = false;
    }
    const std::string tail = suffix.empty() ? "" : ", " + suffix;
    for (const auto& [counter, target] : {std::pair<std::string, double>{"p50_us", goals.p50},
                                          std::pair<std::string, double>{"p99_us", goals.p99}}) {
        Row row;
        row.name = what + " " + counter.substr(0, 3) + tail;
        row.ours = results.counter(name, counter);
        row.baseline = results.counter(name, "base_" + counter);
        if (withLimit) {
            row.limit = results.counter(name, "limit_" + counter);
        }
        row.unit = "us";
        row.samples = samples;
        // A p50 is paired within each repetition; a p99 is set by the few stalls that hit one side
        // or the other, which no pairing cancels, so its ratio is median over median.
        if (counter == "p50_us") {
            row.ratio = results.ratio(name, counter, "base_" + counter);
        }
        row.goal = target > 0 ? Goal::kRatioAtMost : Goal::kNone;
        row.target = target;
        report(row);
    }
}

}  // namespace lm::bench
