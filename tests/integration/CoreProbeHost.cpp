// A minimal host for start-up and shutdown tests: loads the module (argv[1]) with the boot property
// set, waits until it is ready or its start-up has ended, submits the hints named on the command
// line (ids, one each), prints "ready" or "not ready", and returns from main so that the module's
// shutdown runs. The root, the log file and the probe file come from the environment.
#include <cutils/properties.h>
#include <lm_host_platform.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ModuleHost.h"
#include "NorvMsg.h"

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

void watchForTheEndOfStartUp() {
    lm::platform::setLogSink([](const lm::platform::LogRecord& record) {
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODULE [HINT_ID...]\n", argv[0]);
        return 2;
    }
    property_set("vendor.post_boot.parsed", "1");
    watchForTheEndOfStartUp();
    lm::test::ModuleEntryPoints module = lm::test::loadModule(argv[1]);
    module.init();

    // Ready: a hint is accepted. Ended early: start-up said so in the log.
    bool ready = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!gStartUpEnded.load() && std::chrono::steady_clock::now() < end) {
        norv_msg_t probe = lm::test::hostMessage(kUnusedHint);
        if (module.submitRequest(&probe) == 0) {
            ready = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int i = 2; i < argc; ++i) {
        norv_msg_t hint =
            lm::test::hostMessage(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0)));
        module.submitRequest(&hint);
    }
    std::printf("%s\n", ready ? "ready" : "not ready");
    return 0;
}
