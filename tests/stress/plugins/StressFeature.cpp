// A feature plug-in for load and shutdown tests: it counts what reaches it instead of recording
// every event, and checks the order of its deliveries. Configured by its "Configs" entries:
//   MaxQueue=N   delivery queue limit (0: none)
//   WorkUs=N     each runAsync works up to N microseconds (random length)
//   Meters=1     has a meta meter; each completed cycle moves the application's state 0 -> 1 -> 0
//   Idle=1       has an idle task that works until it is stopped (at most IdleMaxMs, default 2000)
//   Period=N     periodic runs every N ms
//   Answer=N     the answer of every getData (data.value, the char** result, "answer=N" in *out)
//   CreateMs=N   the constructor works N ms
// Hosts put the sending thread's number (below kSources) in param1 and its sequence number in
// param2; a delivery whose sequence number is not above the last one of its sender counts as out
// of order. Recorded through the test probe: "constructing <name>" when creation begins,
// "idle-start <name>" when an idle run begins, and at destruction one line
// "stats <name> delivered=N disorder=N getdata=N idle=N periodic=N cycles=N writes=N".
// Plug-in code that runs after the library's static objects were destroyed at process exit
// records "after-finalize <name> <operation>".
#include <lm/Feature.h>
#include <lm/MetaMeter.h>
#include <lm/Meter.h>
#include <lm/PluginRegistration.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "PluginChecks.h"
#include "probe/TestProbe.h"

namespace {

using lm::test::plugin::checkAlive;
using lm::test::plugin::setting;

constexpr int kSources = 64;

// Simulated work of a random length up to `maxUs` microseconds.
void work(int maxUs) {
    if (maxUs <= 0) {
        return;
    }
    thread_local std::minstd_rand random(
        static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())));
    std::uniform_int_distribution<int> length(0, maxUs);
    std::this_thread::sleep_for(std::chrono::microseconds(length(random)));
}

class CountingIdleTask : public IdleTask {
  public:
    CountingIdleTask(std::string name, int maxMs) : mName(std::move(name)), mMaxMs(maxMs) {}
    void run(const std::atomic<bool>& stop) override {
        checkAlive(mName, "runAsyncIdle");
        ++mRuns;
        lm::probe::record("idle-start " + mName);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(mMaxMs);
        while (!stop.load() && std::chrono::steady_clock::now() < end) {
            work(200);
        }
    }
    std::atomic<long> mRuns{0};

  private:
    std::string mName;
    int mMaxMs;
};

class CountingMetaMeter : public MetaMeter {
  public:
    CountingMetaMeter(const FeatureInfo& info, FeatureState& state)
        : MetaMeter(info, state), mState(state) {}
    ~CountingMetaMeter() override { deleteMeterMgrs(); }

    void handleMeterData(std::vector<Meter*> meters) override {
        checkAlive(mFeatureName, "handleMeterData");
        ++mCycles;
        if (meters.empty()) {
            return;
        }
        // Either manager may complete a cycle of the same application at once; a refused change
        // is then the expected outcome.
        const std::string app = mLastApp.fetch_xor(1) == 0 ? "com.stress.app0" : "com.stress.app1";
        for (AppState target : {kAppState1, kAppState0}) {
            if (mState.writeState(app, target) == 0) {
                ++mWrites;
            }
        }
    }

    std::atomic<long> mCycles{0};
    std::atomic<long> mWrites{0};

  private:
    FeatureState& mState;
    std::atomic<int> mLastApp{0};
};

