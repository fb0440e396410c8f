/*
 * Runs the collection cycles of one feature's meters, each on its own thread, and hands the whole
 * set to the MetaMeter when the last one has reported. MetaMeter first moves the state from kIdle
 * to kCollecting, then startMeters queues the trigger and wakes the meters, and their threads come
 * back through notifyReceiver. mMutex guards the state and the two counters, mStarted and
 * mReceived, that decide when a cycle ends. The helper lists are filled in the constructor and
 * emptied in the destructor, so the methods between read them without the lock.
 */
#include <lm/ForcedUnwind.h>
#include <lm/Log.h>
#include <lm/MetaMeter.h>
#include <lm/Meter.h>
#include <lm/MeterFwk.h>
#include <lm/MeterMgr.h>
#include <lm/RegistryBase.h>
#include <lm/ThreadHelper.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <string>

#include "HookWatchdog.h"
#include "ModuleStats.h"
#include "PosixMutexLock.h"

namespace {

constexpr char kComponent[] = "MetaMeter";

// One latch for all managers: set once any manager has seen all its meter threads ready.
std::atomic<bool> gMetersReady{false};

AsyncInfo keyOf(const AsyncTriggerPayload& payload) {
    AsyncInfo key;
    key.asyncId = payload.asyncId;
    key.asyncType = payload.asyncType;
    return key;
}

// Whether the meter registry holds a factory under `name` (its get() gives null also when the
// factory refuses). Called where get() is, so the registries' lock order holds.
bool isRegistered(const std::string& name) {
    using Registry = RegistryBase<Meter, MeterInfo>;
    lm::LockGuard lock(Registry::mMutex);
    const Registry::Map* map = Registry::getMap();
    return map != nullptr && map->count(name) != 0;
}

}  // namespace

// mNumMeters counts the configured meters, not the ones that were built. With 3 configured and 2
// built, mReceived stops at 2 and the completion test in notifyReceiver is not met.
MeterMgr::MeterMgr(const FeatureInfo& info, MetaMeter* receiver, unsigned int index)
    : mReceiver(receiver),
      mFeatureInfo(&info),
      mNumMeters(static_cast<uint32_t>(info.meters.size())),
      mIndex(index) {
    pthread_mutex_init(&mMutex, nullptr);
    {
        lm::PosixMutexLock lock(mMutex);
        mState = kIdle;
    }
    for (const MeterInfo& configured : info.meters) {
        MeterInfo meterInfo(configured);
        createMeterHelper(meterInfo);
        // A missing meter's triggers stay valid keys.
        for (const AsyncInfo& trigger : meterInfo.triggers) {
            if (trigger.primary) {
                mPrimaryAsyncs.insert(trigger);
            } else {
                mSecondaryAsyncs.insert(trigger);
            }
        }
    }
}

MeterMgr::~MeterMgr() {
    deleteMeterHelpers();
    mPrimaryAsyncs.clear();
    mSecondaryAsyncs.clear();
    // Comes after the threads are joined, since a thread's last report still locks this mutex.
    pthread_mutex_destroy(&mMutex);
}

// A helper enters the lists only once its thread helper, meter and mFwk all exist. Each earlier
// exit frees what was made so far, so the other methods use these pointers without null checks.
void MeterMgr::createMeterHelper(MeterInfo& info) {
    auto* helper = new (std::nothrow) MeterHelper();
    if (helper == nullptr) {
        LM_LOGE(kComponent, "Failed to create Meter Helper");
        return;
    }
    helper->mInfo = info;
    helper->mThreadHelper =
        new (std::nothrow) ThreadHelper(mFeatureInfo->name + " " + info.name, false);
    if (helper->mThreadHelper == nullptr) {
        delete helper;
        return;
    }
    // A meter plug-in that fails to build is a missing meter; the manager and its feature go on.
    try {
        helper->mMeter = RegistryBase<Meter, MeterInfo>::get(info.name, info);
        // Both managers of a meta meter hold the same configuration: manager 0 says it.
        if (helper->mMeter == nullptr && mIndex == 0 && !isRegistered(info.name)) {
            LM_LOGE(kComponent, "%s: meter %s is not registered; its cycles never complete",
                    mFeatureInfo->name.c_str(), info.name.c_str());
        }
    } catch (const std::exception& e) {
        LM_LOGE_CAUGHT_AS(LM_LOG_TAG, __func__, kComponent, lm::kCaughtExceptionCapital, e.what(),
                          "createMeterHelper", " %s", info.name.c_str());
        helper->mMeter = nullptr;
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        LM_LOGE_CAUGHT_AS(LM_LOG_TAG, __func__, kComponent, lm::kCaughtExceptionCapital, nullptr,
                          "createMeterHelper", " %s", info.name.c_str());
        helper->mMeter = nullptr;
    }
    helper->mPending = false;
    if (helper->mMeter == nullptr) {
        delete helper->mThreadHelper;
        delete helper;
        return;
    }
    if (helper->mMeter->mFwk == nullptr) {
        delete helper->mMeter;
        delete helper->mThreadHelper;
        delete helper;
        return;
    }
    // Both links are set before the thread is created, so the thread sees them without a lock; it
    // reports through mReceiver.
    helper->mMeter->mFwk->mHelper = helper->mThreadHelper;
    helper->mMeter->mFwk->mReceiver = this;
    helper->mThreadHelper->createThread(helper->mMeter);
    mHelpers.push_back(helper);
    mMeters.push_back(helper->mMeter);
    for (const AsyncInfo& trigger : info.triggers) {
        // One trigger may wake several meters, and one meter may be listed under several triggers.
        mAsyncMeters[trigger].push_back(helper);
    }
    lm::PosixMutexLock lock(mMutex);
    reset();
}

