// The feature plug-in of the benchmarks (libbenchfeature.so): as little work as a feature can do,
// so that a benchmark measures the framework around it. Registered under the names "Bench0" ...
// "Bench23" and "AppClassifier" (the feature that feedback id 0x1601 asks). Configuration
// ("Configs" entries):
//   Slot=N       runAsync records the payload's latency (start of runAsync minus the payload's
//                timestamp) in probe slot N, and handleMeterData records the time of each
//                completed cycle in slot N + 1
//   MaxQueue=N   delivery queue limit
// A feature whose configuration lists meters gets a meta meter over them; runAsync then passes
// each payload on as the base class does. getData answers at once.
#include <lm/Feature.h>
#include <lm/MetaMeter.h>
#include <lm/PluginRegistration.h>

#include <string>
#include <utility>

#include "probe/BenchProbe.h"

namespace {

int intSetting(const FeatureInfo& info, const std::string& key, int fallback) {
    auto entry = info.configs.find(key);
    return entry != info.configs.end() ? std::stoi(entry->second) : fallback;
}

class BenchMetaMeter : public MetaMeter {
  public:
    BenchMetaMeter(const FeatureInfo& info, FeatureState& state, int slot)
        : MetaMeter(info, state), mSlot(slot) {}
    ~BenchMetaMeter() override { deleteMeterMgrs(); }
    void handleMeterData(std::vector<Meter*>) override { lm::bench::probe::recordNow(mSlot); }

  private:
    const int mSlot;
};

class BenchFeature : public Feature {
  public:
    explicit BenchFeature(FeatureInfo info) : Feature(std::move(info)) {
        mSlot = intSetting(mFeatureInfo, "Slot", -1);
        mMaxAsyncQueue = intSetting(mFeatureInfo, "MaxQueue", mMaxAsyncQueue);
        if (!mFeatureInfo.meters.empty()) {
            mMetaMeter =
                new BenchMetaMeter(mFeatureInfo, mFeatureState, mSlot < 0 ? -1 : mSlot + 1);
        }
    }
    ~BenchFeature() override { delete mMetaMeter; }

    void runAsync(AsyncTriggerPayload payload) override {
        lm::bench::probe::recordSince(mSlot, payload.timestamp);
        if (mMetaMeter != nullptr) {
            Feature::runAsync(std::move(payload));
        }
    }

    int getData(int, char**) override { return 0; }
    int getData(std::string&, featureData& data, int) override {
        data.value = 1;
        return 0;
    }
    int getData(std::string&, featureData& data, int, int) override {
        data.value = 1;
        return 0;
    }

  private:
    int mSlot = -1;
};

}  // namespace

#define LM_BENCH_FEATURE(n) LM_REGISTER_FEATURE(BenchFeature, "Bench" #n)
LM_BENCH_FEATURE(0);
LM_BENCH_FEATURE(1);
LM_BENCH_FEATURE(2);
LM_BENCH_FEATURE(3);
LM_BENCH_FEATURE(4);
LM_BENCH_FEATURE(5);
LM_BENCH_FEATURE(6);
LM_BENCH_FEATURE(7);
LM_BENCH_FEATURE(8);
LM_BENCH_FEATURE(9);
LM_BENCH_FEATURE(10);
LM_BENCH_FEATURE(11);
LM_BENCH_FEATURE(12);
LM_BENCH_FEATURE(13);
LM_BENCH_FEATURE(14);
LM_BENCH_FEATURE(15);
LM_BENCH_FEATURE(16);
LM_BENCH_FEATURE(17);
LM_BENCH_FEATURE(18);
LM_BENCH_FEATURE(19);
LM_BENCH_FEATURE(20);
LM_BENCH_FEATURE(21);
LM_BENCH_FEATURE(22);
LM_BENCH_FEATURE(23);
LM_REGISTER_FEATURE(BenchFeature, "AppClassifier");