class StressFeature : public Feature {
  public:
    explicit StressFeature(FeatureInfo info) : Feature(std::move(info)) {
        lm::probe::record("constructing " + mName);
        const int createMs = std::stoi(setting(mFeatureInfo, "CreateMs", "0"));
        if (createMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(createMs));
        }
        mMaxAsyncQueue = std::stoi(setting(mFeatureInfo, "MaxQueue", "25"));
        mWorkUs = std::stoi(setting(mFeatureInfo, "WorkUs", "0"));
        mAnswer = std::stoi(setting(mFeatureInfo, "Answer", "0"));
        if (setting(mFeatureInfo, "Idle", "0") == "1") {
            mIdle =
                new CountingIdleTask(mName, std::stoi(setting(mFeatureInfo, "IdleMaxMs", "2000")));
            mIdleTask = mIdle;
        }
        if (setting(mFeatureInfo, "Meters", "0") == "1") {
            mMeters = new CountingMetaMeter(mFeatureInfo, mFeatureState);
            mMetaMeter = mMeters;
        }
        const std::string period = setting(mFeatureInfo, "Period", "");
        if (!period.empty()) {
            mPeriodicEnabled = true;
            std::lock_guard<std::mutex> lock(mPeriodicMutex);
            mPeriodMs.store(std::stoi(period));
            mPeriodicActive.store(true);
        }
        for (long& last : mLastSeq) {
            last = -1;
        }
    }

    ~StressFeature() override {
        checkAlive(mName, "~Feature");
        char line[256];
        std::snprintf(line, sizeof(line),
                      "stats %s delivered=%ld disorder=%ld getdata=%ld idle=%ld periodic=%ld "
                      "cycles=%ld writes=%ld",
                      mName.c_str(), mDelivered.load(), mDisorder.load(), mGetData.load(),
                      mIdle != nullptr ? mIdle->mRuns.load() : 0L, mPeriodic.load(),
                      mMeters != nullptr ? mMeters->mCycles.load() : 0L,
                      mMeters != nullptr ? mMeters->mWrites.load() : 0L);
        delete mMeters;  // its meter threads end before the counters go
        delete mIdle;
        lm::probe::record(line);
    }

    void runAsync(AsyncTriggerPayload payload) override {
        checkAlive(mName, "runAsync");
        ++mDelivered;
        if (payload.param1 >= 0 && payload.param1 < kSources) {
            long& last = mLastSeq[payload.param1];
            if (payload.param2 <= last) {
                ++mDisorder;
            }
            last = payload.param2;
        } else {
            ++mDisorder;
        }
        work(mWorkUs);
        Feature::runAsync(std::move(payload));
    }

    void runAsyncPeriodic(const std::atomic<bool>&) override {
        checkAlive(mName, "runAsyncPeriodic");
        ++mPeriodic;
    }

    int getData(int, char** out) override {
        ++mGetData;
        if (out != nullptr && *out != nullptr) {
            std::snprintf(*out, 32, "answer=%d", mAnswer);
        }
        return mAnswer;
    }

    int getData(std::string&, featureData& data, int) override {
        ++mGetData;
        data.value = mAnswer;
        return 0;
    }

    int getData(std::string&, featureData& data, int, int) override {
        ++mGetData;
        data.value = mAnswer;
        return 0;
    }

  private:
    int mWorkUs = 0;
    int mAnswer = 0;
    CountingIdleTask* mIdle = nullptr;
    CountingMetaMeter* mMeters = nullptr;
    long mLastSeq[kSources];  // delivery thread only
    std::atomic<long> mDelivered{0};
    std::atomic<long> mDisorder{0};
    std::atomic<long> mGetData{0};
    std::atomic<long> mPeriodic{0};
};

}  // namespace

LM_REGISTER_FEATURE(StressFeature, "StressA");
LM_REGISTER_FEATURE(StressFeature, "StressB");
LM_REGISTER_FEATURE(StressFeature, "StressC");
LM_REGISTER_FEATURE(StressFeature, "StressD");
LM_REGISTER_FEATURE(StressFeature, "StressE");
LM_REGISTER_FEATURE(StressFeature, "StressF");
// The names that the feedback requests ask for.
LM_REGISTER_FEATURE(StressFeature, "AppClassifier");
LM_REGISTER_FEATURE(StressFeature, "KOVA");
LM_REGISTER_FEATURE(StressFeature, "PreferredApps");
