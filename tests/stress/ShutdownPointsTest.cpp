// Process exit at chosen points of the module's life, each a few times with a random extra delay:
// the exit ends (the child process is observed to end within its deadline), exits normally, and no
// thread is left once the module's shutdown has run.
//
// LM_SHUTDOWN_RUNS sets the runs per point (default 3); LM_SHUTDOWN_SEED the random seed.
#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FeatureXml.h"
#include "LmTestEnv.h"
#include "StressSupport.h"
#include "Subprocess.h"

namespace lm::test {
namespace {

// A shutdown that takes longer than this hangs: every wait it can meet is either interrupted by
// the stop request or bounded well below it (the data-directory wait alone would take 21 s).
constexpr long kExitDeadlineMs = 10000;

const std::vector<std::string> kTriggers = {"VENDOR_HINT_ACTIVITY_START", "VENDOR_HINT_FIRST_DRAW",
                                            "VENDOR_HINT_DISPLAY_OFF"};

const std::vector<MeterXml> kMeters = {
    {"MeterA", {{"VENDOR_HINT_ACTIVITY_START"}}, {{"maxDelayUs", "40000"}}},
    {"MeterB", {{"VENDOR_HINT_FIRST_DRAW", false}}, {{"maxDelayUs", "40000"}}}};

std::string feature(const std::string& name, const std::map<std::string, std::string>& configs,
                    const std::vector<MeterXml>& meters = {}) {
    return FeatureXml{name, "libstressfeature.so", kTriggers, configs, "", meters, 1}.str();
}

struct Point {
    const char* name;
    std::vector<std::pair<std::string, std::string>> configs;  // file -> XML
    bool dataDirectory;
    std::string battery;  // "status capacity", or empty for no battery files
    long maxDelayUs;      // the extra delay after the point is reached: 0 .. this
    // Whether every plug-in object is gone before the plug-in library's static objects. Not when
    // the process exits while start-up still opens libraries and creates features: the statics of
    // the libraries opened so far are destroyed at once, before the module can stop.
    bool pluginStaticsOutliveObjects = true;
};

std::vector<Point> points() {
    const std::map<std::string, std::string> slow = {{"WorkUs", "2000"}, {"Period", "1"}};
    std::vector<std::pair<std::string, std::string>> creating;
    for (const char* name : {"StressA", "StressB", "StressC", "StressD", "StressE", "StressF"}) {
        creating.push_back({std::string(name) + ".xml", feature(name, {{"CreateMs", "40"}})});
    }
    return {
        {"boot", {{"a.xml", feature("StressA", {})}}, true, "", 300000},
        {"datadir", {{"a.xml", feature("StressA", {})}}, false, "", 1500000},
        {"create", creating, true, "", 200000, false},
        {"dispatch",
         {{"a.xml", feature("StressA", slow)}, {"b.xml", feature("StressB", slow)}},
         true,
         "",
         20000},
        {"idle",
         {{"a.xml", feature("StressA", {{"Idle", "1"}, {"IdleMaxMs", "600000"}})}},
         true,
         "",
         50000},
        {"idlewait", {{"a.xml", feature("StressA", {{"Idle", "1"}})}}, true, "Charging 30", 50000},
        {"meters", {{"a.xml", feature("StressA", {{"Meters", "1"}}, kMeters)}}, true, "", 20000},
    };
}

TEST(ShutdownPointsTest, ExitAtEachPointIsPromptAndLeavesNoThread) {
    const long runs = envNumber("LM_SHUTDOWN_RUNS", 3);
    const unsigned seed = envSeed("LM_SHUTDOWN_SEED");
    SCOPED_TRACE("LM_SHUTDOWN_SEED=" + std::to_string(seed));
    std::minstd_rand random(seed);
    for (const Point& point : points()) {
        long slowestMs = 0;
        for (long run = 0; run < runs; ++run) {
            const long delayUs = std::uniform_int_distribution<long>(0, point.maxDelayUs)(random);
            SCOPED_TRACE(std::string(point.name) + " run " + std::to_string(run) + ", delay " +
                         std::to_string(delayUs) + " us");
            TempDir root;
            root.makeDirs("vendor/etc/lm");
            if (point.dataDirectory) {
                root.makeDirs("data/vendor/lm");
            }
            for (const auto& [file, xml] : point.configs) {
                root.writeFile("vendor/etc/lm/" + file, xml);
            }
            if (!point.battery.empty()) {
                std::istringstream battery(point.battery);
                std::string status;
                std::string capacity;
                battery >> status >> capacity;
                root.writeFile("sys/class/power_supply/battery/status", status + "\n");
                root.writeFile("sys/class/power_supply/battery/capacity", capacity + "\n");
            }
            ProcessResult result =
                runProcess({LM_SHUTDOWN_HOST, LM_MODULE_PATH, point.name, std::to_string(delayUs)},
                           {"LM_ROOT=" + root.path(), "LM_LOG_FILE=" + root.path() + "/module.log",
                            "LM_PROBE_FILE=" + root.path() + "/probe.events",
                            "LD_LIBRARY_PATH=" LM_STRESS_PLUGIN_PATH},
                           std::chrono::seconds(60));
            const std::string context = "stdout:\n" + result.out + "stderr:\n" + result.err;
            ASSERT_FALSE(result.timedOut) << context;
            ASSERT_TRUE(result.exited) << "signal " << result.signal << "\n" << context;
            EXPECT_EQ(result.exitCode, 0) << context;
            // A point not reached ends the test: every later run would wait out the host's 20 s.
            ASSERT_EQ(result.out.substr(0, result.out.find('\n')),
                      std::string("reached ") + point.name)
                << context;
            std::map<std::string, long> values = numbers(result.out);
            ASSERT_EQ(values.count("threads-left"), 1u) << context;
            EXPECT_EQ(values["threads-left"], 0) << context;
            EXPECT_LT(values["exit-ms"], kExitDeadlineMs) << context;
            if (point.pluginStaticsOutliveObjects) {
                EXPECT_EQ(linesStartingWith(root.path() + "/probe.events", "after-finalize "),
                          std::vector<std::string>{});
            }
            slowestMs = std::max(slowestMs, values["exit-ms"]);
        }
        std::cout << "shutdown at " << point.name << ": " << runs << " runs, slowest exit "
                  << slowestMs << " ms" << std::endl;
    }
}

}  // namespace
}  // namespace lm::test
