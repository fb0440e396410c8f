// The test meter library (libtest_meters.so): meter classes registered with the meter registry
// when the library is opened, and one control object through which a test holds meters inside
// collect(), and sees their runs and their destruction.
//
// Registered names:
//   "MeterA" ... "MeterD"  TestMeter. Its collect() records the run; MeterInfo configs may ask
//                          for "maxDelayUs" (simulated work of a random length up to that many
//                          microseconds) and "throw" ("std": a std::runtime_error "collect failed",
//                          "other": an int) after the run is recorded.
//                          "throwInCreate" ("std": a std::runtime_error "meter refuses to be
//                          built", "other": an int) makes the constructor throw.
//   "NoFwkMeter"           a TestMeter without a MeterFwk.
//   "RefusingMeter"        a TestMeter whose MeterFwk refuses every wake-up.
#pragma once

#include <lm/Meter.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lm::test {

struct CollectRecord {
    const Meter* meter;
    std::string threadName;
    size_t updates;  // payloads pending when the run started
};

// Shared by the library and the test program; the one object lives in the library.
class TestMeterControl {
  public:
    static constexpr std::chrono::seconds kWait{20};

    // While held, a meter's collect() waits before it records its run.
    void holdAll(bool hold) {
        std::lock_guard<std::mutex> lock(mMutex);
        mHoldAll = hold;
        mCv.notify_all();
    }
    void hold(const Meter* meter) {
        std::lock_guard<std::mutex> lock(mMutex);
        mHeld.insert(meter);
    }
    void release(const Meter* meter) {
        std::lock_guard<std::mutex> lock(mMutex);
        mHeld.erase(meter);
        mCv.notify_all();
    }
    void releaseAll() {
        std::lock_guard<std::mutex> lock(mMutex);
        mHoldAll = false;
        mHeld.clear();
        mCv.notify_all();
    }

    // Forgets the runs and destructions seen so far and holds nothing.
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mHoldAll = false;
        mHeld.clear();
        mRecords.clear();
        mDestroyed = 0;
        mCv.notify_all();
    }

    // Finished runs of `meter`; of every meter when null.
    size_t collects(const Meter* meter = nullptr) {
        std::lock_guard<std::mutex> lock(mMutex);
        return countLocked(meter);
    }
    bool waitCollects(const Meter* meter, size_t n) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCv.wait_for(lock, kWait, [&] { return countLocked(meter) >= n; });
    }
    // Waits until `meter` is inside collect(), held.
    bool waitHeld(const Meter* meter) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCv.wait_for(lock, kWait, [&] { return mWaiting.count(meter) != 0; });
    }
    std::vector<CollectRecord> records() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRecords;
    }
    int destroyed() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDestroyed;
    }

    // Called by the meters.
    void enter(const Meter* meter) {
        std::unique_lock<std::mutex> lock(mMutex);
        mWaiting.insert(meter);
        mCv.notify_all();
        mCv.wait(lock, [&] { return !mHoldAll && mHeld.count(meter) == 0; });
        mWaiting.erase(meter);
    }
    void finish(CollectRecord record) {
        std::lock_guard<std::mutex> lock(mMutex);
        mRecords.push_back(std::move(record));
        mCv.notify_all();
    }
    void meterDestroyed() {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mDestroyed;
        mCv.notify_all();
    }

  private:
    size_t countLocked(const Meter* meter) const {
        size_t n = 0;
        for (const CollectRecord& record : mRecords) {
            n += meter == nullptr || record.meter == meter ? 1 : 0;
        }
        return n;
    }

    std::mutex mMutex;
    std::condition_variable mCv;
    bool mHoldAll = false;
    std::set<const Meter*> mHeld;
    std::set<const Meter*> mWaiting;
    std::vector<CollectRecord> mRecords;
    int mDestroyed = 0;
};

}  // namespace lm::test

// The control object of the library.
extern "C" __attribute__((visibility("default"))) lm::test::TestMeterControl* lmTestMeterControl();
