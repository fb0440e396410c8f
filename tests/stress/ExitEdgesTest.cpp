// The module's exit at its edges, each case in a child process with a deadline (so that a hang
// fails the test): host threads that keep calling through exit, feedback calls still running, a
// host thread cancelled inside a call, a constructor that throws, meter threads that use another
// feature while the module goes, and plug-in hooks that do not return.
#include <json/json.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "FeatureXml.h"
#include "LmTestEnv.h"
#include "StressSupport.h"
#include "Subprocess.h"

namespace lm::test {
namespace {

constexpr auto kChildDeadline = std::chrono::seconds(60);

const std::vector<std::string> kTriggers = {"VENDOR_HINT_ACTIVITY_START", "VENDOR_HINT_FIRST_DRAW"};

const std::vector<MeterXml> kMeters = {{"MeterA", {{"VENDOR_HINT_ACTIVITY_START"}}}};

std::string edgeFeature(const std::string& name, const std::map<std::string, std::string>& configs,
                        const std::vector<MeterXml>& meters = {}) {
    return FeatureXml{name, "libedgefeature.so", kTriggers, configs, "", meters, 1}.str();
}

struct EdgeRun {
    ProcessResult process;
    std::vector<std::string> events;  // the probe file's lines
    std::vector<std::string> log;     // the module's log lines
    std::map<std::string, long> numbers;
    Json::Value dump;  // the module's JSON dump after its shutdown

