// Rate-limits the log line of one queue's losses: the first loss is logged at once, later ones at
// most once a second, each line with the count since the line before. Lock-free; any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace lm {

class DropLine {
  public:
    static constexpr int64_t kIntervalNs = 1000000000;

    // Adds `lost` items at `nowNs` (monotonic). Returns the count to log now, or 0 when the line
    // waits for its interval.
    uint64_t add(uint64_t lost, int64_t nowNs) {
        mPending.fetch_add(lost, std::memory_order_relaxed);
        int64_t last = mLastLineNs.load(std::memory_order_relaxed);
        if (last != 0 && nowNs - last < kIntervalNs) {
            return 0;
        }
        if (!mLastLineNs.compare_exchange_strong(last, nowNs, std::memory_order_relaxed)) {
            return 0;  // another thread logs this interval
        }
        return mPending.exchange(0, std::memory_order_relaxed);
    }

    // What is still unlogged (at exit); 0 when nothing is.
    uint64_t flush() { return mPending.exchange(0, std::memory_order_relaxed); }

  private:
    std::atomic<uint64_t> mPending{0};
    std::atomic<int64_t> mLastLineNs{0};
};

}  // namespace lm
