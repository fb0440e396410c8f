// Names the plug-in code that does not return.
//
// Every call into a plug-in hook (a feature's constructor, runAsync, runAsyncIdle,
// runAsyncPeriodic, getData, a meter's collect, a meta meter's handleMeterData) runs inside a
// Scope. A watchdog thread ("lmWatchdog") logs a hook that has run longer than its threshold,
// naming the hook, the feature and the meter, and logs it again each time its run time doubles.
// An idle task is only late once its stop flag was raised (idleStopRaised). At exit, the joins of
// the module's threads run inside a JoinScope, and a join that waits past the threshold is logged
// with the hooks that hold it.
//
// Thresholds come from the properties "vendor.debug.lm.hook_timeout_ms" (default 5000) and
// "vendor.debug.lm.idle_stop_timeout_ms" (default 200), read when the watchdog is first used.
//
// Cost: a Scope locks a mutex of its own thread twice and reads the clock; the watchdog thread
// sleeps without a timeout while no hook runs, and wakes only when a hook or join is due (or to
// re-arm after settle()). The instance is never destroyed, so threads that end late may still use
// it. Thread-safe.
#pragma once

#include <lm/internal/Mutex.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace lm {

struct HookSlot;

class HookWatchdog {
  public:
    enum class Hook {
        kConstructor,
        kRunAsync,
        kRunAsyncIdle,
        kRunAsyncPeriodic,
        kGetData,
        kCollect,
        kHandleMeterData,
    };

    static HookWatchdog& instance();

    // A join of shutdown that is waited for.
    struct PendingJoin {
        std::string thread;
        std::string feature;
        std::chrono::steady_clock::time_point start;
        unsigned reports = 0;
    };

    // Marks the calling thread as running `hook` of the feature named `feature` (and of the meter
    // named `*meter`) until destroyed. The names must outlive the scope. `feedbackId` names the
    // question of a getData. Scopes nest: an inner one hides the outer until it ends.
    //
    // With TraceDetail on, the scope is also a trace slice "<hook> <feature>[ <meter>][ 0x<id>]
    // [ <application>]", the id being `hintId` (a runAsync's hint) or else `feedbackId`; the
    // application is read at construction only.
    class Scope {
      public:
        Scope(Hook hook, const std::string& feature, const std::string* meter = nullptr,
              int feedbackId = -1, int64_t hintId = -1, const std::string* application = nullptr);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        HookSlot* mSlot;
        bool mTraced = false;  // a detail slice is open
        // The entry of an outer scope, restored at the end.
        Hook mOuterHook{};
        const std::string* mOuterFeature = nullptr;
        const std::string* mOuterMeter = nullptr;
        int mOuterFeedbackId = -1;
        std::chrono::steady_clock::time_point mOuterStart;
        bool mOuterActive = false;
    };

    // Marks a join of shutdown: `thread` names the thread waited for, `feature` its feature (empty:
    // any feature's hooks may hold it).
    class JoinScope {
      public:
        JoinScope(std::string thread, std::string feature);
        ~JoinScope();
        JoinScope(const JoinScope&) = delete;
        JoinScope& operator=(const JoinScope&) = delete;

      private:
        std::list<PendingJoin>::iterator mEntry;
    };

    // The idle stop flag was raised now / cleared.
    void idleStopRaised();
    void idleStopCleared();

    // Lets the watchdog drop a wake-up that only hooks already ended had armed (call after a burst
    // of hooks, such as start-up, so that the module then sits without any timer).
    void settle() LM_EXCLUDES(mMutex);

    // "getData of feature F for feedback 0xID" for every getData that runs now.
    std::vector<std::string> runningFeedbackCalls() LM_EXCLUDES(mSlotsMutex);
    // "<hook> of feature F running for N ms" for every hook that runs now (the dump).
    std::vector<std::string> runningHooks();

    // Ends the watchdog thread; a later hook starts it again.
    void stop() LM_EXCLUDES(mMutex);

    static const char* hookName(Hook hook);

    // Each thread's slot, registered by the thread when it first runs a hook and removed when the
    // thread ends.
    void registerSlot(HookSlot* slot) LM_EXCLUDES(mSlotsMutex);
    void unregisterSlot(HookSlot* slot) LM_EXCLUDES(mSlotsMutex);

  private:
    using Clock = std::chrono::steady_clock;

    HookWatchdog();

    // Called by a scope that starts: wakes the watchdog when it sleeps without a timeout.
    void onHookStarted() LM_EXCLUDES(mMutex);
    void wake() LM_EXCLUDES(mMutex);
    void run() LM_EXCLUDES(mMutex);
    // Logs what is due at `now`; returns the next time something falls due (max: nothing will).
    Clock::time_point checkSlots(Clock::time_point now) LM_EXCLUDES(mSlotsMutex);
    Clock::time_point checkJoins(Clock::time_point now) LM_EXCLUDES(mMutex, mSlotsMutex);
    // Descriptions of the late hooks of `feature` (every feature when empty), at `now`.
    std::vector<std::string> hooksHolding(const std::string& feature, Clock::time_point now)
        LM_EXCLUDES(mSlotsMutex);
    bool anyActive() LM_EXCLUDES(mSlotsMutex);

    const std::chrono::milliseconds mHookThreshold;
    const std::chrono::milliseconds mIdleStopThreshold;

    lm::Mutex mSlotsMutex;  // never held while mMutex is taken; slots' mutexes are taken inside it
    std::vector<HookSlot*> mSlots LM_GUARDED_BY(mSlotsMutex);

    // When the idle stop flag was raised, in steady-clock ticks; 0 while it is down.
    std::atomic<int64_t> mIdleStopAt{0};
    // The watchdog waits without a timeout, or has no thread yet: a hook that starts must wake it.
    // Written under mMutex.
    std::atomic<bool> mSleeping{true};

    lm::Mutex mMutex;  // guards everything below
    std::condition_variable mCv;
    std::thread mThread LM_GUARDED_BY(mMutex);
    bool mStopping LM_GUARDED_BY(mMutex) = false;
    bool mPoked LM_GUARDED_BY(mMutex) = false;
    bool mUnavailable LM_GUARDED_BY(mMutex) = false;  // the thread could not be created
    std::list<PendingJoin> mJoins LM_GUARDED_BY(mMutex);
};

}  // namespace lm
