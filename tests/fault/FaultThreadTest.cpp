// Thread creation that fails for the core thread, for the threads that start-up starts (meter,
// periodic and delivery threads) and for the idle thread: each failure is logged, the rest of the
// module goes on, and the process exits promptly and cleanly.
#include "CoreHarness.h"
#include "FaultRun.h"
#include "ThreadBlocker.h"

namespace lm::test {
namespace {

const std::string kMeteredProbe = FeatureXml{"ProbeA",
                                             "libprobefeature.so",
                                             {"VENDOR_HINT_ACTIVITY_START"},
                                             {{"Meters", "1"}, {"Period", "5"}, {"Idle", "1"}},
                                             "",
                                             {{"MeterA", {{"VENDOR_HINT_ACTIVITY_START"}}}}}
                                      .str();

FaultSetup setupWith(std::vector<std::string> steps) {
    FeatureXml classifier{"AppClassifier", "libprobefeature.so", {}, {{"Answer", "5"}}, ""};
    FaultSetup setup;
    setup.configs = {{"a.xml", kMeteredProbe}, {"b.xml", classifier.str()}};
    setup.libraries = standardLibraries();
    setup.steps = std::move(steps);
    return setup;
}

const std::string kNoThread = "Resource temporarily unavailable";

class FaultThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = threadBlockingUnavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};

TEST_F(FaultThreadTest, WithoutACoreThreadTheModuleNeverBecomesReady) {
    FaultRun run =
        runFaultHost(setupWith({"block-threads", "init", "boot", "ready", "feedback:0x1601:app"}));
    ASSERT_TRUE(run.exitedCleanly()) << run.dump();
    EXPECT_TRUE(run.printed("not ready")) << run.dump();
    EXPECT_TRUE(run.printed("answer 0x1601 -1")) << run.dump();
    EXPECT_EQ(run.count("Core", "LearningModule", "Thread Constructor Exception"), 1) << run.dump();
    EXPECT_EQ(run.countEvents("create "), 0) << run.dump();
}

TEST_F(FaultThreadTest, FeatureThreadsThatCannotStartLeaveTheFeaturesAnsweringFeedback) {
    // The core thread runs and waits for the boot property; every thread it starts later fails.
    FaultRun run = runFaultHost(setupWith(
        {"init", "block-threads", "boot", "ready", "hint:0x1001:0:app", "feedback:0x1601:app"}));
    ASSERT_TRUE(run.exitedCleanly()) << run.dump();
    EXPECT_TRUE(run.printed("ready")) << run.dump();
    // Feedback is answered on the host's thread.
    EXPECT_TRUE(run.printed("answer 0x1601 5")) << run.dump();
    // Both managers of ProbeA's meta meter tried to start MeterA's thread.
    EXPECT_EQ(run.count("ThreadHelper", "createThread",
                        "Failed to create thread with Detachable state ThreadName: ProbeA "
                        "MeterA"),
              2)
        << run.dump();
    EXPECT_EQ(run.count("Core", "lmMain", "Thread Constructor Exception"), 1)  // periodic
        << run.dump();
    for (const char* name : {"ProbeA", "AppClassifier"}) {
        EXPECT_EQ(
            run.count("Core", "lmMain",
                      std::string(name) + " Async Delivery Thread creation failed " + kNoThread),
            1)
            << name << "\n"
            << run.dump();
        // Nothing ran, and each feature was destroyed with no thread left to join.
        EXPECT_EQ(run.countEvents(std::string("destroy ") + name + " async=0 periodic=0"), 1)
            << run.dump();
    }
    EXPECT_EQ(run.countEvents("run "), 0) << run.dump();
    EXPECT_EQ(run.countEvents("periodic "), 0) << run.dump();
    EXPECT_EQ(run.countEvents("unload libprobefeature.so"), 1) << run.dump();
}

TEST_F(FaultThreadTest, AnIdleThreadThatCannotStartLeavesDispatchGoing) {
    // Start-up starts the periodic and delivery threads after it reports ready, and dispatches the
    // first hint only when it has started them all: the first delivery shows they are there.
    FaultRun run = runFaultHost(setupWith(
        {"init", "boot", "ready", "hint:0x1001:0:before", "wait:1:20000:run ProbeA id=0x1001 ",
         "wait:1:20000:periodic ProbeA", "block-threads", "hint:0x1040:99", "hint:0x1001:0:after",
         "wait:2:20000:run ProbeA id=0x1001 ", "hint:0x1041", "hint:0x1040:99",
         "hint:0x1001:0:again", "wait:3:20000:run ProbeA id=0x1001 ", "feedback:0x1601:app"}));
    ASSERT_TRUE(run.exitedCleanly()) << run.dump();
    EXPECT_TRUE(run.printed("ready")) << run.dump();
    EXPECT_TRUE(run.printed("seen 1 periodic ProbeA")) << run.dump();
    EXPECT_TRUE(run.printed("seen 3 run ProbeA id=0x1001 ")) << run.dump();
    EXPECT_TRUE(run.printed("answer 0x1601 5")) << run.dump();
    // Each display off tried once: a failed start does not count as an idle run in progress.
    EXPECT_EQ(run.count("Core", "lmMain", "Thread Constructor Exception"), 2) << run.dump();
    EXPECT_EQ(run.countEvents("idle "), 0) << run.dump();
    EXPECT_EQ(run.countEvents("destroy ProbeA async=0 periodic=0"), 1) << run.dump();
}

}  // namespace
}  // namespace lm::test
