// Display off and on from the host start and stop the features' idle work.
#include "CoreHarness.h"
#include "probe/TestProbe.h"

namespace lm::test {
namespace {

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
    // A hint after display on reaches the feature: dispatch goes on.
    void expectDispatchGoesOn() {
        Hint launch;
        launch.id = 0x1001;
        launch.text = "after";
        ASSERT_EQ(submit(launch), 0);
        EXPECT_TRUE(probe::waitFor([](const std::vector<std::string>& events) {
            for (const auto& e : events) {
                if (e.rfind("run ProbeA id=0x1001 type=0 text=after ", 0) == 0) {
                    return true;
                }
            }
            return false;
        }));
    }
    // Display on while the battery wait of five minutes runs ends it at once, without idle work.
    void expectDisplayOnEndsTheWait() {
        display(0x1040);
        display(0x1040);  // idle detection already runs: no second run
        display(0x1041);
        expectDispatchGoesOn();
        EXPECT_TRUE(probe::eventsStartingWith("idle ").empty());
    }
};

TEST_F(CoreIdleTest, DisplayOffWithHintType99RunsIdleWorkAtOnce) {
    startWithIdleFeature();  // no battery files at all
    display(0x1040, 99);
    EXPECT_TRUE(probe::waitForCount("idle ProbeA stop=0", 1));
    display(0x1041);
    expectDispatchGoesOn();
    EXPECT_EQ(probe::eventsStartingWith("idle ").size(), 1u);
}

TEST_F(CoreIdleTest, ChargingBelowHalfWaitsUntilDisplayOn) {
    writeBattery("Charging", "49");
    startWithIdleFeature();
    expectDisplayOnEndsTheWait();
}

TEST_F(CoreIdleTest, CapacityWithoutANumberCountsAsEmpty) {
    writeBattery("Full", "unknown");
    startWithIdleFeature();
    expectDisplayOnEndsTheWait();
}

}  // namespace
}  // namespace lm::test
