#include "FeatureStats.h"

#include <lm/ForcedUnwind.h>

#include <time.h>

#include <algorithm>
#include <utility>

#include "TraceDetail.h"

namespace lm {

namespace {

// Counts the shifts until the microseconds reach zero: 5000 ns is 5 µs, then 2, 1, 0, so bucket 3
// (below 8 µs). Less than 1 µs gives bucket 0, and the last bucket also takes everything longer.
size_t bucketOf(uint64_t ns) {
    uint64_t us = ns / 1000;
    size_t bucket = 0;
    while (us > 0 && bucket + 1 < LatencyHistogram::kBuckets) {
        us >>= 1;
        ++bucket;
    }
    return bucket;
}

}  // namespace

// A failed exchange reloads `seen`, so the loop ends once this value is stored or another thread
// has stored one at least as large.
void raiseTo(std::atomic<uint64_t>& maximum, uint64_t value) {
    uint64_t seen = maximum.load(std::memory_order_relaxed);
    while (value > seen && !maximum.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

void LatencyHistogram::record(uint64_t ns) {
    mBuckets[bucketOf(ns)].fetch_add(1, std::memory_order_relaxed);
}

uint64_t LatencyHistogram::count() const {
    uint64_t total = 0;
    for (const auto& bucket : mBuckets) {
        total += bucket.load(std::memory_order_relaxed);
    }
    return total;
}

uint64_t LatencyHistogram::quantileUs(double q) const {
    const uint64_t total = count();
    if (total == 0) {
        return 0;
    }
    // Ranks start at 1: with 100 samples, q = 0.5 gives 49.5, cut to 49, plus 1, so the 50th
    // sample.
    const auto rank = static_cast<uint64_t>(q * static_cast<double>(total - 1)) + 1;
    uint64_t seen = 0;
    for (size_t i = 0; i < kBuckets; ++i) {
        seen += mBuckets[i].load(std::memory_order_relaxed);
        if (seen >= rank) {
            return uint64_t{1} << i;
        }
    }
    return uint64_t{1} << (kBuckets - 1);
}

void HookTiming::record(uint64_t ns) {
    calls.fetch_add(1, std::memory_order_relaxed);
    totalNs.fetch_add(ns, std::memory_order_relaxed);
    raiseTo(maxNs, ns);
}

// The clock is read into a variable of this frame, not through std::chrono's now(): the
// destructor also runs while a cancelled host thread unwinds out of a plug-in's getData, and then
// the stack below still carries AddressSanitizer's marks of the plug-in's dead frames, which an
// uninstrumented library frame would write into (a false stack-buffer-overflow report). An
// instrumented frame marks its own variables afresh.
uint64_t ScopedTiming::monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

ScopedTiming::~ScopedTiming() {
    if (mTiming == nullptr) {
        return;
    }
    const uint64_t now = monotonicNs();
    const uint64_t ns = now > mStartNs ? now - mStartNs : 0;
    mTiming->record(ns);
    if (mHistogram != nullptr) {
        mHistogram->record(ns);
    }
}

FeatureStats::FeatureStats(std::string featureName) : name(std::move(featureName)) {}

void FeatureStats::recordException(Hook hook, const char* message) {
    exceptions[static_cast<size_t>(hook)].count.fetch_add(1, std::memory_order_relaxed);
    TraceDetail::instantf("%s: %s threw: %s", name.c_str(), HookWatchdog::hookName(hook),
                          message != nullptr ? message : "");
    lm::LockGuard lock(textMutex);
    setText(exceptions[static_cast<size_t>(hook)].last, message != nullptr ? message : "");
}

void FeatureStats::recordDeliveryStopped(const char* reason) {
    {
        lm::LockGuard lock(textMutex);
        setText(deliveryStopReason, reason != nullptr ? reason : "");
    }
    deliveryStopped.store(true, std::memory_order_relaxed);
}

// Called from exception handlers: a copy that runs out of memory loses the text, nothing else.
void FeatureStats::setText(std::string& field, const char* text) {
    try {
        field = text;
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        field.clear();
    }
}

void FeatureStats::recordMeters(uint32_t configured, uint32_t created,
                                std::vector<std::string> missing,
                                std::vector<std::string> threads) {
    hasMetaMeter.store(true, std::memory_order_relaxed);
    metersConfigured.store(configured, std::memory_order_relaxed);
    metersCreated.store(created, std::memory_order_relaxed);
    lm::LockGuard lock(textMutex);
    missingMeters = std::move(missing);
    meterThreads = std::move(threads);
}

}  // namespace lm
