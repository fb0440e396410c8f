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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ModuleHost.h"
#include "NorvMsg.h"
#include "StartUpWatch.h"
#include "ThreadBlocker.h"
#include "probe/TestProbe.h"
#ifdef LM_FAULT_ALLOCATION_HOST
#include "NothrowFailure.h"
#endif

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODULE STEP...\n", argv[0]);
        return 2;
    }
    lm::test::watchStartUp();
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
            std::printf("%s\n", lm::test::waitUntilReady(module) ? "ready" : "not ready");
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
