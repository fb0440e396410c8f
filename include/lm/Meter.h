// The base class of every meter: one kind of data collected for a feature after its triggers.
//
// A meter plug-in derives from Meter, implements collect() and registers a factory under the
// meter's name (LM_REGISTER_METER in PluginRegistration.h). The feature's meter managers create
// the meters through the meter registry, run each on a thread of its own (ThreadHelper) and hand
// them trigger payloads; collect() runs on that thread once per wake-up and may read the payloads
// of the current cycle with getAsyncUpdates() and its configuration in mMeterInfo.
//
// Threads: asyncTriggerUpdate runs on the feature's delivery thread and, for stops, wherever a
// cycle is reset or stopped; collect and getAsyncUpdates run on the meter's thread. mAsyncUpdates
// is guarded by mUpdatesMutex, which is held only for one copy, append or clear. The payloads of a
// cycle stay until the manager resets the meter; a manager short of a configured meter hands each
// meter at most MeterMgr::kMaxUpdatesPerIncompleteCycle of them per cycle.
//
// Ownership: the meter owns mFwk; the meter manager owns the meter and deletes it after its
// thread has ended.
#pragma once

#include <lm/AsyncTriggerPayload.h>
#include <lm/Export.h>
#include <lm/MeterInfo.h>
#include <lm/internal/Mutex.h>

#include <atomic>
#include <string>
#include <vector>

class MeterFwk;

class LM_EXPORT Meter {
  public:
    // Each constructor creates mFwk with the non-throwing allocation; mFwk stays null when that
    // fails, and the meter manager then drops the meter.
    Meter();
    explicit Meter(std::string& name);
    explicit Meter(MeterInfo info);  // mName = info.name
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    // The plug-in's work for one wake-up, on the meter's thread. It must return; the run is
    // reported to the meter manager afterwards. An exception it lets escape is logged.
    virtual void collect() = 0;
    // The stop payload (asyncId 0 and asyncType -1) sets the stop flag and queues nothing; any
    // other payload clears the flag and is queued.
    virtual void asyncTriggerUpdate(const AsyncTriggerPayload& payload) LM_EXCLUDES(mUpdatesMutex);
    // Replaces `out` with a copy of the pending payloads, oldest first; they stay pending. On
    // failure `out` is left as it stood.
    virtual void getAsyncUpdates(std::vector<AsyncTriggerPayload>& out) LM_EXCLUDES(mUpdatesMutex);
    // Drops every pending payload.
    virtual void clearAsyncUpdates() LM_EXCLUDES(mUpdatesMutex);
    virtual ~Meter();

    // Whether the last payload handed over was the stop payload.
    bool hasStopNotification();

    std::string mName;
    MeterFwk* mFwk = nullptr;
    std::atomic<bool> mStopNotification{false};
    std::vector<AsyncTriggerPayload> mAsyncUpdates LM_GUARDED_BY(mUpdatesMutex);
    lm::Mutex mUpdatesMutex;
    MeterInfo mMeterInfo;
};
