#include "StartUpWatch.h"

#include <lm/HintIds.h>
#include <lm_host_platform.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ThreadWaits.h"

namespace lm::test {

namespace {

constexpr uint32_t kUnusedHint = lm::VENDOR_HINT_PKG_UNINSTALL;

// The messages with which start-up ends without the module becoming ready.
const char* const kEndsStartUp[] = {
    "Unable to load library libmeters.so",
    "Timeout waiting for LM data dir",
    "Fatal: can't open feature xml dir",
    "No features enabled, exiting..",
    "Exception caught",
    "Failed to setname ThreadName",
};

std::atomic<bool> gStartUpEnded{false};
std::mutex gLinesMutex;
std::vector<std::string> gLines;  // guarded by gLinesMutex
std::map<pid_t, std::string> gProgramThreads;

// True once the module's core thread has ended, or when there is none (it was not made, or it
// ended before it was first seen): the first thread beside the program's own. Call after init.
bool coreThreadEnded(pid_t& coreThread) {
    const std::map<pid_t, std::string> threads = threadsOfThisProcess();
    if (coreThread == 0) {
        for (const auto& [tid, name] : threads) {
            if (gProgramThreads.count(tid) == 0) {
                coreThread = tid;  // of those seen at once, the lowest id came first
                break;
            }
        }
        if (coreThread == 0) {
            return true;
        }
    }
    return threads.count(coreThread) == 0;
}

void reportLines(const char* why) {
    std::lock_guard<std::mutex> lock(gLinesMutex);
    std::fprintf(stderr, "start-up %s; the %zu lines logged so far:\n", why, gLines.size());
    for (const std::string& line : gLines) {
        std::fprintf(stderr, "  %s\n", line.c_str());
    }
}

}  // namespace

void watchStartUp() {
    // A sanitizer runtime may start a thread of its own with the first thread of the program.
    std::thread([] {}).join();
    gProgramThreads = threadsOfThisProcess();
    platform::setLogSink([](const platform::LogRecord& record) {
        {
            std::lock_guard<std::mutex> lock(gLinesMutex);
            gLines.push_back(record.text);
        }
        if (record.text.rfind("Core: LearningModule() ", 0) == 0 &&
            record.text.find("Thread Constructor Exception") != std::string::npos) {
            gStartUpEnded.store(true);  // no core thread
        }
        if (record.text.rfind("Core: lmMain() ", 0) != 0) {
            return;
        }
        for (const char* message : kEndsStartUp) {
            if (record.text.find(message) != std::string::npos) {
                gStartUpEnded.store(true);
            }
        }
    });
}

bool waitUntilReady(const ModuleEntryPoints& module) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t coreThread = 0;
    for (;;) {
        norv_msg_t probe = hostMessage(kUnusedHint);
        if (module.submitRequest(&probe) == 0) {
            return true;
        }
        if (gStartUpEnded.load()) {
            return false;
        }
        if (coreThreadEnded(coreThread)) {
            // Its last message reached the watch before it ended.
            if (!gStartUpEnded.load()) {
                reportLines("ended without a message the watch knows");
            }
            return false;
        }
        if (std::chrono::steady_clock::now() >= end) {
            reportLines("still runs after 60 s");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace lm::test
