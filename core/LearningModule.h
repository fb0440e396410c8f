// The learning core: one object per process, created by the first entry-point call and destroyed
// at process exit.
//
// Host threads call trigger(); the core thread (lmMain) starts the module up and then consumes
// the trigger queue. The fields are the core's shared state; apart from the atomics and the queue,
// only the core thread touches them after construction.
#pragma once

#include <lm/AsyncTriggerPayload.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "TriggerInfo.h"
#include "WaitingQueue.h"

class Feature;
class FeatureLocator;
class PerfOutputFeedback;

class LearningModule {
  public:
    static constexpr int32_t kTriggerQueueLimit = 50;

    // The process's module, created on first use (thread-safe).
    static LearningModule& getInstance();

    LearningModule();
    ~LearningModule();
    LearningModule(const LearningModule&) = delete;
    LearningModule& operator=(const LearningModule&) = delete;

    // Routes one trigger: -1 while the module is not ready, 0 when queued for the core thread.
    int trigger(AsyncTriggerPayload& payload);

    // Body of the core thread.
    void lmMain();

    std::vector<Feature*> mFeatures;
    FeatureLocator* mFeatureLocator = nullptr;
    std::atomic<bool> mReady{false};
    std::thread mCoreThread;
    std::thread mIdleThread;
    std::atomic<bool> mIdleRunning{false};
    std::atomic<bool> mIdleStop{false};
    WaitingQueue<TriggerInfo> mTriggerQueue{"LMTriggerQ", kTriggerQueueLimit};
    std::unordered_map<uint32_t, std::vector<Feature*>> mAsyncFeatures;
    PerfOutputFeedback* mFeedback = nullptr;
    std::vector<void*> mLibHandles;
    bool mTraceEnabled = false;

  private:
    void startUp();
    bool waitForBootCompleted();
    bool traceOn() const;
    // Sleeps for `duration` unless shutdown is requested; returns false when it is.
    bool pauseUnlessStopping(std::chrono::milliseconds duration);
    void requestStop();

    // Lets the destructor cut short the start-up waits (boot property, data directory).
    std::mutex mStopMutex;
    std::condition_variable mStopCv;
    bool mStopRequested = false;
};
