// What the benchmark plug-ins observed, for the benchmark program that loaded them: per slot (a
// feature's "Slot" configuration) a count of events and a ring of their time samples. One
// instance per process, shared by the program and every benchmark plug-in.
//
// The hot path is lock-free and allocation-free: one clock read, one store and one release
// increment. Each slot has one writer at a time (a feature's delivery thread, or the meter thread
// that completes a cycle while the program waits for it); readers are any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#define LM_BENCH_PROBE_EXPORT __attribute__((visibility("default")))

namespace lm::bench::probe {

constexpr int kSlots = 32;
constexpr size_t kSamples = 1 << 14;  // per slot; older samples are overwritten

// Nanoseconds of the monotonic clock, the clock of AsyncTriggerPayload::timestamp.
LM_BENCH_PROBE_EXPORT int64_t now();

// One event in `slot` whose sample is now() - `sinceNs` (a latency).
LM_BENCH_PROBE_EXPORT void recordSince(int slot, int64_t sinceNs);
// One event in `slot` whose sample is now() (a point in time).
LM_BENCH_PROBE_EXPORT void recordNow(int slot);

// Events recorded in `slot` since the program started.
LM_BENCH_PROBE_EXPORT uint64_t count(int slot);
// The samples of events [from, to) of `slot`, oldest first; only the last kSamples are kept.
LM_BENCH_PROBE_EXPORT std::vector<int64_t> samples(int slot, uint64_t from, uint64_t to);
// Waits, yielding the processor, until `slot` counts at least `n` events; false after `deadline`.
LM_BENCH_PROBE_EXPORT bool waitCount(int slot, uint64_t n,
                                     std::chrono::nanoseconds deadline = std::chrono::seconds(10));

}  // namespace lm::bench::probe
