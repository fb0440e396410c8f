// Plug-ins that throw, standard and other exceptions, from each hook the module calls: the
// exception is logged where the module catches it, the hook's own feature goes on as far as its
// contract says, and every other feature keeps receiving its hints. A throwing feature
// constructor ends start-up (CoreStartupTest.ExitAfterACoreExceptionIsCleanAndPrompt).
#include <lm/HintIds.h>
#include <chrono>
#include <functional>

#include "CoreHarness.h"
#include "probe/TestProbe.h"

namespace lm::test {
namespace {

class PluginFault;

struct Case {
    std::string name;
    std::string faultyXml;  // the configuration of the feature whose hook throws
    // Makes the hook run, and waits until it has.
    std::function<void(PluginFault&)> provoke;
    std::string component, function, message;  // the log line of the caught exception
    // What the faulty feature still does afterwards.
    std::function<void(PluginFault&)> afterwards;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Beside the faulty feature: ProbeB, an idle feature that listens to the launch hint and stands
// after ProbeA in the feature list; AppClassifier, which answers 0x1601 with 5.
class PluginFault : public CoreTest, public ::testing::WithParamInterface<Case> {
  public:
    void start(const std::string& faultyXml) {
        writeConfig("a.xml", faultyXml);
        writeFeature("b.xml", {"ProbeB",
                               "libprobefeature.so",
                               {"VENDOR_HINT_ACTIVITY_START"},
                               {{"Idle", "1"}},
                               "ProbeA"});
        writeFeature("c.xml", {"AppClassifier", "libprobefeature.so", {}, {{"Answer", "5"}}, ""});
        startModule();
        ASSERT_TRUE(waitReady()) << mLog->dump();
    }
    void send(uint32_t id, int32_t type, const std::string& text = "com.example.mail") {
        Hint hint;
        hint.id = id;
        hint.type = type;
        hint.text = text;
        ASSERT_EQ(submit(hint), 0);
    }
    void launch(const std::string& app) { send(lm::VENDOR_HINT_ACTIVITY_START, -1, app); }
    int ask(uint32_t id) {
        Hint question;
        question.id = id;
        question.text = "com.example.mail";
        return submit(question);
    }

    // A launch and draws until the n-th collection cycle has completed. A meter thread that has
    // not parked yet refuses its wake-up and leaves its manager's cycle open, so both hints are
    // repeated (the other manager takes the next launch).
    void completeCycle(size_t n) {
        const std::string done = "meterdata ProbeA MeterA MeterB";
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (probe::eventsStartingWith(done).size() < n &&
               std::chrono::steady_clock::now() < end) {
            launch("com.example.mail");
            send(lm::VENDOR_HINT_FIRST_DRAW, -1);
            probe::waitForCount(done, n, std::chrono::milliseconds(200));
        }
        ASSERT_GE(probe::eventsStartingWith(done).size(), n) << mLog->dump();
    }

