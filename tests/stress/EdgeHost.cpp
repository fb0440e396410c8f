// A host that brings the module into one situation at its edges and returns from main there, so
// that the module's shutdown meets it:
//
//   lm_edge_host MODULE SCENARIO
//
//   load        four threads submit hints and two ask feedback questions, and go on through exit
//   getdata     a host thread is inside a feature's getData (0x1601) when main returns
//   cancel      a host thread inside getData is cancelled (pthread_cancel) before main returns
//   created     start-up has ended (the core thread is gone) before main returns
//   launch      one launch (0x1001) was submitted and a meta meter's handleMeterData has begun
//   hint        one launch was submitted and a feature's hook has begun ("hang-start ")
//   idle        display off (type 99), a feature's idle task has begun, then display on
//   burst       launches at full speed for 2.5 s (the features' queues overflow)
//
// In every scenario two threads ask for the module's dump in a loop, from before the module is
// created until the module has shut down.
//
// Prints "reached SCENARIO" (or "missed SCENARIO"), and at exit, once the host's own threads were
// stopped, "accepted N", "refused N", "wrong N" (answers that were neither the feature's nor a
// refusal), "dumps N" (dumps written) and the lines of ExitCheck; the module's JSON dump after its
// shutdown goes to $LM_ROOT/dump.json.
#include <cutils/properties.h>
#include <fcntl.h>
#include <lm/HintIds.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ExitCheck.h"
#include "LmTestEnv.h"
#include "ModuleHost.h"
#include "NorvMsg.h"
#include "probe/TestProbe.h"

