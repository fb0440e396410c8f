// Idle detection run directly on the test's thread, for the battery states that need no wait.
#include <lm/Feature.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "LearningModulePeer.h"
#include "LmTestEnv.h"

namespace {

// None of these cases waits for the battery: a run still going after this long is a wrong
// threshold sleeping its 5 minutes.
constexpr auto kRunDeadline = std::chrono::seconds(10);

// Runs idle detection on a thread of its own; when it has not returned by the deadline, the
// failure is reported and the process ends there, since nothing can wake that sleep.
void runIdleWithDeadline(bool force) {
    std::packaged_task<void()> run(
        [force] { lm::test::LearningModulePeer::detectAndRunIdle(force); });
    std::future<void> done = run.get_future();
    std::thread thread(std::move(run));
    if (done.wait_for(kRunDeadline) == std::future_status::ready) {
        thread.join();
        return;
    }
    ADD_FAILURE() << "idle detection has not returned after 10 s: it waits for the battery";
    std::fflush(stdout);
    std::_Exit(1);
}

class CountingIdleTask : public IdleTask {
  public:
    void run(const std::atomic<bool>&) override { ++runs; }
    int runs = 0;
};

class IdleDetectionTest : public lm::test::LmTest {
  protected:
    void SetUp() override {
        LmTest::SetUp();
        mRoot->makeDirs("data/vendor/lm");
        FeatureInfo info;
        info.name = "Idler";
        mFeature = std::make_unique<Feature>(info);
        mFeature->mIdleTask = &mTask;
        Peer::features() = {nullptr, mFeature.get()};
    }
    void TearDown() override {
        Peer::features().clear();
        LmTest::TearDown();
    }
    using Peer = lm::test::LearningModulePeer;

    CountingIdleTask mTask;
    std::unique_ptr<Feature> mFeature;
};

TEST_F(IdleDetectionTest, BatteryDecidesWhetherIdleWorkRuns) {
    const std::string statusPath = root() + "/sys/class/power_supply/battery/status";
    const std::string capacityPath = root() + "/sys/class/power_supply/battery/capacity";
    struct Case {
        const char* status;    // null: no file
        const char* capacity;  // null: no file
        bool force;
        int runs;
        std::string message;  // the one line logged, or empty
    };
    const Case cases[] = {
        {"Full\n", "50\n", false, 1, ""},
        {"Charging\n", "80\n", false, 1, ""},
        {"Charging", "100", false, 1, ""},
        {"Not charging\n", "80\n", false, 0, ""},
        {"Discharging\n", "100\n", false, 0, ""},
        {"Charging \n", "80\n", false, 0, ""},
        {"charging\n", "80\n", false, 0, ""},
        {nullptr, "80\n", false, 0,
         "Not able to open " + statusPath + ", Error: No such file or directory"},
        {"Full\n", nullptr, false, 0,
         "Not able to open " + capacityPath + ", Error: No such file or directory"},
        {nullptr, nullptr, true, 1, ""},
        {"Discharging\n", "3\n", true, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status ? c.status : "(none)") + "/" +
                     (c.capacity ? c.capacity : "(none)") + (c.force ? " forced" : ""));
        std::remove(statusPath.c_str());
        std::remove(capacityPath.c_str());
        if (c.status != nullptr) {
            mRoot->writeFile("sys/class/power_supply/battery/status", c.status);
        }
        if (c.capacity != nullptr) {
            mRoot->writeFile("sys/class/power_supply/battery/capacity", c.capacity);
        }
        mLog.reset();
        mLog = std::make_unique<lm::test::LogCapture>();
        mTask.runs = 0;
        Peer::idleStop().store(false);
        runIdleWithDeadline(c.force);
        EXPECT_EQ(mTask.runs, c.runs);
        EXPECT_FALSE(Peer::idleRunning());
        if (c.message.empty()) {
            EXPECT_TRUE(mLog->records().empty()) << mLog->dump();
        } else {
            EXPECT_EQ(mLog->count("Core", "detectAndRunIdle", c.message), 1) << mLog->dump();
        }
    }
}

}  // namespace
