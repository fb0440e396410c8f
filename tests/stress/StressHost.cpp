// A host that loads the module and drives it at full speed for a bounded time, then returns from
// main while its threads go on calling, so that the module's shutdown runs under load:
//
//   lm_stress_host MODULE MILLISECONDS HINT_THREADS FEEDBACK_THREADS
//
// Hint threads submit launches and first draws, one thread alternates display off (hint type 99
// or 0) and display on, feedback threads ask 0x1601 (AppClassifier), 0x1603 (KOVA) and 0x1604
// (PreferredApps, with a reply buffer). Every hint carries its thread's number in param1 (display:
// 0, hint threads from 1, the readiness probe kProbeSource) and a sequence number in param2.
// Prints "ready" or "not ready"; at exit, once the module has shut down and the host's threads
// were stopped, "submitted N", "accepted N", "refused N" (all hints, the accepted readiness probe
// included; the module refuses every call once shutdown has begun), "display N", "feedback N",
// "refused-feedback N", "wrong N" (answers that were neither the feature's nor a refusal),
// "asked-<feature> N", the module's own counts from its JSON dump after its shutdown
// ("dump-accepted N", "dump-dispatched N", "dump-triggers-lost N", "dump-lost-<feature> N",
// "dump-delivered-<feature> N"), and the lines of ExitCheck.
#include <cutils/properties.h>
#include <lm/HintIds.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "ExitCheck.h"
#include "ModuleHost.h"
#include "NorvMsg.h"

namespace {

constexpr uint32_t kLaunch = lm::VENDOR_HINT_ACTIVITY_START;
constexpr uint32_t kFirstDraw = lm::VENDOR_HINT_FIRST_DRAW;
constexpr uint32_t kDisplayOff = lm::VENDOR_HINT_DISPLAY_OFF;
constexpr uint32_t kDisplayOn = lm::VENDOR_HINT_DISPLAY_ON;
constexpr int32_t kForceIdle = 99;
constexpr int32_t kProbeSource = 63;

// The answers that the configurations give each feature.
constexpr int kAppClassifierAnswer = 11;
constexpr int kKovaAnswer = 22;
constexpr int kPreferredAppsAnswer = 33;

struct Counters {
    std::atomic<long> submitted{0};
    std::atomic<long> accepted{0};
    std::atomic<long> refused{0};
    std::atomic<long> display{0};
    std::atomic<long> feedback{0};
    std::atomic<long> refusedFeedback{0};
    std::atomic<long> wrong{0};
    std::atomic<long> askedAppClassifier{0};
    std::atomic<long> askedKova{0};
    std::atomic<long> askedPreferredApps{0};
};

lm::test::ModuleEntryPoints gModule;
Counters gCounters;
std::atomic<bool> gStop{false};
std::vector<std::thread> gThreads;

int submit(uint32_t id, int32_t type, int32_t source, int32_t seq, const std::string& app) {
    lm::test::Hint hint;
    hint.id = id;
    hint.type = type;
    hint.text = app;
    hint.params[0] = source;
    hint.params[1] = seq;
    norv_msg_t msg = lm::test::hostMessage(hint);
    return gModule.submitRequest(&msg);
}

void countHint(int result) {
    ++gCounters.submitted;
    ++(result == 0 ? gCounters.accepted : gCounters.refused);
}

void submitHints(int32_t source) {
    for (int32_t seq = 0; !gStop.load(); ++seq) {
        const uint32_t id = seq % 2 == 0 ? kLaunch : kFirstDraw;
        countHint(submit(id, -1, source, seq, "com.stress.app" + std::to_string(seq / 2 % 4)));
    }
}

void toggleDisplay() {
    for (int32_t seq = 0; !gStop.load(); seq += 2) {
        const int32_t offType = seq % 4 == 0 ? kForceIdle : 0;
        countHint(submit(kDisplayOff, offType, 0, seq, "display"));
        countHint(submit(kDisplayOn, 0, 0, seq + 1, "display"));
        gCounters.display += 2;
    }
}

// Answers of -1 (0x1601, 0x1603) and an untouched buffer (0x1604) are refusals: the module gives
// them before it is ready and once shutdown has begun. A feature's answer counts as asked.
void askFeedback() {
    for (long n = 0; !gStop.load(); ++n) {
        int answer = -1;
        int expected = 0;
        std::atomic<long>* asked = nullptr;
        switch (n % 3) {
            case 0: {
                norv_msg_t msg = lm::test::hostMessage(lm::kFeedbackAppClass);
                answer = gModule.submitRequest(&msg);
                expected = kAppClassifierAnswer;
                asked = &gCounters.askedAppClassifier;
                break;
            }
            case 1: {
                norv_msg_t msg = lm::test::hostMessage(lm::kFeedbackPairFirst);
                answer = gModule.submitRequest(&msg);
                expected = kKovaAnswer;
                asked = &gCounters.askedKova;
                break;
            }
            default: {
                char buffer[64] = {};
                char* out = buffer;
                gModule.syncRequestExt(lm::kFeedbackPreferredAppsFirst, &out);
                const std::string text = buffer;
                answer = text.empty() ? -1
                         : text == "answer=" + std::to_string(kPreferredAppsAnswer)
                             ? kPreferredAppsAnswer
                             : 0;
                expected = kPreferredAppsAnswer;
                asked = &gCounters.askedPreferredApps;
                break;
            }
        }
        ++gCounters.feedback;
        if (answer == -1) {
            ++gCounters.refusedFeedback;
        } else {
            ++*asked;
            gCounters.wrong += answer == expected ? 0 : 1;
        }
    }
}

// The module's own counts, read from its dump once it has shut down.
void printDumpCounts() {
    Json::Value dump;
    std::istringstream text(lm::test::moduleDump(gModule, true));
    if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &dump, nullptr)) {
        std::printf("dump-unreadable 1\n");
        return;
    }
    const Json::Value& module = dump["module"];
    std::printf("dump-accepted %s\ndump-dispatched %s\ndump-triggers-lost %s\n",
                module["hints"]["accepted"].asString().c_str(),
                module["triggerQueue"]["dispatched"].asString().c_str(),
                module["triggerQueue"]["lost"].asString().c_str());
    for (const std::string& name : dump["features"].getMemberNames()) {
        const Json::Value& delivery = dump["features"][name]["delivery"];
        std::printf("dump-lost-%s %s\ndump-delivered-%s %s\n", name.c_str(),
                    delivery["lost"].asString().c_str(), name.c_str(),
                    delivery["delivered"].asString().c_str());
    }
}

