/*
 * Judges a process exit against a thread count taken at start-up: watchExit() stores that baseline
 * and registers checkAtExit(), which measures the time since markExit() and reports the surplus
 * threads.
 */
#include "ExitCheck.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "LmTestEnv.h"
#include "ModuleHost.h"

namespace lm::test {

namespace {

using Clock = std::chrono::steady_clock;

size_t gBaseline = 0;
void (*gBeforeCheck)() = nullptr;
std::atomic<Clock::rep> gExitMark{0};

void checkAtExit() {
    // Taken before the hook and the wait, so that neither adds to exit-ms.
    const auto checked = Clock::now();
    if (gBeforeCheck != nullptr) {
        gBeforeCheck();
    }
    const auto marked = Clock::time_point(Clock::duration(gExitMark.load()));
    waitUntil([] { return threadNames().size() <= gBaseline; }, std::chrono::seconds(5));
    // One snapshot gives both count and names: with a baseline of 1 and 3 threads running, it
    // prints 2 and lists all 3.
    const std::vector<std::string> names = threadNames();
    std::string left;
    if (names.size() > gBaseline) {
        for (const std::string& name : names) {
            left += " " + name;
        }
    }
    const long exitMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(checked - marked).count());
    std::printf("exit-ms %ld\nthreads-left %zu%s\n", exitMs,
                names.size() > gBaseline ? names.size() - gBaseline : 0, left.c_str());
    std::fflush(stdout);
}

}  // namespace

void watchExit(void (*beforeCheck)()) {
    gBeforeCheck = beforeCheck;
    watchExit();
}

void watchExit() {
    // A sanitizer runtime may start a thread of its own with the first thread of the program.
    std::thread([] {}).join();
    gBaseline = threadNames().size();
    // Exit handlers run in reverse order of registration, so those registered later run before
    // this check.
    std::atexit(checkAtExit);
}

void markExit() {
    gExitMark.store(Clock::now().time_since_epoch().count());
}

}  // namespace lm::test
