// What this machine can do at best on the paths the benchmarks measure, as the limit column of
// the report: the least work a hint needs on each path, with nothing around it.
//
//   MessageCopy slot;  copyMessage(msg, slot);   // a memcpy of the 672-byte host message
//   FutexSleeper sleeper;  sleeper.wake(msg);     // copy into a sleeping thread's slot, futex wake
//   HandOff handOff(slot);  handOff.push(msg);    // condition-variable hand-off to a sleeping
//                                                 // thread, which records the latency in a probe
//                                                 // slot (or runs a work function)
//
// Every class starts its thread in the constructor and joins it in the destructor.
#pragma once

#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "NorvMsg.h"
#include "probe/BenchProbe.h"

namespace lm::bench {

// A flat copy of the host message: the least a hint can be carried in.
struct MessageCopy {
    norv_msg_t msg;
    int64_t timestamp = 0;
};

inline void copyMessage(const norv_msg_t& msg, MessageCopy& slot) {
    std::memcpy(&slot.msg, &msg, sizeof msg);
    benchmark::ClobberMemory();
}

// One thread asleep on a futex word. wake() is the host's least work for a hint that must reach a
// sleeping thread: copy the message into the thread's slot, set the word, FUTEX_WAKE.
class FutexSleeper {
  public:
    FutexSleeper() : mThread([this] { loop(); }) {}
    ~FutexSleeper() {
        mStop.store(true, std::memory_order_release);
        mWord.store(1, std::memory_order_release);
        futex(FUTEX_WAKE_PRIVATE, 1);
        mThread.join();
    }
    FutexSleeper(const FutexSleeper&) = delete;
    FutexSleeper& operator=(const FutexSleeper&) = delete;

    // Call only when taken() has counted every earlier wake.
    void wake(const norv_msg_t& msg) {
        copyMessage(msg, mSlot);
        mWord.store(1, std::memory_order_release);
        futex(FUTEX_WAKE_PRIVATE, 1);
    }
    uint64_t taken() const { return mTaken.load(std::memory_order_acquire); }

  private:
    long futex(int op, uint32_t value) {
        return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&mWord), op, value, nullptr, nullptr,
                       0);
    }
    void loop() {
        MessageCopy local;
        while (!mStop.load(std::memory_order_acquire)) {
            if (mWord.load(std::memory_order_acquire) == 0) {
                futex(FUTEX_WAIT_PRIVATE, 0);
                continue;
            }
            std::memcpy(&local, &mSlot, sizeof local);
            benchmark::DoNotOptimize(local);
            mWord.store(0, std::memory_order_release);
            mTaken.fetch_add(1, std::memory_order_acq_rel);
        }
    }

    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word");
    std::atomic<uint32_t> mWord{0};
    std::atomic<bool> mStop{false};
    std::atomic<uint64_t> mTaken{0};
    MessageCopy mSlot;
    std::thread mThread;
};

// One hop with nothing around it: the producer copies the message into a fixed ring under a
// mutex and wakes the one consumer after unlocking; the consumer copies it out and either records
// its latency (now minus the copy's timestamp) in a probe slot or runs `work` on it. A push into
// a full ring drops the message, as the module's queues drop at their limits.
class HandOff {
  public:
    explicit HandOff(int slot)
        : HandOff([slot](const MessageCopy& copy) { probe::recordSince(slot, copy.timestamp); }) {}
    explicit HandOff(std::function<void(const MessageCopy&)> work)
        : mWork(std::move(work)), mThread([this] { loop(); }) {}
    ~HandOff() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mCv.notify_one();
        mThread.join();
    }
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;

    bool push(const norv_msg_t& msg) {
        const int64_t now = probe::now();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mTail - mHead == kRing) {
                return false;
            }
            MessageCopy& slot = mRing[mTail % kRing];
            copyMessage(msg, slot);
            slot.timestamp = now;
            ++mTail;
        }
        mCv.notify_one();
        return true;
    }

  private:
    static constexpr uint64_t kRing = 64;

    void loop() {
        MessageCopy local;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mMutex);
                mCv.wait(lock, [this] { return mStop || mHead != mTail; });
                if (mHead == mTail) {
                    return;
                }
                std::memcpy(&local, &mRing[mHead % kRing], sizeof local);
                ++mHead;
            }
            mWork(local);
        }
    }

    std::function<void(const MessageCopy&)> mWork;
    std::mutex mMutex;
    std::condition_variable mCv;
    MessageCopy mRing[kRing];
    uint64_t mHead = 0;  // guarded by mMutex, as are mTail and mStop
    uint64_t mTail = 0;
    bool mStop = false;
    std::thread mThread;
};

}  // namespace lm::bench
