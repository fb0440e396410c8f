#include "StartUpWatch.h"

#include <lm_host_platform.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace lm::test {

namespace {

constexpr uint32_t kUnusedHint = 0x10A4;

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

}  // namespace

void watchStartUp() {
    platform::setLogSink([](const platform::LogRecord& record) {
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
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!gStartUpEnded.load() && std::chrono::steady_clock::now() < end) {
        norv_msg_t probe = hostMessage(kUnusedHint);
        if (module.submitRequest(&probe) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace lm::test
