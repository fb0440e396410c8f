// The feature plug-in of the resource benchmarks (libbenchresources.so), registered as "Res0" ...
// "Res63". Configuration ("Configs" entries):
//   PeriodMs=N   periodic work armed at N ms from the start; each run records in probe slot
//                PeriodSlot (default 0)
//   Slot=N       runAsync records each payload in probe slot N
//   Hold=1       runAsync waits until the program calls lmBenchOpenGate(), so that the payloads
//                after the first stay in the delivery queue
//   MaxQueue=N   delivery queue limit
//   Exercise=N   runAsync reads the state of the applications appName(0) ... appName(N - 1)
//                through the feature's store and writes state 1 for ten of them spread over
//                the table, then counts one run (lmBenchExercised())
// A feature whose configuration lists meters gets a meta meter over them, and runAsync passes
// each payload on as the base class does.
#include <lm/Feature.h>
#include <lm/MetaMeter.h>
#include <lm/PluginRegistration.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "StateFiles.h"
#include "probe/BenchProbe.h"

namespace {

std::mutex gGateMutex;
std::condition_variable gGateCv;
bool gGateOpen = false;
std::atomic<int> gExercised{0};
constexpr int kWrittenApps = 10;

int intSetting(const FeatureInfo& info, const std::string& key, int fallback) {
    auto entry = info.configs.find(key);
    return entry != info.configs.end() ? std::stoi(entry->second) : fallback;
}

class ResourceMetaMeter : public MetaMeter {
  public:
    using MetaMeter::MetaMeter;
    ~ResourceMetaMeter() override { deleteMeterMgrs(); }
    void handleMeterData(std::vector<Meter*>) override {}
};

class ResourceFeature : public Feature {
  public:
    explicit ResourceFeature(FeatureInfo info) : Feature(std::move(info)) {
        mSlot = intSetting(mFeatureInfo, "Slot", -1);
        mHold = intSetting(mFeatureInfo, "Hold", 0) != 0;
        mPeriodSlot = intSetting(mFeatureInfo, "PeriodSlot", 0);
        mMaxAsyncQueue = intSetting(mFeatureInfo, "MaxQueue", mMaxAsyncQueue);
        mExercise = intSetting(mFeatureInfo, "Exercise", 0);
        const int period = intSetting(mFeatureInfo, "PeriodMs", -1);
        if (period > 0) {
            // Armed before the core starts the periodic thread: it needs no notification.
            mPeriodicEnabled = true;
            mPeriodMs.store(period, std::memory_order_release);
            mPeriodicActive.store(true, std::memory_order_release);
        }
        if (!mFeatureInfo.meters.empty()) {
            mMetaMeter = new ResourceMetaMeter(mFeatureInfo, mFeatureState);
        }
    }
    ~ResourceFeature() override { delete mMetaMeter; }

    void runAsync(AsyncTriggerPayload payload) override {
        if (mHold) {
            std::unique_lock<std::mutex> lock(gGateMutex);
            gGateCv.wait(lock, [] { return gGateOpen; });
        }
        if (mSlot >= 0) {
            lm::bench::probe::recordNow(mSlot);
        }
        if (mExercise > 0) {
            exercise();
        }
        if (mMetaMeter != nullptr) {
            Feature::runAsync(std::move(payload));
        }
    }

    void runAsyncPeriodic(const std::atomic<bool>&) override {
        lm::bench::probe::recordNow(mPeriodSlot);
    }

  private:
    void exercise() {
        for (int i = 0; i < mExercise; ++i) {
            mFeatureState.readState(lm::bench::appName(i));
        }
        for (int i = 0; i < kWrittenApps; ++i) {
            mFeatureState.writeState(lm::bench::appName(mExercise * i / kWrittenApps), kAppState1);
        }
        mExercise = 0;
        gExercised.fetch_add(1, std::memory_order_acq_rel);
    }

    int mSlot = -1;
    int mExercise = 0;
    int mPeriodSlot = 0;
    bool mHold = false;
};

constexpr int kFeatureNames = 64;

// "Res0" ... "Res63", registered when the library is opened.
const bool gRegistered = [] {
    bool all = true;
    for (int i = 0; i < kFeatureNames; ++i) {
        all = RegistryBase<Feature, FeatureInfo>::add(
                  "Res" + std::to_string(i),
                  &lm::createPlugin<ResourceFeature, Feature, FeatureInfo>) &&
              all;
    }
    return all;
}();

}  // namespace

// Features that have run their Exercise setting.
extern "C" __attribute__((visibility("default"))) int lmBenchExercised() {
    return gExercised.load(std::memory_order_acquire);
}

// Lets every held runAsync go on.
extern "C" __attribute__((visibility("default"))) void lmBenchOpenGate() {
    {
        std::lock_guard<std::mutex> lock(gGateMutex);
        gGateOpen = true;
    }
    gGateCv.notify_all();
}
