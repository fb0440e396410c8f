// The thread of one meter, on POSIX threads: created and named by createThread, parked on a
// condition variable, woken once per run by wakeUp, it calls the meter's collect() and then
// reports the run to the meter's manager (MeterMgr::notifyReceiver); destroyThread ends it.
//
// Wake-ups that arrive before the thread takes the first are merged into one run; that is logged
// once for the run. mMutex guards mSignalled, mPendingWakeups and mStop, and is never held while
// collect() or the report runs. A joinable thread must be ended with destroyThread before the
// object is destroyed (the destructor does it when that was forgotten); a detached thread must end
// before its ThreadHelper is destroyed, so the meter managers create every thread joinable.
#pragma once

#include <lm/Export.h>
#include <lm/internal/Mutex.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

class Meter;

class LM_EXPORT ThreadHelper {
  public:
    // No thread is started yet.
    ThreadHelper(std::string name, bool detached);
    ~ThreadHelper();
    ThreadHelper(const ThreadHelper&) = delete;
    ThreadHelper& operator=(const ThreadHelper&) = delete;

    // Starts the thread that runs `meter` (not owned; it must outlive the thread). 0 on success,
    // -1 when `meter` is null, otherwise the error of the failing thread call.
    int createThread(Meter* meter);
    // The thread body; `arg` is the ThreadHelper. Returns null.
    static void* thread_callback(void* arg);
    // Requests one run of the meter.
    void wakeUp() LM_EXCLUDES(mMutex);
    // Asks the thread to end without running the meter again, wakes it and, for a joinable
    // thread, waits until it has ended. Does nothing more when no thread was started.
    void destroyThread() LM_EXCLUDES(mMutex);
    // Lock and unlock mMutex; the POSIX result (the annotations count the lock as taken either
    // way).
    int lock() LM_ACQUIRE(mMutex);
    int unlock() LM_RELEASE(mMutex);
    // Set by the thread each time it is about to wait; never cleared.
    std::atomic<bool>& isReady();

    lm::PosixMutex mMutex;
    pthread_cond_t mCond;
    pthread_t mThread{};
    std::string mName;  // thread name (its first 14 characters) and name in messages
    bool mDetached;
    bool mSignalled LM_GUARDED_BY(mMutex) = false;
    std::atomic<bool> mReady{false};
    Meter* mMeter = nullptr;
    uint32_t mPendingWakeups LM_GUARDED_BY(mMutex) = 0;
    bool mStop LM_GUARDED_BY(mMutex) = false;
    // A started thread that has not been detached or joined yet. Used by the thread that creates
    // and destroys the thread only.
    bool mJoinable = false;
};
