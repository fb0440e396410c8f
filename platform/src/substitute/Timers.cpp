// systemTime on Linux: clock_gettime of the clock the Android clock id names.
#include <utils/Timers.h>

#include <time.h>

namespace lm::platform {

namespace {

clockid_t clockFor(int clock) {
    switch (clock) {
        case SYSTEM_TIME_REALTIME:
            return CLOCK_REALTIME;
        case SYSTEM_TIME_PROCESS:
            return CLOCK_PROCESS_CPUTIME_ID;
        case SYSTEM_TIME_THREAD:
            return CLOCK_THREAD_CPUTIME_ID;
        case SYSTEM_TIME_BOOTTIME:
            return CLOCK_BOOTTIME;
        default:
            return CLOCK_MONOTONIC;  // SYSTEM_TIME_MONOTONIC and unknown ids
    }
}

}  // namespace

}  // namespace lm::platform

extern "C" nsecs_t systemTime(int clock) {
    timespec now{};
    if (clock_gettime(lm::platform::clockFor(clock), &now) != 0) {
        return 0;
    }
    return static_cast<nsecs_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
