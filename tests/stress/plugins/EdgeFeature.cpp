// A feature plug-in that misbehaves at the module's edges, for the exit and watchdog tests.
// Configured by its "Configs" entries:
//   GetDataMs=N     every getData works N ms, touching the feature's own memory as it goes
//   GetDataHang=1   every getData waits for ever (sleeping)
//   GetDataHang=cancel  every getData spins until its thread is cancelled (the request is taken
//                   in pthread_testcancel, outside any blocking call: ThreadSanitizer loses track
//                   of the thread's locks when a cancellation unwinds out of a blocking call)
//   Hang=HOOK       HOOK (constructor, runAsync, idle, periodic, handleMeterData) works HangMs
//                   (default 700) and ignores every stop flag meanwhile
//   Meters=1        has a meta meter; with Lookup=NAME its handleMeterData asks the feature NAME
//                   for data through the locator for LookupMs (default 400)
//   ThrowIfNth=N    the constructor throws when it is the N-th construction of the process
//   Period=N        periodic runs every N ms
//   Idle=1          has an idle task (ignores its stop flag under Hang=idle)
//   Answer=N        the answer of every getData
//   MaxQueue=N      delivery queue limit
//   WorkUs=N        every runAsync works N microseconds
// Recorded through the test probe: "create NAME", "destroy NAME", "getdata-start NAME",
// "getdata-end NAME", "hang-start HOOK", "lookup-start NAME", "lookup-end NAME", and
// "lookup-lost NAME" / "lookup-destroyed NAME" when the dependency vanished from the locator or
// was destroyed while in use, "after-finalize NAME OPERATION" for plug-in code that runs after the
// library's static objects went, "throwing NAME" before a constructor throws.
#include <lm/Feature.h>
#include <lm/FeatureLocator.h>
#include <lm/MetaMeter.h>
#include <lm/Meter.h>
#include <lm/PluginRegistration.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PluginChecks.h"
#include "probe/TestProbe.h"

namespace {

using lm::test::plugin::checkAlive;
using lm::test::plugin::setting;

using Clock = std::chrono::steady_clock;

std::atomic<int> gConstructions{0};

// The features destroyed so far, one bit per registered name. Nothing here is allocated: the
// library is closed at exit, and what it still held would be reported as leaked.
constexpr const char* kNames[] = {"EdgeA",         "EdgeB", "EdgeC",
                                  "AppClassifier", "KOVA",  "PreferredApps"};
std::atomic<unsigned> gDestroyed{0};

unsigned bitOf(const std::string& name) {
    for (unsigned i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        if (name == kNames[i]) {
            return 1u << i;
        }
    }
    return 0;
}
bool isDestroyed(const std::string& name) {
    return (gDestroyed.load() & bitOf(name)) != 0;
}

// Works `ms` without looking at any stop flag.
void hang(const FeatureInfo& info, const char* hook) {
    if (setting(info, "Hang", "") != hook) {
        return;
    }
    lm::probe::record(std::string("hang-start ") + hook);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::stoi(setting(info, "HangMs", "700"))));
}

class EdgeIdleTask : public IdleTask {
  public:
    explicit EdgeIdleTask(const FeatureInfo& info) : mInfo(info) {}
    void run(const std::atomic<bool>&) override { hang(mInfo, "idle"); }

  private:
    const FeatureInfo& mInfo;
};

class EdgeMetaMeter : public MetaMeter {
  public:
    EdgeMetaMeter(const FeatureInfo& info, FeatureState& state, FeatureLocator* const& locator)
        : MetaMeter(info, state), mLocator(locator) {}
    // Deliberately no deleteMeterMgrs() here: the module ends the meter threads first.

