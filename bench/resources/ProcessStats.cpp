/*
 * Reads its figures afresh from the kernel on each call and keeps nothing between calls, so a cost
 * is the difference of two readings. Process and calling-thread usage come from getrusage; the
 * rest is parsed from text under /proc/self. One line parser serves resident memory and per-thread
 * switches, and one walk over the task directory serves the per-thread map and the count that the
 * steady wait polls.
 */
#include "ProcessStats.h"

#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace lm::bench {
namespace {

Usage usage(int who) {
    rusage r{};
    getrusage(who, &r);
    Usage u;
    // User and system parts are summed before scaling: 1 s 200,000 us plus 0 s 300,000 us gives
    // 1,000,000,000 + 500,000 * 1000 = 1,500,000,000 ns.
    u.cpuNs = (static_cast<int64_t>(r.ru_utime.tv_sec) + r.ru_stime.tv_sec) * 1000000000 +
              (static_cast<int64_t>(r.ru_utime.tv_usec) + r.ru_stime.tv_usec) * 1000;
    u.switches = r.ru_nvcsw + r.ru_nivcsw;
    return u;
}

// The value of the "key:" line of a /proc status file; -1 when it is missing.
int64_t statusField(const std::string& path, const std::string& key, std::string* name) {
    std::ifstream status(path);
    std::string line;
    int64_t value = -1;
    while (std::getline(status, line)) {
        if (name != nullptr && line.rfind("Name:", 0) == 0) {
            std::istringstream(line.substr(5)) >> *name;
        }
        // The match is anchored at the line's start, so "voluntary_ctxt_switches:" does not also
        // match the "nonvoluntary_ctxt_switches:" line.
        if (line.rfind(key, 0) == 0) {
            std::istringstream(line.substr(key.size())) >> value;
        }
    }
    return value;
}

template <typename Visit>
void forEachThread(Visit&& visit) {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return;
    }
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            visit(std::string(entry->d_name));
        }
    }
    closedir(dir);
}

}  // namespace

Usage processUsage() {
    return usage(RUSAGE_SELF);
}

Usage threadUsage() {
    return usage(RUSAGE_THREAD);
}

std::map<std::string, Usage> threadUsages() {
    std::map<std::string, Usage> usages;
    forEachThread([&](const std::string& tid) {
        const std::string path = "/proc/self/task/" + tid + "/status";
        std::string name;
        const int64_t voluntary = statusField(path, "voluntary_ctxt_switches:", &name);
        const int64_t involuntary = statusField(path, "nonvoluntary_ctxt_switches:", nullptr);
        Usage usage;
        std::ifstream("/proc/self/task/" + tid + "/schedstat") >> usage.cpuNs;
        // A thread can end between the listing and these reads; its fields then stay -1 and it is
        // left out.
        if (voluntary >= 0 && involuntary >= 0) {
            usage.switches = voluntary + involuntary;
            // The tid keeps threads with the same name apart.
            usages[name + "/" + tid] = usage;
        }
    });
    return usages;
}

int64_t residentKiB() {
    return statusField("/proc/self/status", "VmRSS:", nullptr);
}

int threadCount() {
    int count = 0;
    forEachThread([&](const std::string&) { ++count; });
    return count;
}

bool waitForSteadyThreads(int quietMs, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int last = threadCount();
    auto since = Clock::now();
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int now = threadCount();
        if (now != last) {
            last = now;
            // A change restarts the quiet period: with quietMs 300, one seen at 250 ms delays
            // success to about 550 ms.
            since = Clock::now();
        } else if (Clock::now() - since >= std::chrono::milliseconds(quietMs)) {
            return true;
        }
    }
    return false;
}

}  // namespace lm::bench
