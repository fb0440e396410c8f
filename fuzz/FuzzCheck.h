// What the fuzz targets share: a check that aborts with a message, so that a wrong result is a
// finding like a crash, and the quiet log every target runs with.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace lm::fuzz {

// Aborts with `what` when `condition` is false; libFuzzer then saves the input as a crash.
inline void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// Log messages are still formatted (their arguments come from the input) but not written out.
void quietLog();

}  // namespace lm::fuzz