bool MeterMgr::isPrimaryASync(const AsyncTriggerPayload& payload) {
    return mPrimaryAsyncs.count(keyOf(payload)) != 0;
}

bool MeterMgr::isValidAsync(const AsyncTriggerPayload& payload) {
    AsyncInfo key = keyOf(payload);
    return mPrimaryAsyncs.count(key) != 0 || mSecondaryAsyncs.count(key) != 0;
}

void MeterMgr::startMeters(const AsyncTriggerPayload& payload, bool /*flag*/) {
    auto entry = mAsyncMeters.find(keyOf(payload));
    if (entry == mAsyncMeters.end() || entry->second.empty()) {
        return;
    }
    {
        // The cycle may have completed since the meta meter chose this manager.
        lm::PosixMutexLock lock(mMutex);
        if (mState != kCollecting) {
            return;
        }
    }
    // A manager short of a configured meter never completes a cycle, so nothing would ever clear
    // what its meters hold: each takes at most kMaxUpdatesPerIncompleteCycle payloads a cycle.
    const bool incomplete = mHelpers.size() < mNumMeters;
    // Beyond the limit the payload is dropped for this meter, but the wake-up below is still
    // tried. reset() sets the count back to 0.
    auto takesUpdate = [this](MeterHelper& helper) {
        lm::PosixMutexLock lock(mMutex);
        if (helper.mUpdates >= kMaxUpdatesPerIncompleteCycle) {
            return false;
        }
        ++helper.mUpdates;
        return true;
    };
    for (MeterHelper* helper : entry->second) {
        if (!incomplete || takesUpdate(*helper)) {
            // Queued before the wake-up, so that the run it causes finds the payload.
            helper->mMeter->asyncTriggerUpdate(payload);
        }
        // Held across both the wake-up and the count: the woken thread needs this mutex to report,
        // so mReceived cannot get ahead of mStarted. mPending limits a meter to one wake-up per
        // cycle; later triggers only add payloads.
        lm::PosixMutexLock lock(mMutex);
        // Only a collecting manager wakes, and a refused wake-up is not counted: no report would
        // ever come for it.
        if (mState == kCollecting && !helper->mPending && helper->mMeter->mFwk->wakeUp(nullptr)) {
            ++mStarted;
            helper->mPending = true;
        }
    }
}