    std::string context() const {
        std::string text = "stdout:\n" + process.out + "stderr:\n" + process.err + "log:\n";
        for (const std::string& line : log) {
            text += line + "\n";
        }
        text += "events:\n";
        for (const std::string& event : events) {
            text += event + "\n";
        }
        return text;
    }
    size_t eventsStartingWith(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& event : events) {
            n += event.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }
    // Log lines that carry `text`.
    size_t logLinesWith(const std::string& text) const {
        size_t n = 0;
        for (const std::string& line : log) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
};

// Runs lm_edge_host on `scenario` with the configurations `configs` (file name to XML) and the
// extra properties `properties` ("key=value" lines).
EdgeRun runEdge(const std::string& scenario, const std::map<std::string, std::string>& configs,
                const std::string& properties = "") {
    TempDir root;
    root.makeDirs("data/vendor/lm");
    root.writeFile("sys/class/power_supply/battery/status", "Full\n");
    root.writeFile("sys/class/power_supply/battery/capacity", "100\n");
    for (const auto& [file, xml] : configs) {
        root.writeFile("vendor/etc/lm/" + file, xml);
    }
    root.writeFile("properties", properties);
    const std::string probeFile = root.path() + "/probe.events";
    const std::string logFile = root.path() + "/module.log";
    EdgeRun run;
    run.process =
        runProcess({LM_EDGE_HOST, LM_MODULE_PATH, scenario},
                   {"LM_ROOT=" + root.path(), "LM_LOG_FILE=" + logFile,
                    "LM_PROBE_FILE=" + probeFile, "LM_PROPERTIES=" + root.path() + "/properties",
                    ("LD_LIBRARY_PATH=" LM_STRESS_PLUGIN_PATH)},
                   kChildDeadline);
    run.events = fileLines(probeFile);
    run.log = fileLines(logFile);
    run.numbers = numbers(run.process.out);
    std::ifstream dump(root.path() + "/dump.json");
    Json::parseFromStream(Json::CharReaderBuilder(), dump, &run.dump, nullptr);
    return run;
}

// The child reached its scenario and ended through exit with status 0, in time.
void expectCleanExit(const EdgeRun& run, const std::string& scenario) {
    ASSERT_FALSE(run.process.timedOut) << "exit hung\n" << run.context();
    ASSERT_TRUE(run.process.exited) << "signal " << run.process.signal << "\n" << run.context();
    ASSERT_EQ(run.process.exitCode, 0) << run.context();
    EXPECT_NE(run.process.out.find("reached " + scenario), std::string::npos) << run.context();
}

// Every field that the integration guide documents, in the JSON dump of a module with the
// features AppClassifier and EdgeA.
void expectDocumentedFields(const Json::Value& dump) {
    const char* const paths[] = {"module.version",
                                 "module.phase",
                                 "module.ready",
                                 "module.stopping",
                                 "module.hints.accepted",
                                 "module.hints.refusedNotReady",
                                 "module.hints.refusedStopped",
                                 "module.triggerQueue.name",
                                 "module.triggerQueue.limit",
                                 "module.triggerQueue.dispatched",
                                 "module.triggerQueue.depth",
                                 "module.triggerQueue.overflows",
                                 "module.triggerQueue.lost",
                                 "module.feedback.answers",
                                 "module.feedback.failures",
                                 "module.exceptions",
                                 "module.runningHooks",
                                 "features.EdgeA.delivery.stored",
                                 "features.EdgeA.delivery.delivered",
                                 "features.EdgeA.delivery.overflows",
                                 "features.EdgeA.delivery.lost",
                                 "features.EdgeA.delivery.depth",
                                 "features.EdgeA.delivery.limit",
                                 "features.EdgeA.delivery.stopped",
                                 "features.EdgeA.delivery.stopReason",
                                 "features.EdgeA.runAsync.calls",
                                 "features.EdgeA.runAsync.totalUs",
                                 "features.EdgeA.runAsync.maxUs",
                                 "features.EdgeA.runAsync.p50Us",
                                 "features.EdgeA.runAsync.p99Us",
                                 "features.EdgeA.exceptions",
                                 "features.EdgeA.idle.runs",
                                 "features.EdgeA.idle.totalUs",
                                 "features.EdgeA.idle.displayOnWaitUs",
                                 "features.EdgeA.periodic.runs",
                                 "features.EdgeA.feedback.answers",
                                 "features.EdgeA.meters.metaMeter",
                                 "features.EdgeA.meters.configured",
                                 "features.EdgeA.meters.created",
                                 "features.EdgeA.meters.missing",
                                 "features.EdgeA.meters.cyclesStarted",
                                 "features.EdgeA.meters.cyclesCompleted",
                                 "features.EdgeA.meters.cyclesSuperseded",
                                 "features.EdgeA.meters.refused.-4",
                                 "features.EdgeA.meters.refused.-5",
                                 "features.EdgeA.meters.refused.-6",
                                 "features.EdgeA.meters.collect.calls",
                                 "features.EdgeA.meters.handleMeterData.totalUs",
                                 "features.EdgeA.meters.threads",
                                 "features.EdgeA.store.database",
                                 "features.EdgeA.store.reads",
                                 "features.EdgeA.store.writes",
                                 "features.EdgeA.store.refusedTransitions",
                                 "features.EdgeA.store.failedWrites",
                                 "features.AppClassifier.feedback.answers"};
    for (const char* path : paths) {
        const Json::Value* node = &dump;
        std::istringstream parts(path);
        for (std::string part; std::getline(parts, part, '.') && node != nullptr;) {
            node = node->isObject() && node->isMember(part) ? &(*node)[part] : nullptr;
        }
        EXPECT_NE(node, nullptr) << path << " is not in the dump:\n" << dump.toStyledString();
    }
    EXPECT_EQ(dump["module"]["phase"].asString(), "shut down");
    EXPECT_GT(dump["features"]["AppClassifier"]["feedback"]["answers"].asUInt64(), 0u);
}

// The counts in the drop lines of `run` that begin with `prefix`, in order.
std::vector<long> dropCounts(const EdgeRun& run, const std::string& prefix) {
    std::vector<long> counts;
    for (const std::string& line : run.log) {
        const size_t at = line.find(prefix);
        if (at != std::string::npos) {
            counts.push_back(std::stol(line.substr(at + prefix.size())));
        }
    }
    return counts;
}

// Hints and feedback questions from six host threads go on while main returns: the exit trigger
// must not be lost to the trigger queue's overflow (the exit then hung for ever), and every call
// after shutdown began is refused.
TEST(ExitEdgesTest, HostThreadsThatKeepCallingThroughExitDoNotHoldItUp) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        EdgeRun run = runEdge("load", {{"a.xml", edgeFeature("AppClassifier", {{"Answer", "11"}})},
                                       {"b.xml", edgeFeature("EdgeA", {})}});
        expectCleanExit(run, "load");
        EXPECT_GT(run.numbers["accepted"], 0) << run.context();
        EXPECT_GT(run.numbers["refused"], 0) << run.context();  // the calls after the stop
        EXPECT_EQ(run.numbers["wrong"], 0) << run.context();
        EXPECT_EQ(run.numbers["threads-left"], 0) << run.context();
        EXPECT_EQ(run.eventsStartingWith("destroy "), 2u) << run.context();
        EXPECT_GT(run.numbers["dumps"], 0) << run.context();  // dumps all along, none in vain
        expectDocumentedFields(run.dump);
        if (HasFailure()) {
            break;  // one hung exit is enough to say so
        }
    }
}

// A queue that keeps overflowing logs its loss at most once a second, each line with the count
// since the line before, and what is left at exit: together exactly what the counters say.
TEST(ExitEdgesTest, QueueOverflowsAreLoggedAtMostOnceASecondWithTheirCounts) {
    EdgeRun run = runEdge(
        "burst", {{"a.xml", edgeFeature("EdgeA", {{"MaxQueue", "4"}, {"WorkUs", "2000"}})}});
    expectCleanExit(run, "burst");
    const std::vector<long> lines = dropCounts(run, "EdgeA: ");
    long logged = 0;
    for (long count : lines) {
        logged += count;
    }
    const Json::Value& delivery = run.dump["features"]["EdgeA"]["delivery"];
    ASSERT_GT(delivery["lost"].asInt64(), 0) << run.context();
    EXPECT_EQ(logged, delivery["lost"].asInt64()) << run.context();
    // 2.5 s of overflows: a line at the first, one a second after, and the rest at exit.
    EXPECT_GE(lines.size(), 2u) << run.context();
    EXPECT_LE(lines.size(), 5u) << run.context();
    long triggersLogged = 0;
    for (long count : dropCounts(run, "LMTriggerQ: ")) {
        triggersLogged += count;
    }
    EXPECT_EQ(triggersLogged, run.dump["module"]["triggerQueue"]["lost"].asInt64())
        << run.context();
}

// Shutdown waits for the call before the feature goes (it read freed memory before).
TEST(ExitEdgesTest, AFeedbackCallInFlightAtExitEndsBeforeItsFeatureIsDestroyed) {
    EdgeRun run =
        runEdge("getdata", {{"a.xml", edgeFeature("AppClassifier", {{"GetDataMs", "300"}})}});
    expectCleanExit(run, "getdata");
    std::vector<std::string> order;
    for (const std::string& event : run.events) {
        if (event == "getdata-end AppClassifier" || event == "destroy AppClassifier") {
            order.push_back(event);
        }
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"getdata-end AppClassifier", "destroy AppClassifier"}))
        << run.context();
    EXPECT_EQ(run.numbers["threads-left"], 0) << run.context();
}

