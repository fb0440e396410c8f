// What one feature did: its delivery queue, its hooks, its meters and its state store, counted
// for the dump.
//
// Every counter is a relaxed atomic written by the thread that does the work; nothing on the
// delivery, dispatch or store paths takes a lock for it. Texts (the last exception of a hook, why
// delivery stopped, the meters' names) are written rarely, under `textMutex`, which is never held
// while plug-in code runs. One object per feature, owned by ModuleStats and never destroyed, so
// the dump may read it at any moment, also after the feature is gone.
#pragma once

#include <lm/internal/Mutex.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DropLine.h"
#include "HookWatchdog.h"

namespace lm {

// Durations in power-of-two buckets of microseconds (bucket i: below 2^i µs), enough for p50/p99.
class LatencyHistogram {
  public:
    static constexpr size_t kBuckets = 32;

    void record(uint64_t ns);
    uint64_t count() const;
    // The upper end of the bucket that holds quantile `q` (0..1), in microseconds; 0 when empty.
    uint64_t quantileUs(double q) const;

  private:
    std::atomic<uint64_t> mBuckets[kBuckets] = {};
};

// Calls, total and longest time of one hook.
struct HookTiming {
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> totalNs{0};
    std::atomic<uint64_t> maxNs{0};
    void record(uint64_t ns);
};

// Raises `maximum` to `value` when it is larger.
void raiseTo(std::atomic<uint64_t>& maximum, uint64_t value);

// Times the scope it lives in into `timing` (and `histogram`), also when the scope is left by an
// exception; does nothing when `timing` is null.
class ScopedTiming {
  public:
    explicit ScopedTiming(HookTiming* timing, LatencyHistogram* histogram = nullptr)
        : mTiming(timing), mHistogram(histogram), mStartNs(monotonicNs()) {}
    ~ScopedTiming();
    ScopedTiming(const ScopedTiming&) = delete;
    ScopedTiming& operator=(const ScopedTiming&) = delete;

  private:
    HookTiming* mTiming;
    LatencyHistogram* mHistogram;
    uint64_t mStartNs;

    static uint64_t monotonicNs();
};

// Exceptions that left one hook, with the text of the last one.
struct HookExceptions {
    std::atomic<uint64_t> count{0};
    // Guarded by FeatureStats::textMutex, a lock of the enclosing object that no annotation here
    // can name.
    std::string last;
};

class FeatureStats {
  public:
    // Exceptions are counted per plug-in hook, in the order of the watchdog's hooks.
    using Hook = HookWatchdog::Hook;
    static constexpr size_t kHookCount = static_cast<size_t>(Hook::kHandleMeterData) + 1;

    explicit FeatureStats(std::string featureName);
    FeatureStats(const FeatureStats&) = delete;
    FeatureStats& operator=(const FeatureStats&) = delete;

    void recordException(Hook hook, const char* message);
    void recordDeliveryStopped(const char* reason);
    void recordMeters(uint32_t configured, uint32_t created, std::vector<std::string> missing,
                      std::vector<std::string> threads);

    const std::string name;

    // Delivery queue: payloads handed to the feature (exit payloads not counted), taken by the
    // delivery thread, and discarded by the queue's overflow rule. handed = delivered + lost +
    // queued.
    std::atomic<uint64_t> handed{0};
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> overflows{0};
    std::atomic<uint64_t> lost{0};
    std::atomic<int32_t> limit{0};
    std::atomic<bool> deliveryStopped{false};
    DropLine deliveryDrops;

    HookTiming runAsync;
    LatencyHistogram runAsyncLatency;
    HookExceptions exceptions[kHookCount];
    HookTiming constructor;  // the factory call that created the feature

    std::atomic<uint64_t> idleRuns{0};
    std::atomic<uint64_t> idleTotalNs{0};
    std::atomic<uint64_t> idleMaxNs{0};
    std::atomic<uint64_t> displayOnWaitNs{0};  // the longest wait of display on for its idle run
    std::atomic<bool> periodicEnabled{false};  // the feature has a periodic runner
    std::atomic<uint64_t> periodicRuns{0};
    HookTiming periodic;
    LatencyHistogram periodicLatency;
    std::atomic<uint64_t> feedbackAnswers{0};
    HookTiming getData;  // every feedback question asked of the feature, answered or thrown
    LatencyHistogram getDataLatency;

    // Meters (a feature with a meta meter): cycles begun, handed to the feature, wound down by a
    // newer one; triggers the meta meter refused, by code.
    std::atomic<uint64_t> cyclesStarted{0};
    std::atomic<uint64_t> cyclesCompleted{0};
    std::atomic<uint64_t> cyclesSuperseded{0};
    std::atomic<uint64_t> refusedBothBusy{0};       // -4
    std::atomic<uint64_t> refusedNotCollecting{0};  // -5
    std::atomic<uint64_t> refusedAppState{0};       // -6
    HookTiming collect;
    LatencyHistogram collectLatency;
    HookTiming handleMeterData;
    LatencyHistogram handleMeterDataLatency;
    std::atomic<bool> hasMetaMeter{false};
    std::atomic<uint32_t> metersConfigured{0};
    std::atomic<uint32_t> metersCreated{0};

    // State store.
    std::atomic<bool> hasDatabase{false};
    std::atomic<uint64_t> stateReads{0};
    std::atomic<uint64_t> stateWrites{0};
    std::atomic<uint64_t> refusedTransitions{0};
    std::atomic<uint64_t> failedWrites{0};

    // Sets a text field; call with textMutex held. Never throws.
    void setText(std::string& field, const char* text) LM_REQUIRES(textMutex);

    mutable lm::Mutex textMutex;
    std::string deliveryStopReason LM_GUARDED_BY(textMutex);
    std::vector<std::string> missingMeters LM_GUARDED_BY(textMutex);
    std::vector<std::string> meterThreads LM_GUARDED_BY(textMutex);  // "manager N: thread name"
};

}  // namespace lm
