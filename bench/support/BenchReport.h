// Collects the figures of a benchmark program and writes its rows of the report that
// scripts/bench prints: benchmark, our figure, the baseline's figure, their ratio, the goal.
//
// A program runs its Google Benchmark cases through run(), reads the figures it needs from the
// returned Results (mean time per iteration, or a user counter such as a percentile), and calls
// report() once per row. Rows go to stdout and, when LM_BENCH_REPORT names a file, are appended
// to it as tab-separated lines.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace lm::bench {

// How a row's figure is judged.
enum class Goal {
    kNone,          // shown only
    kRatioAtMost,   // ours / baseline <= limit (times, latencies)
    kRatioAtLeast,  // ours / baseline >= limit (throughput)
    kValueAtMost,   // ours <= limit, no baseline (CPU time, memory)
};

struct Row {
    std::string name;
    double ours = 0;
    double baseline = 0;  // ignored for kValueAtMost and for rows without a baseline
    std::string unit;
    Goal goal = Goal::kNone;
    double limit = 0;
};

// What the benchmark cases of one run measured, by their Google Benchmark names
// ("BM_Submit/threads:4", "BM_Latency/real_time"). With --benchmark_repetitions the median
// aggregate is returned in place of the single runs.
class Results {
  public:
    // Real time per iteration in nanoseconds.
    double nanosPerIteration(const std::string& name) const;
    // A user counter of that case, as reported (rates already divided by time).
    double counter(const std::string& name, const std::string& counterName) const;
    bool has(const std::string& name) const;

    void add(const benchmark::BenchmarkReporter::Run& run);

  private:
    const benchmark::BenchmarkReporter::Run& find(const std::string& name) const;
    std::map<std::string, benchmark::BenchmarkReporter::Run> mRuns;
};

// Initialises Google Benchmark with the program's arguments, runs every registered case with the
// console output as usual, and returns what they measured. Exits with status 1 when an argument
// is not understood or a case reported an error.
Results run(int argc, char** argv);
// The same with `defaults` (flags such as "--benchmark_repetitions=5") placed before the
// program's own arguments, which override them.
Results run(int argc, char** argv, const std::vector<std::string>& defaults);

// Writes one row of the report.
void report(const Row& row);

}  // namespace lm::bench
