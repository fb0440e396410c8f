// A host that brings the module to one point of its life, waits DELAY_US more, and returns from
// main there, so that the module's shutdown runs at that point:
//
//   lm_shutdown_host MODULE POINT DELAY_US
//
//   boot       start-up waits for the boot property (it is never set)
//   datadir    start-up waits for the data directory (the root has none)
//   create     the features are being created (each constructor takes a while)
//   dispatch   the queues are full: hints were submitted at full speed to slow features
//   idle       a feature's idle task runs (display off with hint type 99)
//   idlewait   idle detection waits for the battery to charge (display off, battery low)
//   meters     collection cycles run: launches and first draws stream in while meters collect
//
// Prints "reached POINT" once the point is reached, or "missed POINT: WHAT" naming what did not
// happen within 20 s, and, at exit, the lines of ExitCheck.
#include <cutils/properties.h>
#include <dlfcn.h>
#include <lm/HintIds.h>
#include <lm_host_platform.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ExitCheck.h"
#include "LmTestEnv.h"
#include "ModuleHost.h"
#include "NorvMsg.h"
#include "TestMeters.h"
#include "probe/TestProbe.h"

namespace {

constexpr uint32_t kLaunch = lm::VENDOR_HINT_ACTIVITY_START;
constexpr uint32_t kFirstDraw = lm::VENDOR_HINT_FIRST_DRAW;
constexpr uint32_t kDisplayOff = lm::VENDOR_HINT_DISPLAY_OFF;
constexpr auto kReachDeadline = std::chrono::seconds(20);

lm::test::ModuleEntryPoints gModule;
std::atomic<bool> gWaitingForDataDir{false};

int submit(uint32_t id, int32_t type = -1, const std::string& app = "com.stress.app") {
    return lm::test::submitHint(gModule, id, type, app);
}

bool waitReady() {
    return lm::test::waitUntil([] { return submit(lm::VENDOR_HINT_PKG_UNINSTALL) == 0; },
                               kReachDeadline);
}

size_t threadsNamed(const std::string& name) {
    size_t n = 0;
    for (const std::string& thread : lm::test::threadNames()) {
        n += thread == name ? 1 : 0;
    }
    return n;
}

// Submits launches and first draws from two threads until `stop`.
class HintStream {
  public:
    explicit HintStream(long limit) {
        for (int i = 0; i < 2; ++i) {
            mThreads.emplace_back([this, limit] {
                for (long n = 0; !mStop.load() && (limit == 0 || n < limit); ++n) {
                    submit(n % 2 == 0 ? kLaunch : kFirstDraw, -1,
                           "com.stress.app" + std::to_string(n / 2 % 4));
                }
            });
        }
    }
    ~HintStream() { stop(); }
    void stop() {
        mStop.store(true);
        for (std::thread& thread : mThreads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

  private:
    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;
};

lm::test::TestMeterControl* meterControl() {
    void* meters = dlopen("libmeters.so", RTLD_NOW | RTLD_NOLOAD);
    if (meters == nullptr) {
        return nullptr;
    }
    auto control =
        reinterpret_cast<lm::test::TestMeterControl* (*)()>(dlsym(meters, "lmTestMeterControl"));
    dlclose(meters);
    return control != nullptr ? control() : nullptr;
}

// Empty when `seen`, else `what`: what did not happen.
std::string missedUnless(bool seen, const char* what) {
    return seen ? "" : what;
}

// Brings the module to `point`; what did not happen within the deadline when it did not get there,
// else empty.
std::string reach(const std::string& point, const size_t baseline) {
    if (point != "boot") {
        property_set("vendor.post_boot.parsed", "1");
    }
    gModule.init();
    if (point == "boot") {
        return missedUnless(
            lm::test::waitUntil([&] { return lm::test::threadNames().size() > baseline; },
                                kReachDeadline),
            "no thread of the module started");
    }
    if (point == "datadir") {
        return missedUnless(
            lm::test::waitUntil([] { return gWaitingForDataDir.load(); }, kReachDeadline),
            "start-up logged no wait for the data directory");
    }
    if (point == "create") {
        return missedUnless(lm::probe::waitForCount("constructing ", 1, kReachDeadline),
                            "no feature's constructor began");
    }
    if (!waitReady()) {
        return "the module did not become ready";
    }
    if (point == "dispatch") {
        HintStream(5000).stop();
        return "";
    }
    if (point == "idle") {
        if (submit(kDisplayOff, 99) != 0) {
            return "display off was refused";
        }
        return missedUnless(lm::probe::waitForCount("idle-start ", 1, kReachDeadline),
                            "no idle task began after display off");
    }
    if (point == "idlewait") {
        if (submit(kDisplayOff, 0) != 0) {
            return "display off was refused";
        }
        // The idle thread is named lmIdle.
        return missedUnless(
            lm::test::waitUntil([] { return threadsNamed("lmIdle") >= 1; }, kReachDeadline),
            "no idle thread started after display off");
    }
    if (point == "meters") {
        lm::test::TestMeterControl* control = meterControl();
        if (control == nullptr) {
            return "libmeters.so has no test control";
        }
        // The stream stops when this returns; the cycles it started still run.
        HintStream stream(0);
        return missedUnless(
            lm::test::waitUntil([control] { return control->collects() >= 4; }, kReachDeadline),
            "fewer than 4 meter runs while launches and first draws streamed in");
    }
    return "no such point";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODULE POINT DELAY_US\n", argv[0]);
        return 2;
    }
    const std::string point = argv[2];
    lm::test::watchExit();  // first: it may add a sanitizer's thread to the baseline
    const size_t baseline = lm::test::threadNames().size();
    lm::platform::setLogSink([](const lm::platform::LogRecord& record) {
        if (record.text.find("Waiting for LM data dir") != std::string::npos) {
            gWaitingForDataDir.store(true);
        }
    });
    gModule = lm::test::loadModule(argv[1]);
    const std::string missed = reach(point, baseline);
    std::this_thread::sleep_for(std::chrono::microseconds(std::strtol(argv[3], nullptr, 10)));
    if (missed.empty()) {
        std::printf("reached %s\n", point.c_str());
    } else {
        std::printf("missed %s: %s\n", point.c_str(), missed.c_str());
    }
    std::fflush(stdout);
    lm::test::markExit();
    return 0;
}
