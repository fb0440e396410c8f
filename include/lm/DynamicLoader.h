// The process-wide holder of the host's objects and client functions.
//
// The core thread fills it once at start-up, before any feature exists (DynamicLoading); from then
// on it is only read, from any thread. Every field is null until loaded, and stays null when the
// host does not offer it: callers check before use. The objects belong to the host and are never
// freed; the libraries they came from stay open for the life of the process.
#pragma once

#include <lm/Export.h>
#include <lm/HostApi.h>

#include <atomic>

class LM_EXPORT DynamicLoader {
  public:
    DynamicLoader() = default;
    DynamicLoader(const DynamicLoader&) = delete;
    DynamicLoader& operator=(const DynamicLoader&) = delete;

    static DynamicLoader* getInstance();

    // Opens the host's libraries and takes the two objects and the seven client functions. Every
    // failure is logged once and leaves the fields filled before it. Called once, by the core.
    void DynamicLoading();

    // The vendor object, read safely while DynamicLoading may still run on the core thread.
    HostEngine* currentVendor() const { return mCurrVendor.load(std::memory_order_acquire); }

    HostLedger* mStore = nullptr;
    // Host threads build payloads while the core thread loads: they see null or the final value.
    std::atomic<HostEngine*> mCurrVendor{nullptr};
    HxHoldBeginFn mHoldBegin = nullptr;
    HxHoldEndFn mHoldEnd = nullptr;
    HxQuerySettingFn mQuerySetting = nullptr;
    HxSignalFn mSignal = nullptr;
    HxHoldTimedFn mHoldTimed = nullptr;
    HxSignalTimedFn mSignalTimed = nullptr;
    HxAskNowFn mAskNow = nullptr;

    static DynamicLoader dlInstance;
};