// At exit, after the module's shutdown: the threads have called through it until now.
void stopLoad() {
    gStop.store(true);
    for (std::thread& thread : gThreads) {
        thread.join();
    }
    std::printf(
        "submitted %ld\naccepted %ld\nrefused %ld\ndisplay %ld\nfeedback %ld\n"
        "refused-feedback %ld\nwrong %ld\nasked-AppClassifier %ld\nasked-KOVA %ld\n"
        "asked-PreferredApps %ld\n",
        gCounters.submitted.load(), gCounters.accepted.load(), gCounters.refused.load(),
        gCounters.display.load(), gCounters.feedback.load(), gCounters.refusedFeedback.load(),
        gCounters.wrong.load(), gCounters.askedAppClassifier.load(), gCounters.askedKova.load(),
        gCounters.askedPreferredApps.load());
    printDumpCounts();
    std::fflush(stdout);
}

// Probes with a launch hint (which every configuration delivers) until one is accepted.
bool waitReady() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int32_t seq = 0; std::chrono::steady_clock::now() < end; ++seq) {
        if (submit(kLaunch, -1, kProbeSource, seq, "com.stress.probe") == 0) {
            ++gCounters.submitted;
            ++gCounters.accepted;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s MODULE MILLISECONDS HINT_THREADS FEEDBACK_THREADS\n",
                     argv[0]);
        return 2;
    }
    lm::test::watchExit(stopLoad);
    property_set("vendor.post_boot.parsed", "1");
    gModule = lm::test::loadModule(argv[1]);
    gModule.init();
    if (!waitReady()) {
        std::printf("not ready\n");
        lm::test::markExit();
        return 0;
    }
    std::printf("ready\n");
    const auto duration = std::chrono::milliseconds(std::strtol(argv[2], nullptr, 10));
    const int hintThreads = std::atoi(argv[3]);
    const int feedbackThreads = std::atoi(argv[4]);

    gThreads.emplace_back(toggleDisplay);
    for (int i = 0; i < hintThreads; ++i) {
        gThreads.emplace_back(submitHints, 1 + i);
    }
    for (int i = 0; i < feedbackThreads; ++i) {
        gThreads.emplace_back(askFeedback);
    }
    std::this_thread::sleep_for(duration);  // the load runs meanwhile, and goes on through exit
    lm::test::markExit();
    return 0;
}
