// Times two sides of a benchmark, ours and the plain program's, one call each per iteration and in
// turns: the side that goes first alternates, so that both see the same load of this shared
// machine.
//
//   lm::bench::TurnTimer timer;
//   for (auto _ : state) {
//       timer.run([&] { ours(); }, [&] { plain(); });
//   }
//   timer.setCounters(state);  // "ours" and "plain": mean time of one call, in nanoseconds
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace lm::bench {

class TurnTimer {
  public:
    template <typename Ours, typename Plain>
    void run(Ours&& ours, Plain&& plain) {
        if (mOursFirst) {
            mOurs += timed(ours);
            mPlain += timed(plain);
        } else {
            mPlain += timed(plain);
            mOurs += timed(ours);
        }
        mOursFirst = !mOursFirst;
    }

    void setCounters(benchmark::State& state) const {
        state.counters["ours"] = benchmark::Counter(mOurs, benchmark::Counter::kAvgIterations);
        state.counters["plain"] = benchmark::Counter(mPlain, benchmark::Counter::kAvgIterations);
    }

  private:
    // One call of `work` on the monotonic clock, in nanoseconds.
    template <typename Work>
    static double timed(Work& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
            .count();
    }

    double mOurs = 0;
    double mPlain = 0;
    bool mOursFirst = true;
};

}  // namespace lm::bench
