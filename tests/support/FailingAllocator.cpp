/*
 * The replaced new forms go through allocate, which counts down a per-thread number and refuses
 * one request when it reaches zero, and the replaced delete forms all end in free.
 */
#include "FailingAllocator.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int tAllocationsBeforeFailure = -1;

void* allocate(std::size_t size) noexcept {
    // With 2 armed, two calls succeed and leave 1 and 0; the third sees 0, fails and leaves -1,
    // which disarms the counter. The first test keeps a disarmed counter from being decremented
    // further.
    if (tAllocationsBeforeFailure >= 0 && tAllocationsBeforeFailure-- == 0) {
        return nullptr;
    }
    // malloc(0) may return null, which callers would take for a failed allocation.
    return std::malloc(size != 0 ? size : 1);
}

void* allocateOrThrow(std::size_t size) {
    void* memory = allocate(size);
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
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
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
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