    // The module as a whole still works: ProbeB gets a fresh hint, AppClassifier answers.
    void expectOthersGoOn() {
        launch("afterwards");
        EXPECT_TRUE(probe::waitForCount("run ProbeB id=0x1001 type=-1 text=afterwards ", 1))
            << mLog->dump();
        EXPECT_EQ(ask(lm::kFeedbackAppClass), 5) << mLog->dump();
    }
};

// ProbeA listening to launch and draw, with a meta meter of MeterA (started by the launch, with
// `meterConfigs`) and MeterB (the draw) when `configs` has "Meters".
std::string probeA(const std::map<std::string, std::string>& configs,
                   const std::map<std::string, std::string>& meterConfigs = {}) {
    FeatureXml xml{"ProbeA",
                   "libprobefeature.so",
                   {"VENDOR_HINT_ACTIVITY_START", "VENDOR_HINT_FIRST_DRAW"},
                   configs};
    if (configs.count("Meters") != 0) {
        xml.meters = {{"MeterA", {{"VENDOR_HINT_ACTIVITY_START"}}, meterConfigs},
                      {"MeterB", {{"VENDOR_HINT_FIRST_DRAW", false}}}};
    }
    return xml.str();
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const std::string kind : {"std", "other"}) {
        const bool standard = kind == "std";
        const size_t first = all.size();
        all.push_back({"runAsync", probeA({{"Throw", kind}}),
                       [](PluginFault& t) {
                           t.launch("first");
                           ASSERT_TRUE(probe::waitForCount("run ProbeA ", 1));
                       },
                       "Feature", "runAsyncDelivery",
                       standard ? "Exception caught: probe runAsync failed"
                                : "Exception caught in runAsyncDelivery",
                       [](PluginFault& t) {
                           // Its delivery thread has ended for good; the payloads stay queued.
                           t.launch("second");
                           ASSERT_TRUE(
                               probe::waitForCount("run ProbeB id=0x1001 type=-1 text=second ", 1));
                           EXPECT_EQ(probe::eventsStartingWith("run ProbeA ").size(), 1u);
                       }});
        all.push_back({"runAsyncPeriodic", probeA({{"Period", "2"}, {"ThrowPeriodic", kind}}),
                       [](PluginFault&) { ASSERT_TRUE(probe::waitForCount("periodic ProbeA", 1)); },
                       "Feature", "runPeriodic",
                       standard ? "Exception caught: probe runAsyncPeriodic failed"
                                : "Exception caught in runPeriodic",
                       [](PluginFault& t) {
                           // The next periods run, and hints still arrive.
                           EXPECT_TRUE(probe::waitForCount("periodic ProbeA", 3));
                           t.launch("later");
                           EXPECT_TRUE(probe::waitForCount("run ProbeA id=0x1001 ", 1));
                       }});
        all.push_back({"runAsyncIdle", probeA({{"Idle", "1"}, {"ThrowIdle", kind}}),
                       [](PluginFault& t) {
                           t.send(lm::VENDOR_HINT_DISPLAY_OFF, 99);
                           ASSERT_TRUE(probe::waitForCount("idle ProbeA ", 1));
                           // The idle run goes on to the next feature.
                           ASSERT_TRUE(probe::waitForCount("idle ProbeB ", 1));
                       },
                       "Core", "detectAndRunIdle",
                       standard
                           ? "Exception caught: probe runAsyncIdle failed in runAsyncIdle of ProbeA"
                           : "Exception caught in runAsyncIdle of ProbeA",
                       [](PluginFault& t) {
                           t.send(lm::VENDOR_HINT_DISPLAY_ON, 0);
                           t.send(lm::VENDOR_HINT_DISPLAY_OFF, 99);
                           EXPECT_TRUE(probe::waitForCount("idle ProbeA ", 2));
                           EXPECT_TRUE(probe::waitForCount("idle ProbeB ", 2));
                       }});
        FeatureXml kova{"KOVA",
                        "libprobefeature.so",
                        {"VENDOR_HINT_ACTIVITY_START"},
                        {{"ThrowGetData", kind}},
                        ""};
        all.push_back({"getData", kova.str(),
                       [](PluginFault& t) { EXPECT_EQ(t.ask(lm::kFeedbackPairFirst), -1); }, "Core",
                       "trigger",
                       standard ? "Exception caught: probe getData failed in trigger"
                                : "Exception caught in trigger",
                       [](PluginFault& t) {
                           // Asked again, refused again.
                           EXPECT_EQ(t.ask(lm::kFeedbackPairFirst), -1);
                           t.launch("later");
                           EXPECT_TRUE(probe::waitForCount("run KOVA id=0x1001 ", 1));
                       }});
        all.push_back({"handleMeterData", probeA({{"Meters", "1"}, {"ThrowMeterData", kind}}),
                       [](PluginFault& t) { t.completeCycle(1); }, "MetaMeter", "notifyReceiver",
                       standard ? "Caught Exception: probe handleMeterData failed in "
                                  "handleMeterData"
                                : "Caught Exception in handleMeterData",
                       // The manager is free again: another cycle completes.
                       [](PluginFault& t) { t.completeCycle(2); }});
        all.push_back({"collect", probeA({{"Meters", "1"}}, {{"throw", kind}}),
                       [](PluginFault& t) { t.completeCycle(1); }, "ThreadHelper",
                       "thread_callback",
                       standard ? "Caught Exception: collect failed in collect"
                                : "Caught Exception in collect",
                       [](PluginFault& t) { t.completeCycle(2); }});
        all.push_back(
            {"meterConstructor", probeA({{"Meters", "1"}}, {{"throwInCreate", kind}}),
             [](PluginFault&) {}, "MetaMeter", "createMeterHelper",
             standard ? "Caught Exception: meter refuses to be built in createMeterHelper MeterA"
                      : "Caught Exception in createMeterHelper MeterA",
             [](PluginFault& t) {
                 // MeterA is missing: hints still arrive, and no cycle completes.
                 t.launch("com.example.mail");
                 t.send(lm::VENDOR_HINT_FIRST_DRAW, -1);
                 ASSERT_TRUE(probe::waitForCount("run ProbeA id=0x1042 ", 1));
                 EXPECT_TRUE(probe::eventsStartingWith("meterdata ").empty());
             }});
        for (size_t i = first; i < all.size(); ++i) {
            all[i].name += standard ? "Std" : "Other";
        }
    }
    return all;
}

TEST_P(PluginFault, IsLoggedAndTheOtherFeaturesGoOn) {
    const Case& c = GetParam();
    start(c.faultyXml);
    c.provoke(*this);
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_TRUE(mLog->waitFor(c.component, c.function, c.message)) << mLog->dump();
    c.afterwards(*this);
    expectOthersGoOn();
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Hooks, PluginFault, ::testing::ValuesIn(cases()), caseName);

}  // namespace
}  // namespace lm::test
