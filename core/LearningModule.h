// The learning core: one object per process, created by the first entry-point call and destroyed
// at process exit.
//
// Host threads call trigger(). The core thread (lmMain) starts the module up: it loads the meter
// library and every configured feature library, creates the features, and then hands each queued
// trigger to the features registered for its hint id. The idle thread runs the features' idle
// work while the display is off and the battery charges. The fields are the core's shared state;
// apart from the atomics and the trigger queue, only the core thread touches them after
// construction, and the destructor once the core thread has ended.
//
// The entry points reach the module only through getInstance() and trigger(); the rest is private.
#pragma once

#include <lm/AsyncTriggerPayload.h>
#include <lm/HintIds.h>
#include <lm/internal/Mutex.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "CallGate.h"
#include "TriggerInfo.h"
#include "WaitingQueue.h"

class Feature;
namespace lm {
class FeatureStats;
}
struct FeatureInfo;
class FeatureLocator;
class PerfOutputFeedback;
namespace lm::test {
class LearningModulePeer;
}

class LearningModule {
  public:
    // The process's module, created on first use (thread-safe).
    static LearningModule& getInstance();

    LearningModule(const LearningModule&) = delete;
    LearningModule& operator=(const LearningModule&) = delete;

    // Routes one trigger: -1 while the module is not ready; a feedback question's answer; 0 when
    // queued for the core thread. A queued trigger takes over the payload's contents (its text and
    // arguments are moved, not copied), so the caller must not read `payload` after it was queued.
    int trigger(AsyncTriggerPayload& payload);

  private:
    friend class lm::test::LearningModulePeer;

    static constexpr int32_t kTriggerQueueLimit = 50;
    static constexpr uint32_t kDisplayOff = lm::VENDOR_HINT_DISPLAY_OFF;
    static constexpr uint32_t kDisplayOn = lm::VENDOR_HINT_DISPLAY_ON;
    static constexpr int32_t kForceIdleType = 99;
    // Feedback questions, answered on the host's thread.
    static constexpr uint32_t kFirstFeedbackId = lm::kFeedbackFirst;
    static constexpr uint32_t kLastFeedbackId = lm::kFeedbackLast;
    static constexpr uint32_t kPairFirstId = lm::kFeedbackPairFirst;  // two-integer questions
    static constexpr uint32_t kPairSecondId = lm::kFeedbackPairSecond;
    // Answered through the host's buffer.
    static constexpr uint32_t kFirstBufferId = lm::kFeedbackPreferredAppsFirst;
    static constexpr uint32_t kLastBufferId = lm::kFeedbackPreferredAppsLast;

    LearningModule();
    ~LearningModule();

    // Body of the core thread: start-up, then the dispatch loop until the exit trigger.
    void lmMain();
    // Body of the idle thread: waits for a charging battery of 50 % or more (unless `force`), then
    // runs every feature's idle work.
    void detectAndRunIdle(bool force);
    // Orders `features` so that each stands after the feature it depends on.
    void alterFeaturesRegistered(std::vector<Feature*>& features);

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

    int answerFeedback(AsyncTriggerPayload& payload);

    // Start-up: false when it ended early and the module stays not ready.
    bool startUp();
    bool loadPlugins();
    bool waitForBootCompleted();
    bool loadMeterLibrary();
    DIR* waitForDataDirectory();
    void loadFeatures(DIR* configDir);
    void loadFeature(const std::string& devicePath);
    void registerForHintIds(Feature* feature, const FeatureInfo& record);
    // Gives every feature its counters (before any feature thread starts).
    void publishStats();
    void recordMeters(lm::FeatureStats& counters, const Feature& feature);
    // Makes shutDown() run at process exit before the plug-in libraries' static destructors.
    void registerExitHandler() LM_EXCLUDES(mStopMutex);
    bool markReady() LM_EXCLUDES(mStopMutex);
    void startFeatureThreads();

    void queueTrigger(TriggerInfo trigger);
    void dispatchLoop();
    void dispatch(TriggerInfo& trigger);
    void onDisplayOff(int32_t asyncType) LM_EXCLUDES(mIdleMutex);
    void onDisplayOn();
    void stopIdle() LM_EXCLUDES(mIdleMutex);
    // Stops and joins every feature thread that still runs; safe to call more than once.
    void stopFeatureThreads();
    void onCoreException();
    // The destructor's work: refuses new host calls and waits for those inside, stops and joins
    // every thread, destroys the features, shuts SQLite down and closes the libraries. Later calls
    // do nothing.
    void shutDown();
    // False when a host call was still inside after the deadline (each is logged).
    bool waitForHostCalls();
    // Ends every feature's meter threads (deletes its meta meter's managers).
    void stopMeterThreads();
    // Logs what each queue lost after its last drop line.
    void logRemainingDrops();

    // Idle detection.
    bool batteryCharging();
    bool waitForCharge();
    void runIdleWork();
    void recordIdleRun(lm::FeatureStats& counters, std::chrono::steady_clock::time_point start);
    bool pauseIdle(std::chrono::milliseconds duration) LM_EXCLUDES(mIdleMutex);

    bool traceOn() const;
    // Sleeps for `duration` unless shutdown is requested; returns false when it is.
    bool pauseUnlessStopping(std::chrono::milliseconds duration) LM_EXCLUDES(mStopMutex);
    // Ends start-up at its next wait, and keeps it from becoming ready; returns whether the module
    // was ready.
    bool requestStop() LM_EXCLUDES(mStopMutex);

    // Lets the destructor cut short the start-up waits (boot property, data directory).
    lm::Mutex mStopMutex;
    std::condition_variable mStopCv;
    bool mStopRequested LM_GUARDED_BY(mStopMutex) = false;
    bool mShutDown = false;  // only the thread that ends the process touches it
    // Host calls inside the module; closed when shutdown begins.
    lm::CallGate mHostCalls;
    // The exit sequence runs: joins are watched.
    std::atomic<bool> mExiting{false};

    // Lets display on and shutdown cut short the idle thread's battery wait.
    lm::Mutex mIdleMutex;
    std::condition_variable mIdleCv;
    // When mIdleStop was last raised (monotonic ns): how long display on waited for idle work.
    std::atomic<int64_t> mIdleStopAtNs{0};
};
