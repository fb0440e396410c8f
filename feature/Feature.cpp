#include <lm/DynamicLoader.h>
#include <lm/Feature.h>
#include <lm/ForcedUnwind.h>
#include <lm/Log.h>
#include <lm/MetaMeter.h>

#include <cutils/properties.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "HookWatchdog.h"
#include "ModuleStats.h"
#include "QueueOps.h"
#include "TraceDetail.h"
#include "TraceSection.h"

namespace {

constexpr char kComponent[] = "Feature";
constexpr char kTraceProperty[] = "vendor.debug.trace.perf";
constexpr char kPeriodicSection[] = "LM-runPeriodic() ";

void logStoreFailure(const std::exception& e) {
    LM_LOGE_CAUGHT_AS(LM_LOG_TAG, "storeAsync", kComponent, lm::kExceptionCaught, e.what(), nullptr,
                      "");
}

int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An exception ended the delivery thread: the feature gets no more payloads.
void endDelivery(lm::FeatureStats* stats, const std::string& name, const char* reason) {
    LM_LOGE_FOR("runAsyncDelivery", kComponent,
                "%s gets no more payloads: runAsync threw (%s), delivery has stopped", name.c_str(),
                reason);
    if (stats != nullptr) {
        stats->recordException(lm::HookWatchdog::Hook::kRunAsync, reason);
        stats->recordDeliveryStopped(reason);
    }
}

// A delivery queue's depth track and what a hand-off lost (the detailed trace).
void traceDeliveryQueue(const std::string& name, size_t depth, size_t lost, bool overflow) {
    // Room for 63 characters: ten go to the fixed text, so a name of up to 53 fits and a longer
    // one cuts off the end of the track name.
    char track[64];
    std::snprintf(track, sizeof track, "adt_%s depth", name.c_str());
    lm::TraceDetail::counter(track, static_cast<int64_t>(depth));
    if (lost != 0) {
        lm::TraceDetail::instantf("%s: %zu payloads lost, %s", name.c_str(), lost,
                                  overflow ? "the delivery queue was full" : "after the exit");
    }
}

// Counts what a hand-off lost (0: nothing) and logs it at most once a second.
void countStore(lm::FeatureStats* stats, const std::string& name, size_t lost, bool overflow) {
    if (stats == nullptr) {
        return;
    }
    stats->handed.fetch_add(1, std::memory_order_relaxed);
    if (lost == 0) {
        return;
    }
    stats->lost.fetch_add(lost, std::memory_order_relaxed);
    if (!overflow) {
        return;  // after the exit payload: not a full queue
    }
    stats->overflows.fetch_add(1, std::memory_order_relaxed);
    // A result of 0 keeps this loss out of the log for now; lost and overflows have already
    // counted it.
    if (const uint64_t toLog = stats->deliveryDrops.add(lost, monotonicNs())) {
        LM_LOGE_FOR("storeAsync", kComponent, "%s: %llu payloads lost, the delivery queue was full",
                    name.c_str(), static_cast<unsigned long long>(toLog));
    }
}

}  // namespace

// The trace property is read at construction, so the periodic runs do not query it each time. A
// missing vendor or store is only logged and construction goes on, so code using mCurrVendor or
// mStore must be ready for null.
Feature::Feature(FeatureInfo info)
    : mName(info.name),
      mFeatureInfo(info),
      mFeatureState(info.name),
      mFeatureName(info.name),
      mTraceEnabled(property_get_bool(kTraceProperty, false) != 0),
      mDependsOn(info.dependsOn) {
    DynamicLoader* loader = DynamicLoader::getInstance();
    mCurrVendor = loader->currentVendor();
    if (mCurrVendor == nullptr) {
        LM_LOGE(kComponent, "mCurrVendor is Empty!!");
    }
    mStore = loader->mStore;
    if (mStore == nullptr) {
        LM_LOGE(kComponent, "mStore is Empty!!");
    }
}

Feature::~Feature() = default;

