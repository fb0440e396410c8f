// The baselines' queue: a mutex/condition-variable deque with the module's overflow rule (a push
// that finds `limit` items empties the queue and drops the new one; 0: no limit), items moved in
// and out, one waiter woken after unlocking.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace lm::bench {

template <typename T>
class BareQueue {
  public:
    explicit BareQueue(size_t limit = 0) : mLimit(limit) {}

    bool push(T item) {
        bool stored = true;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mLimit != 0 && mQueue.size() >= mLimit) {
                mQueue.clear();
                stored = false;
            } else {
                mQueue.push_back(std::move(item));
            }
        }
        mCv.notify_one();
        return stored;
    }

    T pop() {
        std::unique_lock<std::mutex> lock(mMutex);
        mCv.wait(lock, [this] { return !mQueue.empty(); });
        T front = std::move(mQueue.front());
        mQueue.pop_front();
        return front;
    }

  private:
    std::mutex mMutex;
    std::condition_variable mCv;
    std::deque<T> mQueue;
    size_t mLimit;
};

}  // namespace lm::bench
