// AppClassifier: learns how long each application takes from launch to first draw and classifies
// it as light (0) or heavy (1).
//
// Its meta meter runs a collection cycle per launch (primary trigger VENDOR_HINT_ACTIVITY_START,
// completed by VENDOR_HINT_FIRST_DRAW). Each completed cycle adds one latency sample to the
// application's running average; once the configured SamplesRequired are in, the application is
// classified (heavy when its average is above Configs/HeavyLatencyMs) and its stored state moves
// 0 -> 1 (classified) -> 2 (monitored: cycles go on and keep the class up to date). Feedback
// question 0x1601 asks for the class of the application named in its text: 0 light, 1 heavy, -1
// not classified yet.
//
// Threads: handleMeterData runs on a meter thread, getData on the host's thread; mMutex guards
// mApps. The state store does its own locking; the meta meter's two managers can end cycles of
// one application at once, so mStateMutex keeps each state step's read and write together.
#include <lm/plugin.h>

#include <algorithm>
#include <cinttypes>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "examples/ExampleMeters.h"
#include "examples/ExampleSettings.h"

namespace {

constexpr char kComponent[] = "AppClassifier";
constexpr int32_t kLight = 0;
constexpr int32_t kHeavy = 1;
constexpr int32_t kUnknown = -1;

class AppClassifier;

// Hands every completed cycle to the feature.
class ClassifierMetaMeter : public MetaMeter {
  public:
    ClassifierMetaMeter(AppClassifier& owner, const FeatureInfo& info, FeatureState& state)
        : MetaMeter(info, state), mOwner(owner) {}
    // The meter threads end before the owner's data goes.
    ~ClassifierMetaMeter() override { deleteMeterMgrs(); }
    void handleMeterData(std::vector<Meter*> meters) override;

  private:
    AppClassifier& mOwner;
};

class AppClassifier : public Feature {
  public:
    explicit AppClassifier(FeatureInfo info) : Feature(std::move(info)) {
        mSamplesRequired = std::max<int32_t>(1, mFeatureInfo.samplesRequired);
        mHeavyLatencyMs = examples::intSetting(mFeatureInfo, "HeavyLatencyMs", 500, kComponent);
        mMetaMeter = new ClassifierMetaMeter(*this, mFeatureInfo, mFeatureState);
        LM_LOGE(kComponent, "classifies after %d samples, heavy above %d ms", mSamplesRequired,
                mHeavyLatencyMs);
    }

    ~AppClassifier() override {
        delete mMetaMeter;  // first: no cycle reaches onCycle from here on
        mMetaMeter = nullptr;
    }

    int getData(std::string& key, featureData& data, int /*arg*/) override {
        std::lock_guard<std::mutex> lock(mMutex);
        auto entry = mApps.find(key);
        data.value = entry != mApps.end() ? entry->second.klass : kUnknown;
        return 0;
    }

    void onCycle(const std::vector<Meter*>& meters) {
        LaunchLatencyMeter* latencyMeter = nullptr;
        int32_t cpu = -1;
        int64_t memKb = -1;
        for (Meter* meter : meters) {
            if (auto* latency = dynamic_cast<LaunchLatencyMeter*>(meter)) {
                latencyMeter = latency;
            } else if (auto* load = dynamic_cast<CpuLoadMeter*>(meter)) {
                cpu = load->busyPercent();
            } else if (auto* memory = dynamic_cast<MemoryMeter*>(meter)) {
                memKb = memory->availableKb();
            }
        }
        if (latencyMeter == nullptr) {
            LM_LOGE(kComponent, "no LaunchLatencyMeter in the cycle: check the configuration");
            return;
        }
        const std::string app = latencyMeter->app();
        const int64_t latencyMs = latencyMeter->latencyMs();
        if (app.empty() || latencyMs < 0 || isIgnored(app)) {
            return;
        }

        int32_t samples = 0;
        int64_t averageMs = 0;
        int32_t klass = kUnknown;
        int32_t previous = kUnknown;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            Stats& stats = mApps[app];
            ++stats.samples;
            stats.totalMs += latencyMs;
            samples = stats.samples;
            averageMs = stats.totalMs / stats.samples;
            previous = stats.klass;
            if (samples >= mSamplesRequired) {
                stats.klass = averageMs > mHeavyLatencyMs ? kHeavy : kLight;
            }
            klass = stats.klass;
        }
        LM_LOGE(kComponent,
                "cycle %s: latency %" PRId64 " ms (average %" PRId64
                " ms, %d/%d samples), cpu %d%%, MemAvailable %" PRId64 " kB",
                app.c_str(), latencyMs, averageMs, samples, mSamplesRequired, cpu, memKb);
        if (klass == kUnknown) {
            return;
        }
        if (klass != previous) {
            LM_LOGE(kComponent, "%s classified %s", app.c_str(),
                    klass == kHeavy ? "heavy" : "light");
        }
        // Classified: 0 -> 1, then monitored: 1 -> 2. Both are transitions of the state table.
        advance(app, kAppState0, kAppState1, "classified");
        advance(app, kAppState1, kAppState2, "monitored");
    }

  private:
    struct Stats {
        int32_t samples = 0;
        int64_t totalMs = 0;
        int32_t klass = kUnknown;
    };

    bool isIgnored(const std::string& app) const {
        const auto& ignored = mFeatureInfo.ignoredApps;
        return std::find(ignored.begin(), ignored.end(), app) != ignored.end();
    }

    // Moves the application from `from` to `to` when it is in `from`, and logs the change once.
    void advance(const std::string& app, AppState from, AppState to, const char* what) {
        std::lock_guard<std::mutex> lock(mStateMutex);
        if (mFeatureState.readState(app) != from) {
            return;
        }
        if (mFeatureState.writeState(app, to) == 0) {
            LM_LOGE(kComponent, "%s: state %u -> %u (%s)", app.c_str(), static_cast<unsigned>(from),
                    static_cast<unsigned>(to), what);
        } else {
            LM_LOGE(kComponent, "%s: state %u -> %u refused", app.c_str(),
                    static_cast<unsigned>(from), static_cast<unsigned>(to));
        }
    }

    int32_t mSamplesRequired = 1;
    int32_t mHeavyLatencyMs = 500;
    std::mutex mMutex;
    std::unordered_map<std::string, Stats> mApps;  // guarded by mMutex
    std::mutex mStateMutex;                        // held across a state step
};

void ClassifierMetaMeter::handleMeterData(std::vector<Meter*> meters) {
    mOwner.onCycle(meters);
}

}  // namespace

LM_REGISTER_FEATURE(AppClassifier, "AppClassifier");
