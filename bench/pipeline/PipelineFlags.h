// Google Benchmark flags of the pipeline programs: the machines are shared, so each case runs in
// five repetitions, interleaved at random with the other cases, and every row shows the least,
// the median and the greatest figure over them (the verdict reads the medians). Flags given on the
// command line (or in LM_BENCH_FLAGS through scripts/bench) override these.
#pragma once

#include <string>
#include <vector>

namespace lm::bench {

inline std::vector<std::string> pipelineFlags() {
    return {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
            "--benchmark_min_time=0.1"};
}

}  // namespace lm::bench
