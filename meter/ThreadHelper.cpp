#include <lm/ForcedUnwind.h>
#include <lm/Log.h>
#include <lm/Meter.h>
#include <lm/MeterFwk.h>
#include <lm/MeterMgr.h>
#include <lm/ThreadHelper.h>

#include <cstring>
#include <exception>
#include <utility>

#include "HookWatchdog.h"
#include "ModuleStats.h"
#include "PosixMutexLock.h"

namespace {

constexpr char kComponent[] = "ThreadHelper";
constexpr char kUnknownThreadName[] = "lm-unknown";
// The platform's limit is 15 characters; the thread takes the first 14 of its name.
constexpr size_t kThreadNameLength = 14;

// The name of the feature whose manager runs `meter`; the thread's own name when there is none.
const std::string& featureOf(const ThreadHelper& helper, const Meter& meter) {
    const MeterMgr* manager = meter.mFwk != nullptr ? meter.mFwk->mReceiver : nullptr;
    if (manager == nullptr || manager->mFeatureInfo == nullptr) {
        return helper.mName;
    }
    return manager->mFeatureInfo->name;
}

// The counters of the feature whose manager runs `meter`; null outside a running module.
lm::FeatureStats* statsOf(const Meter& meter) {
    const MeterMgr* manager = meter.mFwk != nullptr ? meter.mFwk->mReceiver : nullptr;
    return manager != nullptr ? lm::ModuleStats::instance().of(manager->mFeatureInfo) : nullptr;
}

}  // namespace

ThreadHelper::ThreadHelper(std::string name, bool detached)
    : mName(std::move(name)), mDetached(detached) {
    pthread_mutex_init(&mMutex, nullptr);
    pthread_cond_init(&mCond, nullptr);
    mReady.store(false, std::memory_order_release);
}

ThreadHelper::~ThreadHelper() {
    // Never leave a joinable thread running on a mutex that is about to go.
    if (mJoinable) {
        destroyThread();
    }
    pthread_mutex_destroy(&mMutex);
    pthread_cond_destroy(&mCond);
}

int ThreadHelper::createThread(Meter* meter) {
    mMeter = meter;
    if (meter == nullptr) {
        return -1;
    }
    int result = pthread_create(&mThread, nullptr, &ThreadHelper::thread_callback, this);
    if (result != 0) {
        LM_LOGE(kComponent, "Failed to create thread with Detachable state ThreadName: %s\n",
                mName.c_str());
        return result;
    }
    mJoinable = true;
    if (mDetached) {
        result = pthread_detach(mThread);
        if (result != 0) {
            // Still joinable: destroyThread joins it.
            LM_LOGE(kComponent, "Failed to detach thread: %s\n", mName.c_str());
            return result;
        }
        mJoinable = false;
    }
    return 0;
}

void* ThreadHelper::thread_callback(void* arg) {
    if (arg == nullptr) {
        return nullptr;
    }
    auto* self = static_cast<ThreadHelper*>(arg);

    bool stop = false;
    {
        lm::PosixMutexLock lock(self->mMutex);
        if (lock.owns()) {
            stop = self->mStop;
        }
    }

    char threadName[kThreadNameLength + 1] = {};
    std::strncpy(threadName, self->mName.c_str(), kThreadNameLength);
    pthread_setname_np(pthread_self(), threadName[0] != '\0' ? threadName : kUnknownThreadName);

    if (stop) {
        return nullptr;
    }

    for (;;) {
        lm::PosixMutexLock lock(self->mMutex);
        if (!lock.owns()) {
            LM_LOGE(kComponent, "lock Failed - Error %d\n", lock.result());
            continue;
        }
        while (!self->mSignalled) {
            self->mReady.store(true, std::memory_order_release);
            int error = pthread_cond_wait(&self->mCond, &self->mMutex);
            if (error != 0) {
                LM_LOGE(kComponent, "Conditional Wait Failed: %d\n", error);
            }
        }
        // Every wake-up requested so far is consumed by this one run.
        if (self->mPendingWakeups != 1) {
            LM_LOGE(kComponent,
                    "More than one pending updates!!! This should not happen. MeterMgr should "
                    "avoid this case.\n");
        }
        self->mPendingWakeups = 0;
        bool stopNow = self->mStop;
        self->mSignalled = false;
        int error = lock.unlock();
        if (error != 0) {
            LM_LOGE(kComponent, "Unlock Failed - Error %d\n", error);
        }
        if (stopNow) {
            return nullptr;
        }

        Meter* meter = self->mMeter;
        lm::FeatureStats* stats = statsOf(*meter);
        // A plug-in's exception must not end the host; the run is reported as usual.
        try {
            lm::HookWatchdog::Scope watch(lm::HookWatchdog::Hook::kCollect,
                                          featureOf(*self, *meter), &meter->mName);
            lm::ScopedTiming timing(stats != nullptr ? &stats->collect : nullptr,
                                    stats != nullptr ? &stats->collectLatency : nullptr);
            meter->collect();
        } catch (const std::exception& e) {
            LM_LOGE_CAUGHT(kComponent, lm::kCaughtExceptionCapital, e.what(), "collect");
            if (stats != nullptr) {
                stats->recordException(lm::HookWatchdog::Hook::kCollect, e.what());
            }
        } catch (...) {
            LM_RETHROW_FORCED_UNWIND();
            LM_LOGE_CAUGHT(kComponent, lm::kCaughtExceptionCapital, nullptr, "collect");
            if (stats != nullptr) {
                stats->recordException(lm::HookWatchdog::Hook::kCollect, "not a std::exception");
            }
        }
        if (meter->mFwk != nullptr && meter->mFwk->mReceiver != nullptr) {
            try {
                meter->mFwk->mReceiver->notifyReceiver(meter);
            } catch (const std::exception& e) {
                LM_LOGE_CAUGHT(kComponent, lm::kCaughtExceptionCapital, e.what(), "notifyReceiver");
            } catch (...) {
                LM_RETHROW_FORCED_UNWIND();
                LM_LOGE_CAUGHT(kComponent, lm::kCaughtExceptionCapital, nullptr, "notifyReceiver");
            }
        }
    }
}

// Signalled with the mutex held. Signalling after unlocking measured no better on our machines
// (lm_bench_collection shows both orders side by side).
void ThreadHelper::wakeUp() {
    lm::PosixMutexLock lock(mMutex);
    if (!lock.owns()) {
        return;
    }
    ++mPendingWakeups;
    mSignalled = true;
    if (pthread_cond_signal(&mCond) != 0) {
        LM_LOGE(kComponent, "Failed to send conditional signal ThreadName: %s\n", mName.c_str());
    }
}

void ThreadHelper::destroyThread() {
    {
        lm::PosixMutexLock lock(mMutex);
        mStop = true;
    }
    wakeUp();
    // Only a thread that was started and is still joinable can be joined.
    if (mJoinable) {
        if (pthread_join(mThread, nullptr) != 0) {
            LM_LOGE(kComponent, "pthread_join Fail ThreadName: %s\n", mName.c_str());
        }
        mJoinable = false;
    }
}

// The POSIX calls carry no annotations; the declarations state what these do.
int ThreadHelper::lock() LM_NO_THREAD_SAFETY_ANALYSIS {
    return pthread_mutex_lock(&mMutex);
}

int ThreadHelper::unlock() LM_NO_THREAD_SAFETY_ANALYSIS {
    return pthread_mutex_unlock(&mMutex);
}

std::atomic<bool>& ThreadHelper::isReady() {
    return mReady;
}
