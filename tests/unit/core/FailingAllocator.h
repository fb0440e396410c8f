// Replaces the global allocation functions of a test program so that a test can make the next
// allocations of its own thread fail with std::bad_alloc.
#pragma once

namespace lm::test {

// The `n`-th allocation from now on this thread (0: the next one) fails, throwing std::bad_alloc
// or, for the non-throwing forms, returning null; later ones succeed again.
void failAllocationAfter(int n);

}  // namespace lm::test
