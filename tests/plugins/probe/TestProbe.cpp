/*
 * Keeps one process-wide list of event lines and one set of open gates, both guarded by the same
 * mutex. record() and openGate() change them and wake every waiter on the shared condition
 * variable; waitFor() and passGate() then check their own condition again and sleep on if it does
 * not hold.
 */
#include "TestProbe.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace lm::probe {

namespace {

// Never destroyed: plug-ins record from threads that the module stops during process exit.
struct Probe {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::set<std::string> openGates;
    FILE* file = nullptr;
};

Probe& probe() {
    // Built once, by the first call from any thread, so LM_PROBE_FILE has to be set before then.
    // If it is unset or the open fails, events stay in memory only.
    static Probe* const instance = [] {
        auto* created = new Probe;
        if (const char* path = std::getenv("LM_PROBE_FILE")) {
            created->file = std::fopen(path, "a");
        }
        return created;
    }();
    return *instance;
}

size_t countStartingWith(const std::vector<std::string>& events, const std::string& prefix) {
    size_t n = 0;
    for (const auto& event : events) {
        // An event shorter than the prefix does not match.
        n += event.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return n;
}

}  // namespace

void record(const std::string& event) {
    Probe& p = probe();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.events.push_back(event);
        if (p.file != nullptr) {
            std::fprintf(p.file, "%s\n", event.c_str());
            // Flushed per line so that events reach the file even if the process is killed.
            std::fflush(p.file);
        }
    }
    p.changed.notify_all();
}

std::vector<std::string> events() {
    Probe& p = probe();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.events;
}

std::vector<std::string> eventsStartingWith(const std::string& prefix) {
    std::vector<std::string> matching;
    for (const auto& event : events()) {
        if (event.compare(0, prefix.size(), prefix) == 0) {
            matching.push_back(event);
        }
    }
    return matching;
}

bool waitFor(const std::function<bool(const std::vector<std::string>&)>& condition,
             std::chrono::milliseconds deadline) {
    Probe& p = probe();
    std::unique_lock<std::mutex> lock(p.mutex);
    // The condition runs with the mutex locked, so it must not call record() or events(), which
    // lock it too.
    return p.changed.wait_for(lock, deadline, [&] { return condition(p.events); });
}

bool waitForCount(const std::string& prefix, size_t n, std::chrono::milliseconds deadline) {
    return waitFor(
        [&](const std::vector<std::string>& events) {
            return countStartingWith(events, prefix) >= n;
        },
        deadline);
}

void passGate(const std::string& gate) {
    Probe& p = probe();
    std::unique_lock<std::mutex> lock(p.mutex);
    // There is no deadline, and an opened gate stays open for later callers.
    p.changed.wait(lock, [&] { return p.openGates.count(gate) != 0; });
}

void openGate(const std::string& gate) {
    Probe& p = probe();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.openGates.insert(gate);
    }
    p.changed.notify_all();
}

}  // namespace lm::probe