// Runs on the meter's own thread after collect(), even when collect() threw, so a failing meter
// still counts as reported. The thread that brings the last report also runs the feature's
// handler.
void MeterMgr::notifyReceiver(Meter* meter) {
    lm::PosixMutexLock lock(mMutex);
    ++mReceived;
    if (mReceived != mStarted) {
        return;
    }
    // A superseded cycle ends here without reaching the feature.
    if (mState == kStopping) {
        mStarted = 0;
        mReceived = 0;
        mState = kIdle;
        reset();
        return;
    }
    // With 3 meters, a primary trigger that wakes 2 gets both reports at 2 == 2, yet 2 is not 3. A
    // secondary trigger then wakes the third, and its report makes 3 == 3 and completes the cycle.
    if (mState != kCollecting || mReceived != mNumMeters) {
        return;  // the cycle waits for more triggers
    }
    MetaMeter* receiver = mReceiver;
    // The state stays kCollecting during delivery, so no new cycle can claim this manager, while
    // mDelivering keeps secondary triggers and restoreMeterMgr away from it.
    mDelivering = true;
    // The handler runs unlocked because it may call getSyncData, which takes the same mutex.
    lock.unlock();
    if (meter != nullptr && !meter->hasStopNotification() && receiver != nullptr) {
        lm::FeatureStats* stats = lm::ModuleStats::instance().of(mFeatureInfo);
        if (stats != nullptr) {
            stats->cyclesCompleted.fetch_add(1, std::memory_order_relaxed);
        }
        try {
            lm::HookWatchdog::Scope watch(lm::HookWatchdog::Hook::kHandleMeterData,
                                          receiver->mFeatureName);
            lm::ScopedTiming timing(stats != nullptr ? &stats->handleMeterData : nullptr,
                                    stats != nullptr ? &stats->handleMeterDataLatency : nullptr);
            receiver->handleMeterData(mMeters);
        } catch (const std::exception& e) {
            LM_LOGE_CAUGHT(kComponent, lm::kCaughtExceptionCapital, e.what(), "handleMeterData");
            if (stats != nullptr) {
                stats->recordException(lm::HookWatchdog::Hook::kHandleMeterData, e.what());
            }
        } catch (...) {
            LM_RETHROW_FORCED_UNWIND();
            LM_LOGE_CAUGHT(kComponent, lm::kCaughtExceptionCapital, nullptr, "handleMeterData");
            if (stats != nullptr) {
                stats->recordException(lm::HookWatchdog::Hook::kHandleMeterData,
                                       "not a std::exception");
            }
        }
    }
    // Reached after an exception from the handler too, so the manager becomes idle again. The
    // payload lists are emptied only now, which lets the handler still read them.
    lock.lock();
    mDelivering = false;
    mStarted = 0;
    mReceived = 0;
    mState = kIdle;
    reset();
}

// The caller holds mMutex and sets mState itself. Meters are left with the stop flag raised, an
// empty list and no pending wake-up, ready for the next cycle. Each meter's mUpdatesMutex is taken
// inside mMutex, so the two must not be nested the other way round.
void MeterMgr::reset() {
    const AsyncTriggerPayload stop;
    for (MeterHelper* helper : mHelpers) {
        helper->mMeter->asyncTriggerUpdate(stop);
        helper->mMeter->clearAsyncUpdates();
        helper->mPending = false;
        helper->mUpdates = 0;
    }
    mStarted = 0;
    mReceived = 0;
}

// Only raises the flags: it neither waits nor touches the counters, so reports still due add up
// and end the cycle.
void MeterMgr::stopMeters() {
    const AsyncTriggerPayload stop;
    for (MeterHelper* helper : mHelpers) {
        helper->mMeter->asyncTriggerUpdate(stop);
    }
}

// Gives -1 outside a cycle or once the receiver is gone. The lock is released before the
// receiver's own code is called.
int MeterMgr::getSyncData() {
    MetaMeter* receiver = nullptr;
    {
        lm::PosixMutexLock lock(mMutex);
        if (mState != kCollecting) {
            return -1;
        }
        receiver = mReceiver;
    }
    if (receiver == nullptr) {
        return -1;
    }
    return receiver->getSyncData(mMeters);
}

// Once the latch is set the answer is true without a look at this manager's threads; before that,
// a manager with no meters answers false.
bool MeterMgr::isReady() {
    if (gMetersReady.load(std::memory_order_acquire)) {
        return true;
    }
    if (mHelpers.empty()) {
        return false;
    }
    for (MeterHelper* helper : mHelpers) {
        bool ready = helper->mThreadHelper->isReady().load(std::memory_order_acquire);
        gMetersReady.store(ready, std::memory_order_release);
        if (!ready) {
            return false;
        }
    }
    return true;
}

void MeterMgr::deleteMeterHelpers() {
    {
        lm::PosixMutexLock lock(mMutex);
        // From here on, a report that completes a cycle skips the handler.
        mReceiver = nullptr;
    }
    // Every thread ends before any meter goes: a report still running resets all the meters.
    for (MeterHelper* helper : mHelpers) {
        if (helper->mThreadHelper != nullptr) {
            // Joins the thread, so mMutex must not be held here: a thread in notifyReceiver needs
            // it to finish.
            helper->mThreadHelper->destroyThread();
        }
    }
    for (MeterHelper* helper : mHelpers) {
        delete helper->mThreadHelper;
        delete helper->mMeter;
        delete helper;
    }
    mHelpers.clear();
    mMeters.clear();
    mAsyncMeters.clear();
}