// Looks up the payload's id, then its type. With an entry for 0x1001 that holds types 1 and 2 but
// not kAnyType, type 2 reaches the meta meter and type 3 is dropped. An override that still wants
// this filter has to call the base version.
void Feature::runAsync(AsyncTriggerPayload payload) {
    if (mMetaMeter == nullptr) {
        return;
    }
    auto accepted = mFeatureInfo.triggers.find(payload.asyncId);
    if (accepted == mFeatureInfo.triggers.end()) {
        return;
    }
    if (accepted->second.count(AsyncInfo::kAnyType) != 0 ||
        accepted->second.count(payload.asyncType) != 0) {
        mMetaMeter->handleAsync(payload);
    }
}

// The task gets the stop flag by reference and has to check it itself; nothing here interrupts it.
void Feature::runAsyncIdle(const std::atomic<bool>& stop) {
    if (mIdleTask != nullptr) {
        mIdleTask->run(stop);
    }
}

void Feature::runAsyncPeriodic(const std::atomic<bool>&) {}

int Feature::getData(int, char**) {
    return 0;
}

// Returns 0 like a call that worked, so a caller recognises the missing answer by the -1 in
// data.value.
int Feature::getData(std::string&, featureData& data, int) {
    data.value = -1;
    return 0;
}

int Feature::getData(std::string&, featureData& data, int, int) {
    data.value = -1;
    return 0;
}

int Feature::setData(std::string&, std::vector<int>) {
    return 0;
}

int Feature::setData(int, std::vector<int>&) {
    return 0;
}

void Feature::storeAsync(FeaturePayload& payload) {
    try {
        storeAsync(FeaturePayload(payload));  // copied before the queue's mutex is taken
    } catch (const std::exception& e) {
        logStoreFailure(e);  // the copy failed; the other overload catches its own
    }
}

void Feature::storeAsync(FeaturePayload&& payload) {
    const bool exit = payload.exitFlag;
    const bool traced = lm::TraceDetail::on();
    size_t lost = 0;
    bool overflow = false;
    size_t depth = 0;
    try {
        lm::LockGuard lock(mAsyncMutex);
        if (exit) {
            // Shutdown must reach the thread even when full.
            mAsyncQueue.push_back(std::move(payload));
        } else if (!mAsyncQueue.empty() && mAsyncQueue.back().exitFlag) {
            // Never delivered after the exit payload, and must not make it overflow away.
            lost = 1;
        } else {
            lost = lm::appendOrOverflow(mAsyncQueue, mMaxAsyncQueue, std::move(payload));
            overflow = lost != 0;
        }
        depth = traced ? mAsyncQueue.size() : 0;
    } catch (const std::exception& e) {
        logStoreFailure(e);
        return;
    }
    mAsyncCv.notify_one();
    if (traced) {
        traceDeliveryQueue(mName, depth, lost, overflow);
    }
    if (!exit) {
        countStore(lm::ModuleStats::instance().of(this), mName, lost, overflow);
    }
}

void Feature::runAsyncDelivery() {
    char threadName[16] = {};
    std::snprintf(threadName, 15, "adt_%s", mName.c_str());
    if (pthread_setname_np(pthread_self(), threadName) != 0) {
        LM_LOGE(kComponent, "Failed to name Thread:  %s", threadName);
    }
    lm::FeatureStats* stats = lm::ModuleStats::instance().of(this);
    try {
        for (;;) {
            FeaturePayload payload;
            size_t depth = 0;
            {
                lm::UniqueLock lock(mAsyncMutex);
                payload = lm::takeFront(lock.native(), mAsyncCv, mAsyncQueue);
                depth = mAsyncQueue.size();
            }
            if (lm::TraceDetail::on()) {
                traceDeliveryQueue(mName, depth, 0, false);
            }
            if (payload.exitFlag) {
                return;
            }
            if (stats != nullptr) {
                stats->delivered.fetch_add(1, std::memory_order_relaxed);
            }
            lm::ScopedTiming timing(stats != nullptr ? &stats->runAsync : nullptr,
                                    stats != nullptr ? &stats->runAsyncLatency : nullptr);
            lm::HookWatchdog::Scope watch(lm::HookWatchdog::Hook::kRunAsync, mName, nullptr, -1,
                                          payload.asyncId, &payload.text);
            runAsync(std::move(payload));  // the trigger part only
        }
    } catch (const std::exception& e) {
        LM_LOGE_CAUGHT(kComponent, lm::kExceptionCaught, e.what(), nullptr);
        endDelivery(stats, mName, e.what());
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        LM_LOGE_CAUGHT(kComponent, lm::kExceptionCaught, nullptr, "runAsyncDelivery");
        endDelivery(stats, mName, "not a std::exception");
    }
}

