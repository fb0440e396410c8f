// The link of a meter to its thread and to its meter manager; every Meter owns one (mFwk).
//
// The meter manager sets mHelper and mReceiver right after creating the meter and before its
// thread starts; they do not change afterwards. MeterFwk owns neither of them.
#pragma once

#include <lm/Export.h>

#include <cstdint>

class MeterMgr;
class ThreadHelper;

class LM_EXPORT MeterFwk {
  public:
    MeterFwk();
    virtual ~MeterFwk();

    // Requests one run of the meter on its thread; the argument is not used. False, with nothing
    // requested, when there is no thread or the thread has not yet reached its first wait (that
    // case is logged). Takes no lock of its own.
    virtual bool wakeUp(void* arg);

    ThreadHelper* mHelper = nullptr;  // the meter's thread
    MeterMgr* mReceiver = nullptr;    // notified after each run
    uint64_t mReserved = 0;           // not used by the framework
    bool mReservedFlag = false;       // not used by the framework
};
