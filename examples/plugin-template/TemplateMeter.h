// TemplateMeter: the meter of the template's libmeters.so. On each wake-up it notes the
// application of the cycle's primary trigger (the payload's text) and how many payloads the cycle
// has had so far.
//
// Threads: collect() runs on the meter's own thread; app() and payloads() are called by the
// feature's meta meter on the thread of the meter that reported last. mMutex guards the results.
#pragma once

#include <lm/plugin.h>

#include <mutex>
#include <string>

// Exported, so that a feature library finds it among a cycle's meters with dynamic_cast.
class LM_EXPORT TemplateMeter : public Meter {
  public:
    explicit TemplateMeter(MeterInfo info);
    void collect() override;

    // The application of the cycle's first payload at the last collect, or empty.
    std::string app();
    // The number of payloads of the cycle at the last collect.
    size_t payloads();

  private:
    std::mutex mMutex;
    std::string mApp;      // guarded by mMutex
    size_t mPayloads = 0;  // guarded by mMutex
};
