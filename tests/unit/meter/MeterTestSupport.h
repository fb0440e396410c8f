// Helpers of the meter framework tests that run meters from the test meter library: the library
// is opened as the core opens libmeters.so, its meters are created through the meter registry,
// and the managers and meta meters are built on configurations that the tests fill themselves.
#pragma once

#include <dlfcn.h>
#include <lm/FeatureState.h>
#include <lm/MetaMeter.h>
#include <lm/Meter.h>
#include <lm/MeterMgr.h>
#include <lm/ThreadHelper.h>

#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LmTestEnv.h"
#include "PosixMutexLock.h"
#include "TestMeters.h"

namespace lm::test {

constexpr int32_t kType = 1;

inline AsyncInfo trigger(uint32_t id, bool primary, int32_t type = kType) {
    AsyncInfo info;
    info.primary = primary;
    info.asyncId = id;
    info.asyncType = type;
    return info;
}

inline MeterInfo meterInfo(
    const std::string& name, std::initializer_list<AsyncInfo> triggers,
    std::initializer_list<std::pair<const std::string, std::string>> configs = {}) {
    MeterInfo info;
    info.name = name;
    info.triggers = triggers;
    info.configs = configs;
    return info;
}

// A feature configuration as the parser gives it: the feature's trigger map holds every meter's.
inline FeatureInfo featureInfo(const std::string& name, std::vector<MeterInfo> meters) {
    FeatureInfo info;
    info.name = name;
    info.meters = std::move(meters);
    for (const MeterInfo& meter : info.meters) {
        for (const AsyncInfo& entry : meter.triggers) {
            info.triggers[entry.asyncId].insert(entry.asyncType);
        }
    }
    return info;
}

inline AsyncTriggerPayload payload(uint32_t id, int32_t type = kType,
                                   const std::string& app = "app") {
    AsyncTriggerPayload p;
    p.asyncId = id;
    p.asyncType = type;
    p.text = app;
    return p;
}

struct Counters {
    uint32_t state;
    uint32_t started;
    uint32_t received;
    bool operator==(const Counters& o) const {
        return state == o.state && started == o.started && received == o.received;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Counters& c) {
    return out << "{state " << c.state << ", started " << c.started << ", received " << c.received
               << "}";
}

inline Counters counters(MeterMgr& mgr) {
    PosixMutexLock lock(mgr.mMutex);
    return {mgr.mState, mgr.mStarted, mgr.mReceived};
}

inline void setState(MeterMgr& mgr, uint32_t state) {
    PosixMutexLock lock(mgr.mMutex);
    mgr.mState = state;
}

inline bool anyPending(MeterMgr& mgr) {
    PosixMutexLock lock(mgr.mMutex);
    for (const MeterMgr::MeterHelper* helper : mgr.mHelpers) {
        if (helper->mPending) {
            return true;
        }
    }
    return false;
}

// Every meter thread of the manager has reached its wait, so no wake-up is refused. (The
// manager's isReady() is a latch shared by all managers of the process.)
inline bool threadsParked(MeterMgr& mgr) {
    for (const MeterMgr::MeterHelper* helper : mgr.mHelpers) {
        if (!helper->mThreadHelper->isReady().load()) {
            return false;
        }
    }
    return true;
}

// Every woken meter of the manager has reported.
inline bool noMeterRunning(MeterMgr& mgr) {
    Counters c = counters(mgr);
    return c.received == c.started;
}

// Records the cycles handed to it. Its destructor ends the meter threads first, as the SDK asks
// of a meta meter with members of its own.
class TestMetaMeter : public MetaMeter {
  public:
    TestMetaMeter(const FeatureInfo& info, FeatureState& state) : MetaMeter(info, state) {}
    ~TestMetaMeter() override { deleteMeterMgrs(); }

    void handleMeterData(std::vector<Meter*> meters) override {
        if (mMaxWorkUs > 0) {
            // The plug-in's own work on the cycle, of a random length.
            thread_local std::minstd_rand random(
                static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())));
            std::this_thread::sleep_for(std::chrono::microseconds(random() % mMaxWorkUs));
        }
        std::lock_guard<std::mutex> lock(mMutex);
        // Every meter of a delivered cycle still holds the payloads of its cycle.
        for (Meter* meter : meters) {
            std::vector<AsyncTriggerPayload> updates;
            meter->getAsyncUpdates(updates);
            if (updates.empty()) {
                ++mMetersWithoutUpdates;
            }
        }
        mDeliveries.push_back(std::move(meters));
        ++*mDelivered;
        mCv.notify_all();
    }
    using MetaMeter::getSyncData;
    int getSyncData(std::vector<Meter*> meters) override {
        return 100 + static_cast<int>(meters.size());
    }

    std::vector<std::vector<Meter*>> deliveries() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDeliveries;
    }
    int metersWithoutUpdates() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mMetersWithoutUpdates;
    }
    bool waitDeliveries(size_t n) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCv.wait_for(lock, kDeadline, [&] { return mDeliveries.size() >= n; });
    }

    bool parked() { return threadsParked(*mMgr[0]) && threadsParked(*mMgr[1]); }

    // handleMeterData takes up to this long; 0: no time at all.
    unsigned mMaxWorkUs = 0;
    // Cycles handed over; outlives the meta meter.
    std::shared_ptr<std::atomic<int>> mDelivered = std::make_shared<std::atomic<int>>(0);

  private:
    std::mutex mMutex;
    std::condition_variable mCv;
    std::vector<std::vector<Meter*>> mDeliveries;
    int mMetersWithoutUpdates = 0;
};

// A fresh root with the state directory, and the test meter library opened (it stays open for
// the process, as the core keeps libmeters.so open).
class MeterTest : public LmTest {
  protected:
    void SetUp() override {
        LmTest::SetUp();
        mRoot->makeDirs("data/vendor/lm");
        void* library = dlopen(LM_TEST_METERS, RTLD_NOW);
        ASSERT_NE(library, nullptr) << dlerror();
        auto control =
            reinterpret_cast<TestMeterControl* (*)()>(dlsym(library, "lmTestMeterControl"));
        ASSERT_NE(control, nullptr) << dlerror();
        mControl = control();
        mControl->clear();
    }
    void TearDown() override {
        if (mControl != nullptr) {
            mControl->releaseAll();
        }
        LmTest::TearDown();
    }

    TestMeterControl* mControl = nullptr;
};

}  // namespace lm::test