    void handleMeterData(std::vector<Meter*>) override {
        checkAlive(mFeatureName, "handleMeterData");
        hang(*mFeatureInfo, "handleMeterData");
        std::string dependency = setting(*mFeatureInfo, "Lookup", "");
        if (dependency.empty()) {
            return;
        }
        lm::probe::record("lookup-start " + mFeatureName);
        const auto end = Clock::now() + std::chrono::milliseconds(
                                            std::stoi(setting(*mFeatureInfo, "LookupMs", "400")));
        while (Clock::now() < end) {
            Feature* other = mLocator != nullptr ? mLocator->lookup(dependency) : nullptr;
            if (other == nullptr) {
                lm::probe::record("lookup-lost " + mFeatureName);
                return;
            }
            if (isDestroyed(dependency)) {
                lm::probe::record("lookup-destroyed " + mFeatureName);
                return;
            }
            featureData data;
            std::string key = "com.edge.app";
            other->getData(key, data, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lm::probe::record("lookup-end " + mFeatureName);
    }

  private:
    FeatureLocator* const& mLocator;  // the feature's, set by the core after creation
};

class EdgeFeature : public Feature {
  public:
    explicit EdgeFeature(FeatureInfo info) : Feature(std::move(info)) {
        const int nth = ++gConstructions;
        if (std::stoi(setting(mFeatureInfo, "ThrowIfNth", "0")) == nth) {
            lm::probe::record("throwing " + mName);
            throw std::runtime_error("edge feature refuses to be built");
        }
        hang(mFeatureInfo, "constructor");
        mGetDataMs = std::stoi(setting(mFeatureInfo, "GetDataMs", "0"));
        mGetDataHang = setting(mFeatureInfo, "GetDataHang", "0");
        mAnswer = std::stoi(setting(mFeatureInfo, "Answer", "0"));
        mMaxAsyncQueue = std::stoi(setting(mFeatureInfo, "MaxQueue", "25"));
        if (setting(mFeatureInfo, "Idle", "0") == "1") {
            mIdleTask = new EdgeIdleTask(mFeatureInfo);
        }
        if (setting(mFeatureInfo, "Meters", "0") == "1") {
            mMetaMeter = new EdgeMetaMeter(mFeatureInfo, mFeatureState, mFeatureLocator);
        }
        const std::string period = setting(mFeatureInfo, "Period", "");
        if (!period.empty()) {
            mPeriodicEnabled = true;
            std::lock_guard<std::mutex> lock(mPeriodicMutex);
            mPeriodMs.store(std::stoi(period));
            mPeriodicActive.store(true);
        }
        lm::probe::record("create " + mName);
    }

    ~EdgeFeature() override {
        checkAlive(mName, "~Feature");
        gDestroyed.fetch_or(bitOf(mName));
        delete mMetaMeter;
        delete mIdleTask;
        lm::probe::record("destroy " + mName);
    }

    void runAsync(AsyncTriggerPayload payload) override {
        hang(mFeatureInfo, "runAsync");
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::stoi(setting(mFeatureInfo, "WorkUs", "0"))));
        Feature::runAsync(std::move(payload));
    }

    void runAsyncPeriodic(const std::atomic<bool>&) override { hang(mFeatureInfo, "periodic"); }

    int getData(int, char**) override { return answer(); }
    int getData(std::string&, featureData& data, int) override {
        data.value = answer();
        return 0;
    }
    int getData(std::string&, featureData& data, int, int) override {
        data.value = answer();
        return 0;
    }

  private:
    // Called from the host's threads; the work touches this object until it returns.
    int answer() {
        if (mGetDataHang == "0" && mGetDataMs == 0) {
            return mAnswer;
        }
        int state = 0;
        if (mGetDataHang == "cancel") {
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
        }
        lm::probe::record("getdata-start " + mName);
        if (mGetDataHang == "cancel") {
            for (;;) {
                pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
                pthread_testcancel();
                pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
                sched_yield();
            }
        }
        if (mGetDataHang == "1") {
            for (;;) {
                usleep(1000);
            }
        }
        const auto end = Clock::now() + std::chrono::milliseconds(mGetDataMs);
        while (Clock::now() < end) {
            std::lock_guard<std::mutex> lock(mWorkMutex);
            mWork.push_back(mAnswer);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lm::probe::record("getdata-end " + mName);
        return mAnswer;
    }

    int mGetDataMs = 0;
    std::string mGetDataHang;
    int mAnswer = 0;
    std::mutex mWorkMutex;
    std::vector<int> mWork;
};

}  // namespace

// The last three are the names that the feedback requests ask for (kNames lists them all).
LM_REGISTER_FEATURE(EdgeFeature, "EdgeA");
LM_REGISTER_FEATURE(EdgeFeature, "EdgeB");
LM_REGISTER_FEATURE(EdgeFeature, "EdgeC");
LM_REGISTER_FEATURE(EdgeFeature, "AppClassifier");
LM_REGISTER_FEATURE(EdgeFeature, "KOVA");
LM_REGISTER_FEATURE(EdgeFeature, "PreferredApps");
