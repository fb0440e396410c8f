// What one bare thread of the resource baselines blocks on: a condition variable and a stop flag
// of its own.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

namespace lm::bench {

struct BareWaiter {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
};

// Sets every waiter's stop flag and wakes its thread.
inline void stopAll(std::vector<BareWaiter>& waiters) {
    for (BareWaiter& waiter : waiters) {
        {
            std::lock_guard<std::mutex> lock(waiter.mutex);
            waiter.stop = true;
        }
        waiter.wake.notify_all();
    }
}

}  // namespace lm::bench
