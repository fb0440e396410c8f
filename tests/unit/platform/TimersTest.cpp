/*
 * Checks that systemTime reads the clock its argument names, falls back to the monotonic clock for
 * unknown numbers, and does not run backwards over many monotonic reads.
 */
#include <gtest/gtest.h>
#include <utils/Timers.h>

#include <time.h>

namespace lm::test {
namespace {

int64_t nowNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    // The cast comes before the multiplication so that the product is computed in 64 bits.
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

TEST(PlatformTimeTest, SystemTimeReadsTheNamedClock) {
    struct Case {
        int clock;
        clockid_t expected;
    };
    const Case cases[] = {
        {SYSTEM_TIME_REALTIME, CLOCK_REALTIME},
        {SYSTEM_TIME_MONOTONIC, CLOCK_MONOTONIC},
        {SYSTEM_TIME_PROCESS, CLOCK_PROCESS_CPUTIME_ID},
        {SYSTEM_TIME_THREAD, CLOCK_THREAD_CPUTIME_ID},
        {SYSTEM_TIME_BOOTTIME, CLOCK_BOOTTIME},
        {99, CLOCK_MONOTONIC},
        {-1, CLOCK_MONOTONIC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        // Reading the expected clock on both sides brackets the result; a different clock would
        // normally fall outside.
        int64_t before = nowNs(c.expected);
        nsecs_t time = systemTime(c.clock);
        int64_t after = nowNs(c.expected);
        EXPECT_LE(before, time);
        EXPECT_LE(time, after);
    }
}

TEST(PlatformTimeTest, MonotonicNeverDecreases) {
    nsecs_t previous = systemTime(SYSTEM_TIME_MONOTONIC);
    for (int i = 0; i < 100000; ++i) {
        nsecs_t now = systemTime(SYSTEM_TIME_MONOTONIC);
        ASSERT_LE(previous, now);
        previous = now;
    }
}

}  // namespace
}  // namespace lm::test
