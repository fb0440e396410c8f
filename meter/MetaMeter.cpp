#include <lm/FeatureState.h>
#include <lm/Log.h>
#include <lm/MetaMeter.h>
#include <lm/MeterMgr.h>

#include <new>

#include "ModuleStats.h"
#include "PosixMutexLock.h"
#include "TraceDetail.h"

namespace {

constexpr char kComponent[] = "MetaMeter";

// Claims an idle manager for a new cycle.
bool claimIdle(MeterMgr& mgr) {
    lm::PosixMutexLock lock(mgr.mMutex);
    if (mgr.mState != MeterMgr::kIdle) {
        return false;
    }
    mgr.mState = MeterMgr::kCollecting;
    return true;
}

// A manager that is handing its completed cycle to the feature wakes no meter any more: a
// secondary trigger then belongs to the other manager's cycle.
bool isCollecting(MeterMgr& mgr) {
    lm::PosixMutexLock lock(mgr.mMutex);
    return mgr.mState == MeterMgr::kCollecting && !mgr.mDelivering;
}

// Counts what handleAsync answered: a cycle begun, or a trigger refused.
int counted(const MetaMeter& meta, bool primary, int result) {
    if (result != 0 && lm::TraceDetail::on()) {
        lm::TraceDetail::instantf("%s: trigger refused (%d)", meta.mFeatureName.c_str(), result);
    }
    lm::FeatureStats* stats = lm::ModuleStats::instance().of(meta.mFeatureInfo);
    if (stats == nullptr) {
        return result;
    }
    switch (result) {
        case 0:
            if (primary) {
                stats->cyclesStarted.fetch_add(1, std::memory_order_relaxed);
            }
            break;
        case MetaMeter::kBothBusy:
            stats->refusedBothBusy.fetch_add(1, std::memory_order_relaxed);
            break;
        case MetaMeter::kNotCollecting:
            stats->refusedNotCollecting.fetch_add(1, std::memory_order_relaxed);
            break;
        case MetaMeter::kIgnoredAppState:
            stats->refusedAppState.fetch_add(1, std::memory_order_relaxed);
            break;
        default:
            break;
    }
    return result;
}

}  // namespace

MetaMeter::MetaMeter(const FeatureInfo& info, FeatureState& state)
    : mFeatureName(info.name), mFeatureState(state), mFeatureInfo(&info) {
    mMgr[0] = new (std::nothrow) MeterMgr(info, this, 0);
    mMgr[1] = new (std::nothrow) MeterMgr(info, this, 1);
}

MetaMeter::~MetaMeter() {
    deleteMeterMgrs();
}

int MetaMeter::getSyncData(std::vector<Meter*> /*meters*/) {
    return 0;
}

int MetaMeter::handleAsync(const AsyncTriggerPayload& payload) {
    if (mMgr[0] == nullptr || mMgr[1] == nullptr) {
        LM_LOGE(kComponent, "%s No Meter Mgr available", mFeatureName.c_str());
        return kNoMeterMgr;
    }
    if (!mMgr[0]->isValidAsync(payload)) {
        LM_LOGE(kComponent, "%s Invalid Async", mFeatureName.c_str());
        return kInvalidAsync;
    }
    AppState state = mFeatureState.readState(payload.text);
    if (state != kAppState0 && state != kAppState2) {
        return counted(*this, false, kIgnoredAppState);
    }
    // Both managers have the same keys; manager 0 answers for both.
    if (mMgr[0]->isPrimaryASync(payload)) {
        return counted(*this, true, handlePrimaryAsync(payload));
    }
    return counted(*this, false, handleSecondaryAsync(payload));
}

int MetaMeter::handlePrimaryAsync(const AsyncTriggerPayload& payload) {
    if (mMgr[0] == nullptr) {
        return kNoMeterMgr;
    }
    int chosen = 0;
    if (!claimIdle(*mMgr[0])) {
        if (mMgr[1] == nullptr) {
            return kNoMeterMgr;
        }
        if (!claimIdle(*mMgr[1])) {
            return kBothBusy;
        }
        chosen = 1;
    }
    mMgr[chosen]->startMeters(payload, false);
    if (chosen == 1) {
        restoreMeterMgr(0);  // manager 0's cycle is superseded
    }
    return 0;
}

int MetaMeter::handleSecondaryAsync(const AsyncTriggerPayload& payload) {
    if (mMgr[0] == nullptr) {
        return kNoMeterMgr;
    }
    int chosen = 0;
    if (!isCollecting(*mMgr[0])) {
        if (mMgr[1] == nullptr) {
            return kNoMeterMgr;
        }
        if (!isCollecting(*mMgr[1])) {
            return kNotCollecting;
        }
        chosen = 1;
    }
    mMgr[chosen]->startMeters(payload, false);
    return 0;
}

void MetaMeter::restoreMeterMgr(int index) {
    if (index < 0 || index > 1 || mMgr[index] == nullptr) {
        return;
    }
    MeterMgr& mgr = *mMgr[index];
    {
        lm::PosixMutexLock lock(mgr.mMutex);
        // A cycle that is being handed to the feature ends by itself.
        if (mgr.mState != MeterMgr::kCollecting || mgr.mDelivering) {
            return;
        }
        if (mgr.mReceived < mgr.mStarted) {
            mgr.mState = MeterMgr::kStopping;  // the last report ends the cycle
        } else if (mgr.mReceived == mgr.mStarted) {
            mgr.reset();
            mgr.mState = MeterMgr::kIdle;
        } else {
            return;
        }
    }
    if (lm::FeatureStats* stats = lm::ModuleStats::instance().of(mFeatureInfo)) {
        stats->cyclesSuperseded.fetch_add(1, std::memory_order_relaxed);
    }
    mgr.stopMeters();
}

int MetaMeter::getSyncData() {
    if (mMgr[0] == nullptr || mMgr[1] == nullptr) {
        LM_LOGE(kComponent, "No Meter Mgr available");
        return -1;
    }
    return mMgr[0]->getSyncData();
}

void MetaMeter::deleteMeterMgrs() {
    // Both managers stop delivering before either joins its threads, so that no cycle reaches a
    // meta meter that is going away.
    for (MeterMgr* mgr : mMgr) {
        if (mgr != nullptr) {
            lm::PosixMutexLock lock(mgr->mMutex);
            mgr->mReceiver = nullptr;
        }
    }
    delete mMgr[0];
    mMgr[0] = nullptr;
    delete mMgr[1];
    mMgr[1] = nullptr;
}
