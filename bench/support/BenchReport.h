// Collects the figures of a benchmark program and writes its rows of the report that
// scripts/bench prints: benchmark, our figure, the baseline's, the limit's (what this machine can
// do at best on that path), both ratios, the samples behind a percentile, the goal and the verdict.
//
// A program runs its Google Benchmark cases through run(), reads the figures it needs from the
// returned Results (a user counter such as a percentile, or the time per iteration), each as a
// Spread over the case's repetitions, and calls report() once per row. Rows go to stdout and,
// when LM_BENCH_REPORT names a file, are appended to it as tab-separated lines whose last field
// is the verdict.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lm::bench {

// The fewest samples per side and repetition on which a percentile row is judged.
constexpr uint64_t kMinSamples = 1000;

// A figure over the repetitions of a case: least, median and greatest. Not valid when nothing was
// measured (shown as "-").
struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
    bool valid = false;

    static Spread of(std::vector<double> values);
    static Spread one(double value) { return {value, value, value, true}; }
    // Each of the three divided by `divisor` (or multiplied by `factor`).
    Spread operator/(double divisor) const;
    Spread operator*(double factor) const;
};

// How a row's figure is judged, always on the medians.
enum class Goal {
    kNone,          // shown only
    kRatioAtMost,   // ours / baseline <= target (times, latencies)
    kRatioAtLeast,  // ours / baseline >= target (throughput)
    kValueAtMost,   // ours <= target (CPU time, memory)
};

struct Row {
    std::string name;
    Spread ours;
    Spread baseline;
    Spread limit;
    std::string unit;
    // Samples per side and repetition behind a percentile (the least of them); 0 for a row that is
    // no percentile. A percentile row with fewer than kMinSamples is not judged: "FEW SAMPLES".
    uint64_t samples = 0;
    Goal goal = Goal::kNone;
    double target = 0;
    // When valid, ours / baseline of each repetition (the two sides ran in turns within it, so
    // the load of the moment cancels out): the ratio column shows its median, which the verdict
    // reads. Otherwise the ratio is median over median.
    Spread ratio{};
};

// What the benchmark cases of one run measured, by their Google Benchmark names
// ("BM_Submit/real_time/threads:4"): every repetition of each case.
class Results {
  public:
    // A user counter of that case over its repetitions, as reported (rates already divided by
    // time). Throws std::runtime_error when the case or the counter is missing.
    Spread counter(const std::string& name, const std::string& counterName) const;
    // Real time per iteration in nanoseconds, over the repetitions.
    Spread nanosPerIteration(const std::string& name) const;
    // Counter `a` divided by counter `b` in each repetition of the case.
    Spread ratio(const std::string& name, const std::string& a, const std::string& b) const;
    // The least value of a counter over the repetitions, as a whole number (sample counts).
    uint64_t least(const std::string& name, const std::string& counterName) const;
    bool has(const std::string& name) const;

    void add(const benchmark::BenchmarkReporter::Run& run);

  private:
    const std::vector<benchmark::BenchmarkReporter::Run>& find(const std::string& name) const;
    std::map<std::string, std::vector<benchmark::BenchmarkReporter::Run>> mRuns;
};

// Initialises Google Benchmark with the program's arguments, runs every registered case (the
// console shows the aggregates of repeated cases and the single runs of the others) and returns
// what they measured. Exits with status 1 when an argument is not understood or a case reported
// an error.
Results run(int argc, char** argv);
// The same with `defaults` (flags such as "--benchmark_repetitions=5") placed before the
// program's own arguments, which override them.
Results run(int argc, char** argv, const std::vector<std::string>& defaults);

// Writes one row of the report.
void report(const Row& row);

}  // namespace lm::bench
