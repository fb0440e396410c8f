/*
 * Keeps the triggers sent to a meter in a list under mUpdatesMutex, with an atomic stop flag
 * beside it. MeterMgr queues a payload here before it wakes the meter's thread; the default
 * payload is not queued but raises the flag. Reading hands out a copy, so the list stays as it is
 * until clearAsyncUpdates, which MeterMgr::reset calls between cycles.
 */
#include <lm/ForcedUnwind.h>
#include <lm/Log.h>
#include <lm/Meter.h>
#include <lm/MeterFwk.h>

#include <exception>
#include <new>
#include <utility>

namespace {

constexpr char kComponent[] = "Meter";

// The stop payload is the default record: hint id 0 with the any-type value.
bool isStopPayload(const AsyncTriggerPayload& payload) {
    return payload.asyncId == 0 && payload.asyncType == -1;
}

}  // namespace

// A failed allocation leaves mFwk null; MeterMgr::createMeterHelper checks for that and drops the
// meter.
Meter::Meter() : mFwk(new (std::nothrow) MeterFwk()) {}

Meter::Meter(std::string& name) : mName(name), mFwk(new (std::nothrow) MeterFwk()) {}

Meter::Meter(MeterInfo info)
    : mName(info.name), mFwk(new (std::nothrow) MeterFwk()), mMeterInfo(std::move(info)) {}

Meter::~Meter() {
    delete mFwk;
    mFwk = nullptr;
}

void Meter::asyncTriggerUpdate(const AsyncTriggerPayload& payload) {
    try {
        if (isStopPayload(payload)) {
            mStopNotification.store(true, std::memory_order_release);
            return;
        }
        // An ordinary trigger lowers the flag again, because MeterMgr::reset leaves it raised
        // between cycles.
        mStopNotification.store(false, std::memory_order_release);
        AsyncTriggerPayload copy(payload);  // made before the lock is taken
        lm::LockGuard lock(mUpdatesMutex);
        mAsyncUpdates.push_back(std::move(copy));
    } catch (const std::exception& e) {
        LM_LOGE_CAUGHT(kComponent, lm::kCaughtExceptionCapital, e.what(), __func__);
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        LM_LOGE_CAUGHT(kComponent, lm::kCaughtExceptionCapital, nullptr, __func__);
    }
}

void Meter::getAsyncUpdates(std::vector<AsyncTriggerPayload>& out) {
    try {
        // Handing in the meter's own list changes nothing; going on would swap it outside the
        // lock.
        if (&out == &mAsyncUpdates) {
            return;
        }
        // Copied aside first, so that a failed copy leaves `out` as it stood.
        std::vector<AsyncTriggerPayload> copy;
        {
            lm::LockGuard lock(mUpdatesMutex);
            copy = mAsyncUpdates;
        }
        out.swap(copy);
    } catch (const std::exception& e) {
        LM_LOGE_CAUGHT(kComponent, lm::kCaughtExceptionCapital, e.what(), __func__);
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        LM_LOGE_CAUGHT(kComponent, lm::kCaughtExceptionCapital, nullptr, __func__);
    }
}

void Meter::clearAsyncUpdates() {
    try {
        lm::LockGuard lock(mUpdatesMutex);
        mAsyncUpdates.clear();
    } catch (const std::exception& e) {
        LM_LOGE_CAUGHT(kComponent, lm::kCaughtExceptionCapital, e.what(), __func__);
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        LM_LOGE_CAUGHT(kComponent, lm::kCaughtExceptionCapital, nullptr, __func__);
    }
}

// Takes no lock, so a running collect() can poll it; the acquire pairs with the release stores in
// asyncTriggerUpdate.
bool Meter::hasStopNotification() {
    return mStopNotification.load(std::memory_order_acquire);
}
