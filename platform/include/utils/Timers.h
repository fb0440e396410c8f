// Host build of the Android clock call.
#pragma once

#include <stdint.h>

typedef int64_t nsecs_t;

enum {
    SYSTEM_TIME_REALTIME = 0,
    SYSTEM_TIME_MONOTONIC = 1,
    SYSTEM_TIME_PROCESS = 2,
    SYSTEM_TIME_THREAD = 3,
    SYSTEM_TIME_BOOTTIME = 4,
};

#ifdef __cplusplus
extern "C" {
#endif

// Nanoseconds of the given clock; SYSTEM_TIME_MONOTONIC is CLOCK_MONOTONIC.
nsecs_t systemTime(int clock) __attribute__((visibility("default")));

#ifdef __cplusplus
}
#endif
