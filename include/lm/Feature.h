// The base class of every learning feature.
//
// A feature plug-in derives from Feature, passes its configuration to the constructor, registers
// a factory under the feature's name (LM_REGISTER_FEATURE) and overrides what it needs. The core
// creates features on its thread at start-up and destroys them at shutdown, after their threads
// have ended. A feature's operations run on up to four threads: runAsync on its delivery thread
// ("adt_" + name), runAsyncPeriodic on its periodic thread, runAsyncIdle on the idle thread, and
// getData/setData on the host's thread for feedback requests. The base class takes no lock around
// them: a plug-in that shares state between them synchronises it itself.
//
// The base class never frees mMetaMeter, mIdleTask or mPluginContext: the plug-in that sets them
// owns them. mCurrVendor and mStore belong to the host.
#pragma once

#include <lm/AsyncTriggerPayload.h>
#include <lm/Export.h>
#include <lm/FeatureData.h>
#include <lm/FeatureInfo.h>
#include <lm/FeaturePayload.h>
#include <lm/FeatureState.h>
#include <lm/HostApi.h>
#include <lm/IdleTask.h>
#include <lm/internal/Mutex.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

class FeatureLocator;
class MetaMeter;

class LM_EXPORT Feature {
  public:
    static constexpr int32_t kDefaultMaxAsyncQueue = 25;

    explicit Feature(FeatureInfo info);
    // Does not stop, wake or join the threads; the core joins them before destroying a feature.
    virtual ~Feature();
    Feature(const Feature&) = delete;
    Feature& operator=(const Feature&) = delete;

    // One trigger, on the delivery thread. By default a payload whose hint type the configuration
    // accepts for its hint id goes to the meta meter; without a meta meter it is dropped.
    virtual void runAsync(AsyncTriggerPayload payload);
    // Idle-time work, on the idle thread: by default mIdleTask->run(stop) when set.
    virtual void runAsyncIdle(const std::atomic<bool>& stop);
    // Periodic work, on the periodic thread: by default nothing.
    virtual void runAsyncPeriodic(const std::atomic<bool>& flag);
    // Feedback answers, on the host's thread. By default 0, and -1 in `data`.
    virtual int getData(int id, char** out);
    virtual int getData(std::string& key, featureData& data, int arg);
    virtual int getData(std::string& key, featureData& data, int arg, int arg2);
    virtual int setData(std::string& key, std::vector<int> values);
    virtual int setData(int id, std::vector<int>& values);

    // Copies `payload` into the delivery queue (core thread). A full queue is emptied and the new
    // payload dropped as well; an exit payload is always stored. The copy is made before the
    // queue's mutex is taken.
    void storeAsync(FeaturePayload& payload) LM_EXCLUDES(mAsyncMutex);
    // The same, moving `payload` into the queue.
    void storeAsync(FeaturePayload&& payload) LM_EXCLUDES(mAsyncMutex);
    // Body of the delivery thread: delivers queued payloads in order until an exit payload.
    void runAsyncDelivery() LM_EXCLUDES(mAsyncMutex);
    // Body of the periodic thread: while armed (mPeriodMs set, mPeriodicActive true), sleeps one
    // period on mSleepCv (a notification runs early) and calls runAsyncPeriodic. The plug-in arms
    // by storing both under mPeriodicMutex and notifying mPeriodicCv.
    void runPeriodic() LM_EXCLUDES(mPeriodicMutex, mSleepMutex);
    // Ends the periodic thread at its next check, also while it waits for arming or sleeps; no run
    // follows. The core calls it at shutdown before joining mPeriodicThread.
    void stopPeriodic() LM_EXCLUDES(mPeriodicMutex, mSleepMutex);

    std::string mName;
    MetaMeter* mMetaMeter = nullptr;
    IdleTask* mIdleTask = nullptr;
    void* mPluginContext = nullptr;
    FeatureInfo mFeatureInfo;
    FeatureState mFeatureState;
    FeatureLocator* mFeatureLocator = nullptr;
    std::condition_variable mPeriodicCv;
    lm::Mutex mPeriodicMutex;
    std::condition_variable mSleepCv;
    lm::Mutex mSleepMutex;
    std::deque<FeaturePayload> mAsyncQueue LM_GUARDED_BY(mAsyncMutex);
    std::string mFeatureName;
    lm::Mutex mAsyncMutex;
    std::condition_variable mAsyncCv;
    int32_t mMaxAsyncQueue = kDefaultMaxAsyncQueue;
    bool mDisabled = false;
    std::atomic<bool> mPeriodicActive{false};
    std::atomic<int32_t> mPeriodMs{-1};
    std::thread mPeriodicThread;
    std::thread mAsyncThread;
    std::atomic<bool> mStop{false};
    bool mPeriodicEnabled = false;
    bool mTraceEnabled = false;
    int32_t mPluginIntA = 1;
    int32_t mPluginIntB = 0;
    std::string mDependsOn;
    HostEngine* mCurrVendor = nullptr;
    HostLedger* mStore = nullptr;

  private:
    void runPeriodicOnce();
};
