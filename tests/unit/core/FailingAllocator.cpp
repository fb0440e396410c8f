/*
 * Replaces operator new and delete with malloc and free, plus a countdown per thread that makes
 * one chosen allocation throw.
 */
#include "FailingAllocator.h"

#include <cstdlib>
#include <new>

namespace {
thread_local int tAllocationsBeforeFailure = -1;

void* allocate(std::size_t size) {
    // With n = 2 two calls pass (2 to 1, 1 to 0), the third throws and leaves -1, which disarms
    // it.
    if (tAllocationsBeforeFailure >= 0 && tAllocationsBeforeFailure-- == 0) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would be taken for failure.
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}
}  // namespace

namespace lm::test {
void failAllocationAfter(int n) {
    tAllocationsBeforeFailure = n;
}
}  // namespace lm::test

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
