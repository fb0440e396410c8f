// The core starts a feature's periodic runner, named "lmp_" + its name, only when the plug-in asks
// for it.
#include <lm/HintIds.h>
#include <algorithm>

#include "CoreHarness.h"
#include "ModuleHost.h"
#include "probe/TestProbe.h"

namespace lm::test {
namespace {

class CorePeriodicTest : public CoreTest {};

TEST_F(CorePeriodicTest, OnlyAFeatureThatEnablesItGetsARunner) {
    writeFeature("a.xml", FeatureXml{"ProbeA",
                                     "libprobefeature.so",
                                     {"VENDOR_HINT_ACTIVITY_START"},
                                     {{"Period", "0"}, {"ReportThreads", "1"}},
                                     ""});
    writeFeature("b.xml", FeatureXml{"ProbeB",
                                     "libprobefeature.so",
                                     {"VENDOR_HINT_ACTIVITY_START"},
                                     {{"ReportThreads", "1"}},
                                     ""});
    startModule();
    ASSERT_TRUE(waitReady()) << mLog->dump();
    ASSERT_TRUE(probe::waitForCount("periodic ProbeA", 20));

    Hint launch;
    launch.id = lm::VENDOR_HINT_ACTIVITY_START;
    ASSERT_EQ(submit(launch), 0);
    ASSERT_TRUE(probe::waitForCount("threads ProbeA ", 1));
    ASSERT_TRUE(probe::waitForCount("threads ProbeB ", 1));
    EXPECT_EQ(probe::eventsStartingWith("threads ProbeA "),
              std::vector<std::string>{"threads ProbeA periodic=1"});
    EXPECT_EQ(probe::eventsStartingWith("threads ProbeB "),
              std::vector<std::string>{"threads ProbeB periodic=0"});
    EXPECT_TRUE(probe::eventsStartingWith("periodic ProbeB").empty());
    // The runner carries the feature's name; no runner of ProbeB exists.
    const std::vector<std::string> names = threadNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "lmp_ProbeA"), 1)
        << ::testing::PrintToString(names);
    EXPECT_EQ(std::count(names.begin(), names.end(), "lmp_ProbeB"), 0);
}

}  // namespace
}  // namespace lm::test
