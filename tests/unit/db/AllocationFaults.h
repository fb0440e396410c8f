// Replaces the global allocation functions of a test program, the non-throwing forms included, so
// that a test can make one chosen allocation of its own thread fail.
#pragma once

namespace lm::test {

// The `n`-th allocation from now on on this thread (0: the next one) fails: the throwing forms
// throw std::bad_alloc, the non-throwing forms return null. Later allocations succeed again.
void failAllocation(int n);

}  // namespace lm::test
