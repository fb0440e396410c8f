// The answer record of a feature's getData for feedback questions: the caller sets `value` to 0,
// the feature leaves its answer there.
#pragma once

#include <cstdint>

struct featureData {
    int32_t value = 0;
};
