// The example meters of libmeters.so and their results. A feature library that wants a meter's
// result includes this header, links libmeters.so and finds its meter among the meters of a
// completed cycle by name:
//
//     if (auto* latency = dynamic_cast<LaunchLatencyMeter*>(meter)) { latency->latencyMs(); }
//
// Every accessor may be called from handleMeterData, on the thread of the meter that reported
// last; the results of a meter are guarded by its own mutex.
#pragma once

#include <lm/Export.h>
#include <lm/Meter.h>
#include <lm/MeterInfo.h>

#include <cstdint>
#include <mutex>
#include <string>

// The time from the launch hint of a cycle to its first draw, from the payload timestamps.
class LM_EXPORT LaunchLatencyMeter : public Meter {
  public:
    explicit LaunchLatencyMeter(MeterInfo info);
    void collect() override;

    // The launch latency of the current cycle in milliseconds, or -1 when the cycle holds no
    // launch followed by a draw. Reads the cycle's payloads, so it also sees a draw that arrived
    // after this meter's collect ran.
    int64_t latencyMs();
    // The application of the cycle's launch (the launch payload's text), or empty.
    std::string app();

  private:
    // Launch and first-draw timestamps of the pending payloads; false when one is missing.
    bool findLaunch(std::string& app, int64_t& launchNs, int64_t& drawNs);

    uint32_t mLaunchId;
    uint32_t mDrawId;
};

// The CPU busy share in percent from /proc/stat between the previous collect and this one.
class LM_EXPORT CpuLoadMeter : public Meter {
  public:
    explicit CpuLoadMeter(MeterInfo info);
    void collect() override;
    // The share of the last collect, 0..100, or -1 before the first or when /proc/stat failed.
    int32_t busyPercent();

  private:
    std::mutex mMutex;
    uint64_t mLastBusy = 0;
    uint64_t mLastTotal = 0;
    int32_t mBusyPercent = -1;
};

// MemAvailable from /proc/meminfo at its collect.
class LM_EXPORT MemoryMeter : public Meter {
  public:
    explicit MemoryMeter(MeterInfo info);
    void collect() override;
    // MemAvailable in kB of the last collect, or -1 when /proc/meminfo could not be read.
    int64_t availableKb();

  private:
    std::mutex mMutex;
    int64_t mAvailableKb = -1;
};
