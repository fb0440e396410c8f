// The module under full load from host threads in a child process (so that a deadlock fails the
// test instead of hanging it): hints and feedback requests at full speed while features deliver,
// meters collect, idle work starts and stops on display hints and periodic work runs; then the
// process exits while the host threads go on calling. Every count must agree with the queues'
// drop rules, and every call after shutdown began is refused.
//
// LM_STRESS_SECONDS sets the load's duration (default 3), LM_STRESS_HINT_THREADS and
// LM_STRESS_FEEDBACK_THREADS the number of host threads (default 4 and 2).
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FeatureXml.h"
#include "LmTestEnv.h"
#include "StressSupport.h"
#include "Subprocess.h"

namespace lm::test {
namespace {

constexpr long kTriggerQueueLimit = 50;  // LMTriggerQ
constexpr long kFeatureQueueLimit = 25;  // a feature's default delivery queue
const std::vector<std::string> kTriggers = {"VENDOR_HINT_ACTIVITY_START", "VENDOR_HINT_FIRST_DRAW",
                                            "VENDOR_HINT_DISPLAY_OFF", "VENDOR_HINT_DISPLAY_ON"};

// Three features registered for every hint the host sends. AppClassifier has no queue limit, so
// it receives every trigger that the core dispatched; the other two drop by their queues' rule.
std::string feature(const std::string& name, const std::map<std::string, std::string>& configs,
                    const std::vector<MeterXml>& meters = {}) {
    return FeatureXml{name, "libstressfeature.so", kTriggers, configs, "", meters, 1}.str();
}

const std::vector<MeterXml> kMeters = {
    {"MeterA", {{"VENDOR_HINT_ACTIVITY_START"}}, {{"maxDelayUs", "300"}}},
    {"MeterB", {{"VENDOR_HINT_FIRST_DRAW", false}}, {{"maxDelayUs", "300"}}}};

// The "stats <name> key=value ..." lines of the probe file, by feature name; `lines` counts them.
std::map<std::string, std::map<std::string, long>> featureStats(const std::string& path,
                                                                std::map<std::string, int>& lines) {
    std::map<std::string, std::map<std::string, long>> stats;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string tag;
        std::string name;
        if (!(words >> tag >> name) || tag != "stats") {
            continue;
        }
        ++lines[name];
        for (std::string field; words >> field;) {
            auto equals = field.find('=');
            if (equals != std::string::npos) {
                stats[name][field.substr(0, equals)] = std::stol(field.substr(equals + 1));
            }
        }
    }
    return stats;
}

TEST(StressLoadTest, CountsAgreeWithTheDropRulesUnderFullLoadAndExitIsClean) {
    const long seconds = envNumber("LM_STRESS_SECONDS", 3);
    const long hintThreads = envNumber("LM_STRESS_HINT_THREADS", 4);
    const long feedbackThreads = envNumber("LM_STRESS_FEEDBACK_THREADS", 2);
    TempDir root;
    root.makeDirs("data/vendor/lm");
    root.writeFile("sys/class/power_supply/battery/status", "Full\n");
    root.writeFile("sys/class/power_supply/battery/capacity", "100\n");
    root.writeFile("vendor/etc/lm/appclassifier.xml",
                   feature("AppClassifier", {{"MaxQueue", "0"}, {"Answer", "11"}}));
    root.writeFile("vendor/etc/lm/kova.xml",
                   feature("KOVA", {{"WorkUs", "200"}, {"Period", "1"}, {"Answer", "22"}}));
    root.writeFile(
        "vendor/etc/lm/preferredapps.xml",
        feature("PreferredApps",
                {{"Meters", "1"}, {"Idle", "1"}, {"Period", "5"}, {"Answer", "33"}}, kMeters));
    const std::string probeFile = root.path() + "/probe.events";
    const std::string logFile = root.path() + "/module.log";

    ProcessResult run =
        runProcess({LM_STRESS_HOST, LM_MODULE_PATH, std::to_string(seconds * 1000),
                    std::to_string(hintThreads), std::to_string(feedbackThreads)},
                   {"LM_ROOT=" + root.path(), "LM_LOG_FILE=" + logFile,
                    "LM_PROBE_FILE=" + probeFile, "LD_LIBRARY_PATH=" LM_STRESS_PLUGIN_PATH},
                   std::chrono::seconds(seconds + 120));
    const std::string context = "stdout:\n" + run.out + "stderr:\n" + run.err;
    ASSERT_FALSE(run.timedOut) << context;
    ASSERT_TRUE(run.exited) << "signal " << run.signal << "\n" << context;
    ASSERT_EQ(run.exitCode, 0) << context;
    ASSERT_EQ(run.out.rfind("ready\n", 0), 0u) << context;

    std::map<std::string, long> host = numbers(run.out);
    EXPECT_GT(host["refused"], 0) << context;  // the calls made while and after it shut down
    EXPECT_EQ(host["wrong"], 0) << context;
    EXPECT_EQ(host["threads-left"], 0) << context;

    std::map<std::string, int> lines;
    auto stats = featureStats(probeFile, lines);
    // The module stopped and destroyed everything before the plug-in's static objects went.
    EXPECT_EQ(linesStartingWith(probeFile, "after-finalize "), std::vector<std::string>{});
    for (const char* name : {"AppClassifier", "KOVA", "PreferredApps"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(lines[name], 1) << context;  // destroyed once, at shutdown
        EXPECT_EQ(stats[name]["disorder"], 0);
        EXPECT_EQ(stats[name]["getdata"], host[std::string("asked-") + name]);
    }

    // The trigger queue drops whole queues: each overflow loses the 50 queued and the new one.
    const long accepted = host["accepted"];
    const long dispatched = stats["AppClassifier"]["delivered"];
    const long triggerDrops = accepted - dispatched;
    EXPECT_GE(triggerDrops, 0);
    EXPECT_EQ(triggerDrops % (kTriggerQueueLimit + 1), 0)
        << "accepted " << accepted << ", dispatched " << dispatched;
    // A delivery queue likewise loses the 25 queued and the new one per overflow.
    std::map<std::string, long> featureDrops;
    for (const char* name : {"KOVA", "PreferredApps"}) {
        featureDrops[name] = dispatched - stats[name]["delivered"];
        EXPECT_GE(featureDrops[name], 0) << name;
        EXPECT_EQ(featureDrops[name] % (kFeatureQueueLimit + 1), 0)
            << name << ": dispatched " << dispatched << ", delivered " << stats[name]["delivered"];
    }

    // The module's own counters say exactly what the drop rules imply.
    ASSERT_EQ(host.count("dump-unreadable"), 0u) << context;
    EXPECT_EQ(host["dump-accepted"], accepted) << context;
    EXPECT_EQ(host["dump-dispatched"], dispatched) << context;
    EXPECT_EQ(host["dump-triggers-lost"], triggerDrops) << context;
    for (const char* name : {"AppClassifier", "KOVA", "PreferredApps"}) {
        EXPECT_EQ(host[std::string("dump-delivered-") + name], stats[name]["delivered"]) << name;
        EXPECT_EQ(host[std::string("dump-lost-") + name], featureDrops[name]) << name;
    }

    // The load reached every path it is meant to exercise.
    EXPECT_GT(host["display"], 0);
    EXPECT_GT(host["feedback"], 0);
    EXPECT_GT(stats["PreferredApps"]["idle"], 0) << context;
    EXPECT_GT(stats["PreferredApps"]["cycles"], 0) << context;
    EXPECT_GT(stats["KOVA"]["periodic"], 0) << context;

    std::cout << "stress: " << seconds << " s, " << hintThreads << " hint and " << feedbackThreads
              << " feedback threads; hints submitted " << host["submitted"] << ", accepted "
              << accepted << ", dropped by the trigger queue " << triggerDrops << ", dispatched "
              << dispatched << "; delivered KOVA " << stats["KOVA"]["delivered"] << " (dropped "
              << featureDrops["KOVA"] << "), PreferredApps " << stats["PreferredApps"]["delivered"]
              << " (dropped " << featureDrops["PreferredApps"] << "); feedback " << host["feedback"]
              << "; idle runs " << stats["PreferredApps"]["idle"] << ", meter cycles "
              << stats["PreferredApps"]["cycles"] << ", state writes "
              << stats["PreferredApps"]["writes"] << ", periodic runs " << stats["KOVA"]["periodic"]
              << "; exit " << host["exit-ms"] << " ms" << std::endl;
}

}  // namespace
}  // namespace lm::test