// A call that never returns is named once after the deadline, and its feature stays in place.
TEST(ExitEdgesTest, AFeedbackCallThatNeverReturnsIsNamedAndLeavesItsFeatureInPlace) {
    EdgeRun run =
        runEdge("getdata", {{"a.xml", edgeFeature("AppClassifier", {{"GetDataHang", "1"}})}},
                "vendor.debug.lm.exit_call_timeout_ms=300\n");
    expectCleanExit(run, "getdata");
    EXPECT_EQ(run.logLinesWith("Core: ~LearningModule() "), 1u) << run.context();
    EXPECT_EQ(run.logLinesWith("Exit: getData of feature AppClassifier for feedback 0x1601 has "
                               "not returned after 300 ms; features and libraries stay loaded"),
              1u)
        << run.context();
    EXPECT_EQ(run.eventsStartingWith("destroy "), 0u) << run.context();
}

// glibc's forced unwind must pass every catch-all on its way out (it aborted the process).
TEST(ExitEdgesTest, AHostThreadCancelledInsideGetDataEndsAloneAndExitIsNormal) {
    EdgeRun run =
        runEdge("cancel", {{"a.xml", edgeFeature("AppClassifier", {{"GetDataHang", "cancel"}})}},
                "vendor.debug.lm.exit_call_timeout_ms=2000\n");
    expectCleanExit(run, "cancel");
    EXPECT_NE(run.process.out.find("cancelled\n"), std::string::npos) << run.context();
    EXPECT_EQ(run.eventsStartingWith("destroy AppClassifier"), 1u) << run.context();
    EXPECT_EQ(run.logLinesWith("has not returned"), 0u) << run.context();
}

// The second feature's constructor throws and start-up ends; the first feature is still destroyed
// before its library's static objects go.
TEST(ExitEdgesTest, AConstructorThatThrowsStillLetsTheModuleShutDownBeforeThePluginStatics) {
    EdgeRun run = runEdge("created", {{"a.xml", edgeFeature("EdgeA", {{"ThrowIfNth", "2"}})},
                                      {"b.xml", edgeFeature("EdgeB", {{"ThrowIfNth", "2"}})},
                                      {"c.xml", edgeFeature("EdgeC", {{"ThrowIfNth", "2"}})}});
    expectCleanExit(run, "created");
    ASSERT_EQ(run.eventsStartingWith("throwing "), 1u) << run.context();
    EXPECT_EQ(run.eventsStartingWith("destroy "), 1u) << run.context();
    EXPECT_EQ(run.eventsStartingWith("after-finalize "), 0u) << run.context();
}

