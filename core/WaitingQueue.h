// A blocking FIFO between producer threads and one consumer, with a limit whose overflow empties
// it: a push that finds the queue holding `limit` items discards them all and the new one too
// (limit 0: no limit). The last message, which must not be lost, goes through pushPastLimit: from
// then on the queue takes nothing more, so no overflow can discard it.
//
// Thread-safe. Items are copied before the lock is taken and moved in and out under it. An overflow
// destroys the queued items under the lock: with host threads pushing faster than the consumer
// takes, each push then costs well under half of what destroying them after unlocking did, since
// the other producers wait instead of refilling the queue at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include <lm/internal/Mutex.h>

#include "QueueOps.h"

template <typename T>
class WaitingQueue {
  public:
    WaitingQueue(std::string name, int32_t limit) : mName(std::move(name)), mLimit(limit) {}
    WaitingQueue(const WaitingQueue&) = delete;
    WaitingQueue& operator=(const WaitingQueue&) = delete;

    // Appends a copy of `item`, or, when the queue is full, empties it and drops `item` as well.
    // After pushPastLimit, drops `item` and keeps the queue. Returns false when `item` was dropped.
    bool push(const T& item) { return push(T(item)); }
    // The same, moving `item` in.
    bool push(T&& item) { return pushCounting(std::move(item)) == 0; }
    // The same; returns how many items were lost (0: `item` was stored).
    size_t pushCounting(T&& item) {
        size_t lost = 0;
        {
            lm::LockGuard lock(mMutex);
            if (mClosed) {
                return 1;
            }
            lost = lm::appendOrOverflow(mQueue, mLimit, std::move(item));
        }
        mCv.notify_one();
        return lost;
    }

    // Appends `item` whatever the limit, as the queue's last item.
    void pushPastLimit(T item) {
        {
            lm::LockGuard lock(mMutex);
            mQueue.push_back(std::move(item));
            mClosed = true;
        }
        mCv.notify_one();
    }

    // Waits until an item is queued, then removes the oldest and returns it.
    T pop() {
        lm::UniqueLock lock(mMutex);
        return lm::takeFront(lock.native(), mCv, mQueue);
    }

    size_t size() const {
        lm::LockGuard lock(mMutex);
        return mQueue.size();
    }

    const std::string& name() const { return mName; }
    int32_t limit() const { return mLimit; }

  private:
    std::deque<T> mQueue LM_GUARDED_BY(mMutex);
    std::string mName;
    mutable lm::Mutex mMutex;
    std::condition_variable mCv;
    int32_t mLimit;
    bool mClosed LM_GUARDED_BY(mMutex) = false;
};
