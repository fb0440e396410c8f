// What this process uses, read from getrusage and /proc/self: CPU time and context switches of
// the process and of the calling thread, the same per thread by name, and resident memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace lm::bench {

struct Usage {
    int64_t cpuNs = 0;     // user + system
    int64_t switches = 0;  // voluntary + involuntary context switches
};

// The whole process (every thread, as getrusage RUSAGE_SELF counts them).
Usage processUsage();
// The calling thread (RUSAGE_THREAD).
Usage threadUsage();

// Each live thread's usage by "name/tid": context switches from /proc/self/task/*/status, time on
// the processor from .../schedstat.
std::map<std::string, Usage> threadUsages();

// VmRSS of /proc/self/status, in KiB; -1 when it cannot be read.
int64_t residentKiB();

// The number of threads of this process.
int threadCount();

// Waits until the thread count has not changed for `quietMs`; false after `timeoutMs`.
bool waitForSteadyThreads(int quietMs, int timeoutMs);

}  // namespace lm::bench
