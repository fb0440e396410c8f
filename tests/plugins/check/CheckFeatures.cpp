// libcheckplugin.so: features that break the host's contract, one way each, for lmhost
// check-plugin. Each is configured by an XML file of tests/unit/host/check-plugin-configs/.
#include <lm/plugin.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <unistd.h>

namespace {

// Blocks the calling thread until the process ends.
[[noreturn]] void blockForever() {
    static std::mutex mutex;
    static std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        never.wait(lock);
    }
}

// Lets every trigger reach the meters: the base runAsync hands accepted types to the meta meter.
class CycleMetaMeter : public MetaMeter {
  public:
    CycleMetaMeter(const FeatureInfo& info, FeatureState& state) : MetaMeter(info, state) {}
    ~CycleMetaMeter() override { deleteMeterMgrs(); }
    void handleMeterData(std::vector<Meter*>) override {}
};

class ThrowingFeature : public Feature {
  public:
    explicit ThrowingFeature(FeatureInfo info) : Feature(std::move(info)) {}
    void runAsync(AsyncTriggerPayload) override { throw std::runtime_error("thrown by runAsync"); }
};

class SlowFeature : public Feature {
  public:
    explicit SlowFeature(FeatureInfo info) : Feature(std::move(info)) {}
    void runAsync(AsyncTriggerPayload) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
};

// Named KOVA, so that feedback questions 0x1603 and 0x1608 reach it.
class BlockingFeedbackFeature : public Feature {
  public:
    explicit BlockingFeedbackFeature(FeatureInfo info) : Feature(std::move(info)) {}
    int getData(std::string&, featureData&, int, int) override { blockForever(); }
};

// Its idle work runs on for 500 ms whatever the stop flag says.
class StubbornIdleTask : public IdleTask {
  public:
    void run(const std::atomic<bool>&) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
};

class StubbornIdleFeature : public Feature {
  public:
    explicit StubbornIdleFeature(FeatureInfo info) : Feature(std::move(info)) {
        mIdleTask = &mTask;
    }
    ~StubbornIdleFeature() override { mIdleTask = nullptr; }

  private:
    StubbornIdleTask mTask;
};

// Its meters never complete a cycle (the configuration names the meters).
class MeteredFeature : public Feature {
  public:
    explicit MeteredFeature(FeatureInfo info) : Feature(std::move(info)) {
        mMetaMeter = new (std::nothrow) CycleMetaMeter(mFeatureInfo, mFeatureState);
    }
    ~MeteredFeature() override {
        delete mMetaMeter;
        mMetaMeter = nullptr;
    }
};

// Starts a thread of its own that outlives the module.
class LeakingFeature : public Feature {
  public:
    explicit LeakingFeature(FeatureInfo info) : Feature(std::move(info)) {
        std::thread([] {
            pthread_setname_np(pthread_self(), "leakedThread");
            for (;;) {
                pause();  // holds nothing that the process's exit would wait for
            }
        }).detach();
    }
};

class ThrowingConstructorFeature : public Feature {
  public:
    explicit ThrowingConstructorFeature(FeatureInfo info) : Feature(std::move(info)) {
        throw std::runtime_error("thrown by the constructor");
    }
};

}  // namespace

LM_REGISTER_FEATURE(ThrowingFeature, "Thrower");
LM_REGISTER_FEATURE(SlowFeature, "Slow");
LM_REGISTER_FEATURE(BlockingFeedbackFeature, "KOVA");
LM_REGISTER_FEATURE(StubbornIdleFeature, "StubbornIdle");
LM_REGISTER_FEATURE(MeteredFeature, "StuckCollect");
LM_REGISTER_FEATURE(MeteredFeature, "NoCycle");
LM_REGISTER_FEATURE(LeakingFeature, "Leaker");
LM_REGISTER_FEATURE(ThrowingConstructorFeature, "ThrowingConstructor");