// A meter thread that still asks another feature for data while the module goes keeps finding it:
// every meter thread ends before the locator is emptied or a feature is destroyed.
TEST(ExitEdgesTest, AMeterThreadThatUsesAnotherFeatureAtExitFindsItUntilItEnds) {
    EdgeRun run = runEdge(
        "launch", {{"a.xml", edgeFeature("EdgeA", {{"Meters", "1"}, {"Lookup", "EdgeB"}}, kMeters)},
                   {"b.xml", edgeFeature("EdgeB", {})}});
    expectCleanExit(run, "launch");
    EXPECT_GE(run.eventsStartingWith("lookup-end EdgeA"), 1u) << run.context();
    EXPECT_EQ(run.eventsStartingWith("lookup-lost "), 0u) << run.context();
    EXPECT_EQ(run.eventsStartingWith("lookup-destroyed "), 0u) << run.context();
    EXPECT_EQ(run.numbers["threads-left"], 0) << run.context();
}

// Each hook that does not return in time is named by the watchdog, and so is the exit join that
// waits for it. A hook that must hold an exit join works 1.5 s, well past the 200 ms threshold
// even when the machine is slow to begin the exit.
TEST(ExitEdgesTest, TheWatchdogNamesEveryHookThatRunsPastItsThreshold) {
    const std::string properties =
        "vendor.debug.lm.hook_timeout_ms=200\nvendor.debug.lm.idle_stop_timeout_ms=100\n";
    struct Case {
        const char* hook;
        const char* scenario;
        std::map<std::string, std::string> configs;
        std::vector<MeterXml> meters;
        const char* lateLine;  // what the watchdog says of the hook
        const char* joinLine;  // what it says of the exit join, or null
    };
    const Case cases[] = {
        {"constructor",
         "hint",
         {{"Hang", "constructor"}},
         {},
         "constructor of feature EdgeA has run for ",
         nullptr},
        {"runAsync",
         "hint",
         {{"Hang", "runAsync"}, {"HangMs", "1500"}},
         {},
         "runAsync of feature EdgeA has run for ",
         "for the delivery thread of EdgeA: runAsync of feature EdgeA running for "},
        {"handleMeterData",
         "launch",
         {{"Meters", "1"}, {"Hang", "handleMeterData"}, {"HangMs", "1500"}},
         kMeters,
         "handleMeterData of feature EdgeA has run for ",
         "for the meter threads of EdgeA: handleMeterData of feature EdgeA running for "},
        {"periodic",
         "hint",
         {{"Period", "1"}, {"Hang", "periodic"}, {"HangMs", "1500"}},
         {},
         "runAsyncPeriodic of feature EdgeA has run for ",
         "for the periodic thread of EdgeA: runAsyncPeriodic of feature EdgeA running for "},
        {"idle",
         "idle",
         {{"Idle", "1"}, {"Hang", "idle"}},
         {},
         "runAsyncIdle of feature EdgeA has run for ",
         nullptr},
        {"getData",
         "getdata",
         {{"GetDataMs", "700"}},
         {},
         "getData of feature AppClassifier for feedback 0x1601 has run for ",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hook);
        const std::string name = std::string(c.hook) == "getData" ? "AppClassifier" : "EdgeA";
        EdgeRun run =
            runEdge(c.scenario, {{"a.xml", edgeFeature(name, c.configs, c.meters)}}, properties);
        expectCleanExit(run, c.scenario);
        EXPECT_GE(run.logLinesWith(std::string("Core: watchdog() ")), 1u) << run.context();
        EXPECT_GE(run.logLinesWith(c.lateLine), 1u) << run.context();
        if (c.joinLine != nullptr) {
            EXPECT_GE(run.logLinesWith(c.joinLine), 1u) << run.context();
        }
        if (std::string(c.hook) == "idle") {
            EXPECT_EQ(run.logLinesWith(" ms after its stop flag was raised"),
                      run.logLinesWith(c.lateLine))
                << run.context();
        }
    }
}

}  // namespace
}  // namespace lm::test
