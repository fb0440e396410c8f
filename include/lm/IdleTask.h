// The idle-time work of a feature. A plug-in that wants work done while the device is idle (display
// off, battery charging and at least half full) sets Feature::mIdleTask to an object of its own
// class; the idle thread calls run() and waits for it to return. The plug-in owns the object.
#pragma once

#include <atomic>

class IdleTask {
  public:
    virtual ~IdleTask() = default;
    // `stop` is raised when the display comes back on or the module shuts down: check it often and
    // return early once it is set.
    virtual void run(const std::atomic<bool>& stop) = 0;
};
