// Replaces the non-throwing allocation functions of the program that links it, so that one chosen
// call fails with null, whichever thread makes it; the throwing forms are left alone. The
// allocations themselves go through the throwing operator new, so they pair with the usual
// operator delete (also under the sanitizers' allocators).
#pragma once

namespace lm::test {

// The `n`-th non-throwing allocation from now on, counted over all threads (0: the next one),
// returns null; later ones succeed. -1 disarms.
void failNothrowAllocationAfter(long n);
// Non-throwing allocations made since the last call of failNothrowAllocationAfter.
long nothrowAllocations();

}  // namespace lm::test
