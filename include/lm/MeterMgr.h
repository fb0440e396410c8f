// One complete set of a feature's meters and their collection cycle.
//
// A MeterMgr creates, through the meter registry, one meter and one joinable thread for every
// meter of the feature's configuration (thread name: feature name + " " + meter name). A cycle is
// started by the meta meter, which claims an idle manager (mState 0 -> 1); startMeters then hands a
// trigger payload to the meters listening to its key and wakes each meter once per cycle; every
// run is reported on the meter's thread through notifyReceiver. When all configured meters have
// reported, the meters go to the receiving meta meter (handleMeterData) and the manager is idle
// again. A cycle that the meta meter winds down (mState 2) ends at its last report without
// reaching the feature.
//
// Threads: startMeters, isPrimaryASync, isValidAsync and getSyncData run on the feature's delivery
// thread; notifyReceiver runs on the meter threads. mMutex guards mState, mStarted, mReceived,
// mReceiver, mDelivering and every helper's mPending and mUpdates; it is held while a meter is
// woken (the thread's mutex nests inside) and while meters are reset (a meter's update mutex nests
// inside), and never while the receiver runs. The key sets, the map and the vectors are fixed from
// the constructor to deleteMeterHelpers and read without the lock.
//
// A configured meter that cannot be created is missing: the manager still counts it, so its cycles
// never complete (a restore by the meta meter ends them). A meter that no class registered is
// logged once per feature, by manager 0, when the manager is created. While a cycle of a manager
// short of a meter stays open, each meter takes at most kMaxUpdatesPerIncompleteCycle payloads in
// it; further ones are not handed over (wake-ups and the counters go on as before), so what such a
// manager holds does not grow with the number of triggers.
//
// Ownership: the manager owns its meters, their threads and their helpers; the receiver and the
// FeatureInfo are not owned and must outlive the manager.
#pragma once

#include <lm/AsyncInfo.h>
#include <lm/AsyncTriggerPayload.h>
#include <lm/Export.h>
#include <lm/FeatureInfo.h>
#include <lm/MeterInfo.h>
#include <lm/internal/Mutex.h>

#include <pthread.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

class Meter;
class MetaMeter;
class ThreadHelper;

// The order of trigger keys in the manager: by asyncId (unsigned), then asyncType (signed). The
// primary flag is not part of the key, and -1 is a type like any other: it matches only -1.
struct CompareAsyncInfo {
    bool operator()(const AsyncInfo& a, const AsyncInfo& b) const {
        return a.asyncId < b.asyncId || (a.asyncId == b.asyncId && a.asyncType < b.asyncType);
    }
};

class LM_EXPORT MeterMgr {
  public:
    static constexpr uint32_t kIdle = 0;
    static constexpr uint32_t kCollecting = 1;
    static constexpr uint32_t kStopping = 2;
    // The most payloads one meter takes in a cycle of a manager short of a configured meter.
    static constexpr uint32_t kMaxUpdatesPerIncompleteCycle = 16;

    // One meter with its configuration and thread.
    struct MeterHelper {
        MeterInfo mInfo;
        Meter* mMeter = nullptr;                // owned
        ThreadHelper* mThreadHelper = nullptr;  // owned
        // Guarded by the manager's mMutex, which no annotation on this nested type can name.
        bool mPending = false;  // woken in the current cycle
        uint32_t mUpdates = 0;  // payloads handed over in the current cycle
    };

    // Creates every configured meter with its thread. A meter that cannot be created is missing:
    // it still counts in mNumMeters, so the cycles of this manager never complete.
    MeterMgr(const FeatureInfo& info, MetaMeter* receiver, unsigned int index);
    MeterMgr(const MeterMgr&) = delete;
    MeterMgr& operator=(const MeterMgr&) = delete;

    // A meter's report, on that meter's thread after each run.
    virtual void notifyReceiver(Meter* meter) LM_EXCLUDES(mMutex);
    // Stops and joins every meter thread, then deletes the meters.
    virtual ~MeterMgr();

    void createMeterHelper(MeterInfo& info);
    bool isPrimaryASync(const AsyncTriggerPayload& payload);
    bool isValidAsync(const AsyncTriggerPayload& payload);
    // Hands the payload to every meter listening to its key and wakes those not yet woken in the
    // cycle. Only a collecting manager hands over and wakes; a manager short of a meter hands each
    // meter at most kMaxUpdatesPerIncompleteCycle payloads a cycle. The flag has no effect.
    void startMeters(const AsyncTriggerPayload& payload, bool flag) LM_EXCLUDES(mMutex);
    // Ends the cycle for every meter: stop payload, pending payloads cleared, not pending, no
    // payload handed over. Call with mMutex held (or during construction).
    void reset() LM_REQUIRES(mMutex);
    // Sends the stop payload to every meter; nothing is woken or counted.
    void stopMeters();
    // The receiver's getSyncData(meters) while collecting; -1 otherwise.
    int getSyncData() LM_EXCLUDES(mMutex);
    // Whether every meter thread has reached its first wait. One latch is shared by all managers:
    // once one manager has seen all its threads ready, this is true for every manager.
    bool isReady();
    // Stops and joins every meter thread, then deletes every meter, thread and helper. From its
    // start no cycle reaches the receiver any more. No trigger may reach the manager meanwhile.
    void deleteMeterHelpers() LM_EXCLUDES(mMutex);

    MetaMeter* mReceiver LM_GUARDED_BY(mMutex);
    lm::PosixMutex mMutex;
    uint32_t mState LM_GUARDED_BY(mMutex) = kIdle;
    const FeatureInfo* mFeatureInfo;
    std::set<AsyncInfo, CompareAsyncInfo> mPrimaryAsyncs;
    std::set<AsyncInfo, CompareAsyncInfo> mSecondaryAsyncs;
    std::map<AsyncInfo, std::vector<MeterHelper*>, CompareAsyncInfo> mAsyncMeters;
    std::vector<MeterHelper*> mHelpers;  // owned, in creation order
    std::vector<Meter*> mMeters;         // the same meters, in the same order
    uint32_t mNumMeters;                 // configured meters: reports needed to complete a cycle
    uint32_t mStarted LM_GUARDED_BY(mMutex) = 0;   // meters woken in the current cycle
    uint32_t mReceived LM_GUARDED_BY(mMutex) = 0;  // reports received in the current cycle
    uint32_t mIndex;  // 0 or 1 within the meta meter; 0 logs missing meters
    // A completed cycle is being handed to the receiver; the manager stays collecting meanwhile
    // and the meta meter does not wind it down.
    bool mDelivering LM_GUARDED_BY(mMutex) = false;
};
