// The scoped trace section: begins "<prefix><name>" with cookie 0 on tag 1 when asked to open,
// ends it under the same name however the scope is left, and writes nothing when not open.
#include <gtest/gtest.h>
#include <lm_host_platform.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "LmTestEnv.h"
#include "TraceSection.h"

namespace lm::test {
namespace {

class TraceSectionTest : public LmTest {
  protected:
    void SetUp() override {
        LmTest::SetUp();
        platform::setEnabledTraceTags(1);
        // Each event becomes one line of phase, tag, name and cookie, such as "b 1
        // LM-runPeriodic() Foo 0". The lock lets the sink be called from another thread than the
        // one reading the list.
        platform::setTraceSink([this](const platform::TraceEvent& event) {
            std::lock_guard<std::mutex> lock(mMutex);
            mEvents.push_back(std::string(1, static_cast<char>(event.phase)) + " " +
                              std::to_string(event.tag) + " " + event.name + " " +
                              std::to_string(event.cookie));
        });
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture, so it is removed before the fixture is
        // destroyed.
        platform::setTraceSink({});
        LmTest::TearDown();
    }

    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }

    std::mutex mMutex;
    std::vector<std::string> mEvents;
};

TEST_F(TraceSectionTest, OpenSectionEndsWithItsScope) {
    {
        const TraceSection section(true, "LM-runPeriodic() ", "Foo");
        // Checked while the section is still open: the begin event is there and the end event is
        // not, so the end comes from leaving the scope.
        EXPECT_EQ(events(), (std::vector<std::string>{"b 1 LM-runPeriodic() Foo 0"}));
    }
    EXPECT_EQ(events(), (std::vector<std::string>{"b 1 LM-runPeriodic() Foo 0",
                                                  "e 1 LM-runPeriodic() Foo 0"}));
}

TEST_F(TraceSectionTest, ThrownOutOfTheScopeStillEnds) {
    // Unwinding destroys the section before the exception is caught, so the end event is already
    // recorded when the next check reads the list.
    EXPECT_THROW(
        {
            const TraceSection section(true, "LM-storeAsync() ", "Bar");
            throw std::runtime_error("plug-in");
        },
        std::runtime_error);
    EXPECT_EQ(events(),
              (std::vector<std::string>{"b 1 LM-storeAsync() Bar 0", "e 1 LM-storeAsync() Bar 0"}));
}

TEST_F(TraceSectionTest, ClosedSectionWritesNothing) {
    { const TraceSection section(false, "LM-runAsyncIdle() ", "Foo"); }
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace lm::test
