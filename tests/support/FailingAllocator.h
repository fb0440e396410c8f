// Replaces the global allocation functions of a test program, the non-throwing ones included, so
// that a test can make an allocation of its own thread fail.
#pragma once

namespace lm::test {

// The `n`-th allocation from now on on this thread (0: the next one) fails: std::bad_alloc from
// the throwing forms, null from the non-throwing ones. Later allocations succeed; -1 disarms.
void failAllocationAfter(int n);

}  // namespace lm::test
