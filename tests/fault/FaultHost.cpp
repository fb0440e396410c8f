// A host that injects faults into a module run, step by step as its command line says, then
// returns from main so that the module's shutdown runs. The root, the log file and the probe file
// come from the environment (LM_ROOT, LM_LOG_FILE, LM_PROBE_FILE). Steps:
//   block-threads          every later thread creation of the process fails
//   fail-nothrow:N         the N-th non-throwing allocation from now on fails (allocation host)
//   init                   creates the module (perfmodule_init)
//   boot                   sets the boot property that start-up waits for
//   ready                  waits until the module answers hints or start-up has ended; prints
//                          "ready" or "not ready"
//   hint:ID[:TYPE[:TEXT]]  submits a hint
//   feedback:ID:TEXT       submits a feedback question; prints "answer ID N"
//   wait:N:MS:PREFIX       waits up to MS ms until N probe events begin with PREFIX; prints
//                          "seen N PREFIX" or "missed N PREFIX"
// It prints "nothrow N" at the end: the non-throwing allocations counted (allocation host).
#include <cutils/properties.h>
#include <lm_host_platform.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ModuleHost.h"
#include "NorvMsg.h"
#include "ThreadBlocker.h"
#include "probe/TestProbe.h"
#ifdef LM_FAULT_ALLOCATION_HOST
#include "NothrowFailure.h"
#endif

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

std::vector<std::string> split(const std::string& text, char separator, size_t parts) {
    std::vector<std::string> fields;
    size_t begin = 0;
    while (fields.size() + 1 < parts) {
        size_t end = text.find(separator, begin);
        if (end == std::string::npos) {
            break;
        }
        fields.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    fields.push_back(text.substr(begin));
    return fields;
}

uint32_t number(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

bool waitReady(const lm::test::ModuleEntryPoints& module) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!gStartUpEnded.load() && std::chrono::steady_clock::now() < end) {
        norv_msg_t probe = lm::test::hostMessage(kUnusedHint);
        if (module.submitRequest(&probe) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODULE STEP...\n", argv[0]);
        return 2;
    }
    watchForTheEndOfStartUp();
    lm::test::ModuleEntryPoints module = lm::test::loadModule(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "block-threads") {
            if (!lm::test::blockThreadCreation()) {
                std::fprintf(stderr, "cannot block thread creation\n");
                return 3;
            }
        } else if (step.rfind("fail-nothrow:", 0) == 0) {
#ifdef LM_FAULT_ALLOCATION_HOST
            lm::test::failNothrowAllocationAfter(std::strtol(step.c_str() + 13, nullptr, 10));
#else
            std::fprintf(stderr, "not the allocation host\n");
            return 2;
#endif
        } else if (step == "init") {
            module.init();
        } else if (step == "boot") {
            property_set("vendor.post_boot.parsed", "1");
        } else if (step == "ready") {
            std::printf("%s\n", waitReady(module) ? "ready" : "not ready");
        } else if (step.rfind("hint:", 0) == 0) {
            std::vector<std::string> f = split(step.substr(5), ':', 3);
            lm::test::Hint hint;
            hint.id = number(f[0]);
            hint.type =
                f.size() > 1 ? static_cast<int32_t>(std::strtol(f[1].c_str(), nullptr, 0)) : 0;
            if (f.size() > 2) {
                hint.text = f[2];
            }
            norv_msg_t msg = lm::test::hostMessage(hint);
            module.submitRequest(&msg);
        } else if (step.rfind("feedback:", 0) == 0) {
            std::vector<std::string> f = split(step.substr(9), ':', 2);
            lm::test::Hint question;
            question.id = number(f[0]);
            question.text = f.size() > 1 ? f[1] : "";
            norv_msg_t msg = lm::test::hostMessage(question);
            std::printf("answer %s %d\n", f[0].c_str(), module.submitRequest(&msg));
        } else if (step.rfind("wait:", 0) == 0) {
            std::vector<std::string> f = split(step.substr(5), ':', 3);
            const size_t n = std::strtoul(f[0].c_str(), nullptr, 10);
            const long ms = f.size() > 1 ? std::strtol(f[1].c_str(), nullptr, 10) : 0;
            const std::string prefix = f.size() > 2 ? f[2] : "";
            bool seen = lm::probe::waitForCount(prefix, n, std::chrono::milliseconds(ms));
            std::printf("%s %zu %s\n", seen ? "seen" : "missed", n, prefix.c_str());
        } else {
            std::fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
#ifdef LM_FAULT_ALLOCATION_HOST
    std::printf("nothrow %ld\n", lm::test::nothrowAllocations());
#endif
    return 0;
}
