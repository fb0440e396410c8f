/*
 * Keeps an event count and a ring of time samples per slot, in one process-wide array. Both record
 * calls end in store(), which publishes through the count that readers load before touching the
 * ring. An out-of-range slot such as -1 drops writes and reads as empty.
 */
#include "BenchProbe.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>

namespace lm::bench::probe {

namespace {

struct alignas(64) Slot {
    std::atomic<uint64_t> count{0};
    int64_t samples[kSamples] = {};
};

// Never destroyed: plug-in threads may record while the process exits.
Slot* slots() {
    static Slot* const instance = new Slot[kSlots];
    return instance;
}

Slot* slotAt(int slot) {
    return slot >= 0 && slot < kSlots ? &slots()[slot] : nullptr;
}

void store(int slot, int64_t sample) {
    Slot* s = slotAt(slot);
    if (s == nullptr) {
        return;
    }
    // The sample is written before the release store of the count, so a reader that acquires n + 1
    // also sees sample n. Load plus store, not fetch_add, needs one writer per slot.
    uint64_t n = s->count.load(std::memory_order_relaxed);
    s->samples[n % kSamples] = sample;
    s->count.store(n + 1, std::memory_order_release);
}

}  // namespace

int64_t now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void recordSince(int slot, int64_t sinceNs) {
    store(slot, now() - sinceNs);
}

void recordNow(int slot) {
    store(slot, now());
}

uint64_t count(int slot) {
    Slot* s = slotAt(slot);
    return s != nullptr ? s->count.load(std::memory_order_acquire) : 0;
}

std::vector<int64_t> samples(int slot, uint64_t from, uint64_t to) {
    std::vector<int64_t> out;
    Slot* s = slotAt(slot);
    if (s == nullptr) {
        return out;
    }
    to = std::min(to, s->count.load(std::memory_order_acquire));
    // With 20000 events, a from of 0 becomes 3616; testing to first keeps the unsigned subtraction
    // from wrapping.
    if (to > kSamples && from < to - kSamples) {
        from = to - kSamples;
    }
    for (uint64_t i = from; i < to; ++i) {
        out.push_back(s->samples[i % kSamples]);
    }
    return out;
}

bool waitCount(int slot, uint64_t n, std::chrono::nanoseconds deadline) {
    const int64_t end = now() + deadline.count();
    for (unsigned spins = 0; count(slot) < n; ++spins) {
        // The clock is read only after 64 quick checks.
        if (spins >= 64) {
            if (now() > end) {
                return false;
            }
            sched_yield();
        }
    }
    return true;
}

}  // namespace lm::bench::probe