namespace {

constexpr uint32_t kLaunch = lm::VENDOR_HINT_ACTIVITY_START;
constexpr uint32_t kFirstDraw = lm::VENDOR_HINT_FIRST_DRAW;
constexpr uint32_t kDisplayOff = lm::VENDOR_HINT_DISPLAY_OFF;
constexpr uint32_t kDisplayOn = lm::VENDOR_HINT_DISPLAY_ON;
constexpr uint32_t kAppClass = lm::kFeedbackAppClass;
constexpr int kAppClassifierAnswer = 11;  // the configurations' Answer
constexpr auto kReachDeadline = std::chrono::seconds(20);

lm::test::ModuleEntryPoints gModule;
std::atomic<bool> gStop{false};
std::atomic<long> gAccepted{0};
std::atomic<long> gRefused{0};
std::atomic<long> gWrong{0};
std::atomic<long> gAnswered{0};
std::vector<std::thread> gLoad;
std::atomic<long> gDumps{0};

// Asks for the dump, text and JSON in turns, until the host stops.
void dumpInALoop() {
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const char* const argv[] = {"--json"};
    for (long n = 0; !gStop.load(); ++n) {
        if (gModule.dump(devNull, static_cast<int>(n % 2), argv) == 0) {
            ++gDumps;
        }
    }
    close(devNull);
}

void writeFinalDump() {
    const char* root = std::getenv("LM_ROOT");
    if (root == nullptr) {
        return;
    }
    const std::string json = lm::test::moduleDump(gModule, true);
    if (std::FILE* file = std::fopen((std::string(root) + "/dump.json").c_str(), "w")) {
        std::fwrite(json.data(), 1, json.size(), file);
        std::fclose(file);
    }
}

int submit(uint32_t id, int32_t type = -1, const std::string& app = "com.edge.app") {
    return lm::test::submitHint(gModule, id, type, app);
}

bool waitReady() {
    return lm::test::waitUntil([] { return submit(lm::VENDOR_HINT_PKG_UNINSTALL) == 0; },
                               kReachDeadline);
}

void submitHints() {
    for (long n = 0; !gStop.load(); ++n) {
        const int result = submit(n % 2 == 0 ? kLaunch : kFirstDraw);
        ++(result == 0 ? gAccepted : gRefused);
    }
}

void askFeedback() {
    while (!gStop.load()) {
        norv_msg_t msg = lm::test::hostMessage(kAppClass);
        const int answer = gModule.submitRequest(&msg);
        if (answer == -1) {
            ++gRefused;
        } else if (answer != kAppClassifierAnswer) {
            ++gWrong;
        } else {
            ++gAnswered;
        }
    }
}

// Runs before ExitCheck counts the threads left: the module has shut down by now.
void stopLoad() {
    gStop.store(true);
    for (std::thread& thread : gLoad) {
        thread.join();
    }
    writeFinalDump();
    std::printf("accepted %ld\nrefused %ld\nwrong %ld\ndumps %ld\n", gAccepted.load(),
                gRefused.load(), gWrong.load(), gDumps.load());
    std::fflush(stdout);
}

bool coreThreadGone() {
    for (const std::string& name : lm::test::threadNames()) {
        if (name == "lmCoreThread") {
            return false;
        }
    }
    return true;
}

bool reach(const std::string& scenario) {
    gModule.init();
    if (scenario == "created") {
        // The core thread takes its name when start-up begins and ends with start-up here.
        return lm::probe::waitForCount("create ", 1, kReachDeadline) &&
               lm::test::waitUntil(coreThreadGone, kReachDeadline);
    }
    if (scenario == "hint" &&
        lm::probe::waitForCount("hang-start constructor", 1, std::chrono::milliseconds(200))) {
        return true;  // the constructor is the hook that hangs: start-up never gets further
    }
    if (!waitReady()) {
        return false;
    }
    if (scenario == "load") {
        for (int i = 0; i < 4; ++i) {
            gLoad.emplace_back(submitHints);
        }
        for (int i = 0; i < 2; ++i) {
            gLoad.emplace_back(askFeedback);
        }
        return lm::test::waitUntil([] { return gAccepted.load() > 1000 && gAnswered.load() > 0; },
                                   kReachDeadline);
    }
    if (scenario == "getdata" || scenario == "cancel") {
        std::thread caller([] {
            norv_msg_t msg = lm::test::hostMessage(kAppClass);
            gModule.submitRequest(&msg);
        });
        if (!lm::probe::waitForCount("getdata-start ", 1, kReachDeadline)) {
            caller.detach();
            return false;
        }
        if (scenario == "cancel") {
            pthread_cancel(caller.native_handle());
            caller.join();
            std::printf("cancelled\n");
        } else {
            caller.detach();  // a call that never returns keeps its thread
        }
        return true;
    }
    if (scenario == "launch") {
        // A meter thread that has not reached its first wait yet refuses its wake-up: launch
        // again until a cycle has reached the feature.
        const auto cycleReached = [](const std::vector<std::string>& events) {
            for (const std::string& event : events) {
                if (event.rfind("lookup-start ", 0) == 0 ||
                    event.rfind("hang-start handleMeterData", 0) == 0) {
                    return true;
                }
            }
            return false;
        };
        return lm::test::waitUntil(
            [&] {
                return submit(kLaunch) == 0 &&
                       lm::probe::waitFor(cycleReached, std::chrono::milliseconds(300));
            },
            kReachDeadline);
    }
    if (scenario == "hint") {
        submit(kLaunch);
        return lm::probe::waitForCount("hang-start ", 1, kReachDeadline);
    }
    if (scenario == "burst") {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
        while (std::chrono::steady_clock::now() < end) {
            submit(kLaunch);
        }
        return true;
    }
    if (scenario == "idle") {
        return submit(kDisplayOff, 99) == 0 &&
               lm::probe::waitForCount("hang-start idle", 1, kReachDeadline) &&
               submit(kDisplayOn) == 0;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MODULE SCENARIO\n", argv[0]);
        return 2;
    }
    const std::string scenario = argv[2];
    lm::test::watchExit(stopLoad);
    property_set("vendor.post_boot.parsed", "1");
    gModule = lm::test::loadModule(argv[1]);
    if (gModule.dump != nullptr) {
        for (int i = 0; i < 2; ++i) {
            gLoad.emplace_back(dumpInALoop);
        }
    }
    const bool reached = reach(scenario);
    std::printf("%s %s\n", reached ? "reached" : "missed", scenario.c_str());
    std::fflush(stdout);
    lm::test::markExit();
    return 0;
}
