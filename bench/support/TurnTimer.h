// Runs the sides of a benchmark, ours, the plain program's and (optionally) the limit's, one call
// each per iteration and in turns: the side that goes first rotates, so that all see the same load
// of this shared machine.
//
//   lm::bench::TurnTimer timer;
//   for (auto _ : state) {
//       timer.run([&] { ours(); }, [&] { plain(); }, [&] { limit(); });
//   }
//   timer.setCounters(state);  // "ours", "plain", "limit": mean time of one call, in nanoseconds
//
//   lm::bench::inTurns(turn++, [&] { ours(); }, [&] { plain(); });  // the rotation alone
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace lm::bench {

namespace detail {

// A reference to a callable, without allocation.
struct SideCall {
    void* object;
    void (*invoke)(void*);

    template <typename F>
    static SideCall of(F& f) {
        return {static_cast<void*>(std::addressof(f)), [](void* p) { (*static_cast<F*>(p))(); }};
    }
    void operator()() const { invoke(object); }
};

}  // namespace detail

// Calls every side once, starting with side `turn` modulo their number.
template <typename... Sides>
void inTurns(size_t turn, Sides&&... sides) {
    constexpr size_t n = sizeof...(Sides);
    const detail::SideCall calls[] = {detail::SideCall::of(sides)...};
    for (size_t k = 0; k < n; ++k) {
        calls[(turn + k) % n]();
    }
}

class TurnTimer {
  public:
    template <typename... Sides>
    void run(Sides&&... sides) {
        constexpr size_t n = sizeof...(Sides);
        static_assert(n >= 2 && n <= kMaxSides, "ours, plain and optionally limit");
        const detail::SideCall calls[] = {detail::SideCall::of(sides)...};
        for (size_t k = 0; k < n; ++k) {
            const size_t side = (mTurn + k) % n;
            mTotals[side] += timed(calls[side]);
        }
        ++mTurn;
        mSides = n;
    }

    void setCounters(benchmark::State& state) const {
        static const char* const kNames[kMaxSides] = {"ours", "plain", "limit"};
        for (size_t side = 0; side < mSides; ++side) {
            state.counters[kNames[side]] =
                benchmark::Counter(mTotals[side], benchmark::Counter::kAvgIterations);
        }
    }

  private:
    static constexpr size_t kMaxSides = 3;

    // One call on the monotonic clock, in nanoseconds.
    static double timed(const detail::SideCall& call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
            .count();
    }

    double mTotals[kMaxSides] = {};
    size_t mSides = 0;
    size_t mTurn = 0;
};

}  // namespace lm::bench
