// A feature with a meta meter measures after its hints: a primary trigger starts a collection
// cycle, a secondary one completes it, and the feature receives the meters of the cycle.
#include <lm/HintIds.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "CoreHarness.h"
#include "probe/TestProbe.h"

namespace lm::test {
namespace {

// How many threads whose name begins with `prefix` are asleep. A meter thread refuses its first
// wake-up until it waits for it, and it sleeps for nothing else before then.
size_t sleepingThreads(const std::string& prefix) {
    size_t n = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        const bool asleep =
            close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
        n += name.rfind(prefix, 0) == 0 && asleep ? 1 : 0;
    }
    return n;
}

class CoreMeterTest : public CoreTest {};

const std::string kMeteredFeature = FeatureXml{"ProbeA",
                                               "libprobefeature.so",
                                               {},
                                               {{"Meters", "1"}},
                                               "",
                                               {{"MeterA", {{"VENDOR_HINT_ACTIVITY_START"}}},
                                                {"MeterB", {{"VENDOR_HINT_FIRST_DRAW", false}}}},
                                               1}
                                        .str();

TEST_F(CoreMeterTest, PrimaryThenSecondaryHintCompletesACycle) {
    writeConfig("a.xml", kMeteredFeature);
    startModule();
    ASSERT_TRUE(waitReady()) << mLog->dump();
    // Two managers with two meters each.
    ASSERT_TRUE(waitUntil([] { return sleepingThreads("ProbeA Meter") == 4; })) << mLog->dump();

    Hint launch;
    launch.id = lm::VENDOR_HINT_ACTIVITY_START;
    launch.type = -1;  // the configured triggers name no type
    launch.text = "com.example.mail";
    ASSERT_EQ(submit(launch), 0);
    ASSERT_TRUE(probe::waitForCount("run ProbeA id=0x1001 ", 1));
    EXPECT_TRUE(probe::eventsStartingWith("meterdata ").empty());  // one of two meters so far

    Hint draw = launch;
    draw.id = lm::VENDOR_HINT_FIRST_DRAW;
    ASSERT_EQ(submit(draw), 0);
    ASSERT_TRUE(probe::waitForCount("meterdata ", 1)) << mLog->dump();
    EXPECT_EQ(probe::eventsStartingWith("meterdata "),
              (std::vector<std::string>{"meterdata ProbeA MeterA MeterB"}));

    // The next launch starts a fresh cycle.
    ASSERT_EQ(submit(launch), 0);
    ASSERT_EQ(submit(draw), 0);
    EXPECT_TRUE(probe::waitForCount("meterdata ", 2)) << mLog->dump();
}

}  // namespace
}  // namespace lm::test