// Runs once per period while armed. The core stops it by raising mStop and notifying both
// condition variables under their mutexes: that ends a wait for arming and a sleep, and no run
// follows. An exception from the plug-in's run is logged and the next pass goes on.
void Feature::runPeriodic() {
    char threadName[16] = {};
    std::snprintf(threadName, sizeof threadName, "lmp_%s", mName.c_str());  // 15 characters
    pthread_setname_np(pthread_self(), threadName);
    while (!mStop.load(std::memory_order_acquire)) {
        int32_t period = -1;
        {
            lm::UniqueLock lock(mPeriodicMutex);
            // Only atomics are read: the mutex orders the arming against this check.
            mPeriodicCv.wait(lock.native(), [this] {
                return mStop.load(std::memory_order_acquire) ||
                       (mPeriodMs.load(std::memory_order_acquire) != -1 &&
                        mPeriodicActive.load(std::memory_order_acquire));
            });
            period = mPeriodMs.load(std::memory_order_acquire);
        }
        if (period >= 1) {
            // One wait: a notification (an early run) or a spurious wake-up ends it as well.
            lm::UniqueLock lock(mSleepMutex);
            if (!mStop.load(std::memory_order_acquire)) {
                mSleepCv.wait_for(lock.native(), std::chrono::milliseconds(period));
            }
        }
        if (mStop.load(std::memory_order_acquire) ||
            !mPeriodicActive.load(std::memory_order_acquire)) {
            continue;
        }
        runPeriodicOnce();
    }
}

// Under each mutex in turn, so that the runner either sees the flag before it waits or is already
// waiting and gets the notification.
void Feature::stopPeriodic() {
    {
        lm::LockGuard lock(mPeriodicMutex);
        mStop.store(true, std::memory_order_release);
    }
    mPeriodicCv.notify_all();
    { lm::LockGuard lock(mSleepMutex); }
    mSleepCv.notify_all();
}

void Feature::runPeriodicOnce() {
    // Named only when traced: an untraced run allocates nothing.
    const lm::TraceSection section(mTraceEnabled, kPeriodicSection, mName);
    lm::FeatureStats* stats = lm::ModuleStats::instance().of(this);
    if (stats != nullptr) {
        stats->periodicRuns.fetch_add(1, std::memory_order_relaxed);
    }
    try {
        std::atomic<bool> flag{false};
        lm::ScopedTiming timing(stats != nullptr ? &stats->periodic : nullptr,
                                stats != nullptr ? &stats->periodicLatency : nullptr);
        lm::HookWatchdog::Scope watch(lm::HookWatchdog::Hook::kRunAsyncPeriodic, mName);
        runAsyncPeriodic(flag);
    } catch (const std::exception& e) {
        LM_LOGE_CAUGHT_AS(LM_LOG_TAG, "runPeriodic", kComponent, lm::kExceptionCaught, e.what(),
                          nullptr, "");
        if (stats != nullptr) {
            stats->recordException(lm::HookWatchdog::Hook::kRunAsyncPeriodic, e.what());
        }
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        LM_LOGE_CAUGHT_AS(LM_LOG_TAG, "runPeriodic", kComponent, lm::kExceptionCaught, nullptr,
                          "runPeriodic", "");
        if (stats != nullptr) {
            stats->recordException(lm::HookWatchdog::Hook::kRunAsyncPeriodic,
                                   "not a std::exception");
        }
    }
}
