// The feature's side of the meter framework.
//
// A feature plug-in derives from MetaMeter, implements handleMeterData, creates one in its
// constructor on the feature's own mFeatureInfo and mFeatureState, and stores it in mMetaMeter;
// the feature's runAsync then passes every accepted trigger to handleAsync. The meta meter owns two
// meter managers, each with a full set of the feature's meters and threads: a primary trigger
// starts a cycle on an idle manager (a cycle still held by manager 0 is then wound down), a
// secondary trigger feeds the collecting manager, and handleMeterData receives the meters of each
// completed cycle.
//
// Threads: handleAsync runs on the feature's delivery thread, one payload at a time; getSyncData()
// on any plug-in thread; handleMeterData on the thread of the meter that reported last, while
// handleAsync may run: the plug-in synchronises its own data.
//
// A configured meter that no class registered is missing from both managers, and their cycles
// never complete: handleMeterData is never called, and the line "<feature>: meter <name> is not
// registered; its cycles never complete" says so once when the meta meter is created.
//
// Destruction: for the meta meter in a feature's mMetaMeter, the module ends its meter threads
// (deleteMeterMgrs) at shutdown before any feature is destroyed, so no cycle completes while
// features go. A meta meter that the plug-in destroys itself, or that is not in mMetaMeter, can
// still complete a cycle while it is destroyed: a derived class whose handleMeterData uses its own
// members then calls deleteMeterMgrs() first in its destructor, so that the meter threads have
// ended before those members go. The FeatureInfo and FeatureState given to the constructor must
// outlive the meta meter.
#pragma once

#include <lm/AsyncTriggerPayload.h>
#include <lm/Export.h>
#include <lm/FeatureInfo.h>

#include <string>
#include <vector>

class FeatureState;
class Meter;
class MeterMgr;

class LM_EXPORT MetaMeter {
  public:
    static constexpr int kInvalidAsync = -1;
    static constexpr int kNoMeterMgr = -3;
    static constexpr int kBothBusy = -4;
    static constexpr int kNotCollecting = -5;
    static constexpr int kIgnoredAppState = -6;

    // Creates both managers (a manager whose allocation fails stays null).
    MetaMeter(const FeatureInfo& info, FeatureState& state);
    MetaMeter(const MetaMeter&) = delete;
    MetaMeter& operator=(const MetaMeter&) = delete;

    // Stops the meter threads and deletes both managers (deleteMeterMgrs).
    virtual ~MetaMeter();
    // The meters of a completed cycle, all of one manager in creation order, on a meter thread.
    virtual void handleMeterData(std::vector<Meter*> meters) = 0;
    // The plug-in's answer for getSyncData(); 0 by default. (An override hides getSyncData();
    // `using MetaMeter::getSyncData;` in the derived class keeps it visible.)
    virtual int getSyncData(std::vector<Meter*> meters);

    // 0 when the payload was handed to a manager; -1 no meter listens to its key; -3 a manager is
    // missing; -4 primary while both managers are busy; -5 secondary while none is collecting;
    // -6 the application (the payload's text) is in a state other than 0 and 2.
    int handleAsync(const AsyncTriggerPayload& payload);
    int handlePrimaryAsync(const AsyncTriggerPayload& payload);
    int handleSecondaryAsync(const AsyncTriggerPayload& payload);
    // Winds down the cycle of manager `index`: with meters still running it goes to stopping and
    // its last report ends it without reaching the feature; otherwise it is idle at once. Every
    // meter gets the stop payload.
    void restoreMeterMgr(int index);
    // getSyncData(meters) of manager 0's meters while manager 0 is collecting; -1 otherwise.
    int getSyncData();
    // Ends every meter thread (no cycle reaches handleMeterData from here on) and deletes both
    // managers; afterwards handleAsync returns -3. Must not run while handleAsync can be called.
    void deleteMeterMgrs();

    MeterMgr* mMgr[2] = {nullptr, nullptr};
    std::string mFeatureName;
    FeatureState& mFeatureState;
    const FeatureInfo* mFeatureInfo;
};
