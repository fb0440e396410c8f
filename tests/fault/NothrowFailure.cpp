/*
 * Counts nothrow allocations, scalar and array alike, in one atomic counter shared by all threads
 * and returns null for the call whose index was armed.
 */
#include "NothrowFailure.h"

#include <atomic>
#include <cstddef>
#include <new>

namespace {

std::atomic<long> gFailAt{-1};
std::atomic<long> gCalls{0};

bool failThisOne() {
    const long call = gCalls.fetch_add(1, std::memory_order_relaxed);
    // fetch_add returns the count before this call: armed with 2, calls see 0, 1, 2 and the third
    // fails, while -1 matches none.
    return call == gFailAt.load(std::memory_order_relaxed);
}

}  // namespace

namespace lm::test {
void failNothrowAllocationAfter(long n) {
    gCalls.store(0);
    gFailAt.store(n);
}
long nothrowAllocations() {
    return gCalls.load();
}
}  // namespace lm::test

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (failThisOne()) {
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failThisOne()) {
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
