/*
 * Builds meters whose collect() a test can hold, delay or make fail, and reports each run to the
 * one control object behind lmTestMeterControl(). A run counts its pending updates, waits in
 * enter() while held, sleeps if configured, records itself through finish() and only then throws.
 * Two variants keep this behaviour and replace the MeterFwk once the base constructor is done.
 */
#include "TestMeters.h"

#include <lm/PluginRegistration.h>
#include <lm/plugin.h>

#include <pthread.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

// Not a static object: at process exit those of this library are destroyed before the module
// stops the meter threads, which may still be inside collect(). It goes when the library is
// unloaded, after the module has joined every meter thread.
lm::test::TestMeterControl& gControl = *new lm::test::TestMeterControl;
__attribute__((destructor)) void destroyControl() {
    delete &gControl;
}

class TestMeter : public Meter {
  public:
    explicit TestMeter(MeterInfo info) : Meter(std::move(info)) {
        // Reads mMeterInfo because info has been moved from. After a throw here ~TestMeter() does
        // not run, so destroyed() does not count the meter.
        auto mode = mMeterInfo.configs.find("throwInCreate");
        if (mode != mMeterInfo.configs.end()) {
            if (mode->second == "std") {
                throw std::runtime_error("meter refuses to be built");
            }
            throw 7;
        }
    }
    ~TestMeter() override { gControl.meterDestroyed(); }

    void collect() override {
        // Taken before enter(), so updates that arrive while the meter is held are not in this
        // run's number.
        std::vector<AsyncTriggerPayload> updates;
        getAsyncUpdates(updates);
        char thread[16] = {};
        pthread_getname_np(pthread_self(), thread, sizeof(thread));
        gControl.enter(this);
        simulateWork();
        gControl.finish({this, thread, updates.size()});
        auto mode = mMeterInfo.configs.find("throw");
        if (mode != mMeterInfo.configs.end()) {
            if (mode->second == "std") {
                throw std::runtime_error("collect failed");
            }
            throw 7;
        }
    }

  private:
    void simulateWork() {
        auto maxDelay = mMeterInfo.configs.find("maxDelayUs");
        if (maxDelay == mMeterInfo.configs.end()) {
            return;
        }
        // Seeded once per thread and kept across runs; threads do not share it, so it needs no
        // lock.
        thread_local std::minstd_rand random(
            static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())));
        // Both ends are included: "200" gives 0 to 200. The value must be a number that is not
        // negative.
        std::uniform_int_distribution<int> delay(0, std::stoi(maxDelay->second));
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    }
};

class NoFwkMeter : public TestMeter {
  public:
    explicit NoFwkMeter(MeterInfo info) : TestMeter(std::move(info)) {
        delete mFwk;
        // Without this mFwk would point to freed memory.
        mFwk = nullptr;
    }
};

// Stands for a meter whose thread never became ready.
class RefusingFwk : public MeterFwk {
  public:
    bool wakeUp(void*) override { return false; }
};

class RefusingMeter : public TestMeter {
  public:
    explicit RefusingMeter(MeterInfo info) : TestMeter(std::move(info)) {
        delete mFwk;
        mFwk = new RefusingFwk();
    }
};

}  // namespace

LM_REGISTER_METER(TestMeter, "MeterA");
LM_REGISTER_METER(TestMeter, "MeterB");
LM_REGISTER_METER(TestMeter, "MeterC");
LM_REGISTER_METER(TestMeter, "MeterD");
LM_REGISTER_METER(NoFwkMeter, "NoFwkMeter");
LM_REGISTER_METER(RefusingMeter, "RefusingMeter");

lm::test::TestMeterControl* lmTestMeterControl() {
    return &gControl;
}
