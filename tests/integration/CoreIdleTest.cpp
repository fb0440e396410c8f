// Display off and on from the host start and stop the features' idle work.
#include <lm/HintIds.h>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "CoreHarness.h"
#include "ThreadWaits.h"
#include "probe/TestProbe.h"

namespace lm::test {
namespace {

constexpr char kIdleThreadName[] = "lmIdle";

class CoreIdleTest : public CoreTest {
  protected:
    void startWithIdleFeature() {
        writeFeature(
            "a.xml",
            {"ProbeA", "libprobefeature.so", {"VENDOR_HINT_ACTIVITY_START"}, {{"Idle", "1"}}, ""});
        startModule();
        ASSERT_TRUE(waitReady()) << mLog->dump();
    }
    void display(uint32_t id, int32_t type = 0) {
        Hint hint;
        hint.id = id;
        hint.type = type;
        ASSERT_EQ(submit(hint), 0);
    }
    // A launch submitted now reaches the feature: the core thread has handled every hint before
    // it, and dispatch goes on.
    void expectDispatchGoesOn() {
        Hint launch;
        launch.id = lm::VENDOR_HINT_ACTIVITY_START;
        launch.text = "after";
        ASSERT_EQ(submit(launch), 0);
        ++mLaunches;
        EXPECT_TRUE(probe::waitForCount("run ProbeA id=0x1001 type=0 text=after ", mLaunches));
    }

    size_t mLaunches = 0;
};

// The idle threads that `before` did not have.
std::vector<pid_t> newIdleThreads(const std::map<pid_t, std::string>& before) {
    std::vector<pid_t> found;
    for (const auto& [tid, name] : threadsOfThisProcess()) {
        if (name == kIdleThreadName && before.count(tid) == 0) {
            found.push_back(tid);
        }
    }
    return found;
}

enum class IdleRun { kUndecided, kRan, kWaits };

std::ostream& operator<<(std::ostream& out, IdleRun run) {
    return out << (run == IdleRun::kRan     ? "ran its idle work"
                   : run == IdleRun::kWaits ? "waits for the battery"
                                            : "undecided");
}

// Waits until the idle run that a display off started has decided: its idle work ran (an idle
// event beyond the first `idleEvents`), or its thread, the idle thread that `before` did not have,
// waits with a deadline: the battery wait.
IdleRun waitForDecision(const std::map<pid_t, std::string>& before, size_t idleEvents) {
    IdleRun run = IdleRun::kUndecided;
    waitUntil([&] {
        if (probe::eventsStartingWith("idle ").size() > idleEvents) {
            run = IdleRun::kRan;
        } else {
            for (pid_t tid : newIdleThreads(before)) {
                run = inTimedWait(tid) ? IdleRun::kWaits : run;
            }
        }
        return run != IdleRun::kUndecided;
    });
    return run;
}

TEST_F(CoreIdleTest, DisplayOffWithHintType99RunsIdleWorkAtOnce) {
    startWithIdleFeature();  // no battery files at all
    display(lm::VENDOR_HINT_DISPLAY_OFF, 99);
    EXPECT_TRUE(probe::waitForCount("idle ProbeA stop=0", 1));
    display(lm::VENDOR_HINT_DISPLAY_ON);
    expectDispatchGoesOn();
    EXPECT_EQ(probe::eventsStartingWith("idle ").size(), 1u);
}

// The rows run in turn on one module, each from display off to display on. A row that waits is
// seen in the battery wait before display on comes, so that the battery, not display on, is what
// keeps its idle work from running; display on then ends the wait at once. Each run after the
// first follows a display on, so it also shows that display off clears the stop flag that display
// on raised (a run would otherwise see the flag raised, or not run at all).
TEST_F(CoreIdleTest, EachDisplayOffReadsTheBatteryAndRunsOrWaits) {
    if (const std::string why = syscallsUnreadable(); !why.empty()) {
        GTEST_SKIP() << "where the idle thread waits cannot be read: " << why;
    }
    startWithIdleFeature();
    struct Case {
        const char* status;
        const char* capacity;
        int32_t type;
        IdleRun run;
    };
    const Case cases[] = {
        {"Charging", "49", 0, IdleRun::kWaits},
        {"Charging", "49", 99, IdleRun::kRan},  // forced, right after display on ended a wait
        {"Full", "50", 0, IdleRun::kRan},
        {"Full", "unknown", 0, IdleRun::kWaits},  // a capacity without a number counts as 0
        {"Charging", "100", 0, IdleRun::kRan},
    };
    size_t idleEvents = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + c.capacity + ", type " + std::to_string(c.type));
        writeBattery(c.status, c.capacity);
        const std::map<pid_t, std::string> before = threadsOfThisProcess();
        display(lm::VENDOR_HINT_DISPLAY_OFF, c.type);
        ASSERT_EQ(waitForDecision(before, idleEvents), c.run) << mLog->dump();
        if (c.run == IdleRun::kRan) {
            ++idleEvents;
            ASSERT_EQ(probe::eventsStartingWith("idle ").back(), "idle ProbeA stop=0");
        } else {
            // Display off while the run waits starts no second run.
            display(lm::VENDOR_HINT_DISPLAY_OFF, c.type);
            expectDispatchGoesOn();
            EXPECT_EQ(newIdleThreads(before).size(), 1u);
        }
        display(lm::VENDOR_HINT_DISPLAY_ON);
        expectDispatchGoesOn();
        EXPECT_TRUE(newIdleThreads(before).empty());  // display on joined the run
        ASSERT_EQ(probe::eventsStartingWith("idle ").size(), idleEvents);
    }
}

}  // namespace
}  // namespace lm::test
