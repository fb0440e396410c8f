// The meter base class: payloads and stops, the pending payloads, the failures of the update
// operations, the wake-up through MeterFwk, and the allocation failures of the meter framework.
#include <lm/Meter.h>
#include <lm/MeterFwk.h>
#include <lm/MeterMgr.h>
#include <lm/ThreadHelper.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "FailingAllocator.h"
#include "LmTestEnv.h"

namespace {

// Adds only an empty collect() and the inherited constructors, so the payload queue, stop flag and
// framework pointer that the tests see are the base class's own.
class IdleMeter : public Meter {
  public:
    using Meter::Meter;
    void collect() override {}
};

AsyncTriggerPayload payload(uint32_t id, int32_t type) {
    AsyncTriggerPayload p;
    p.asyncId = id;
    p.asyncType = type;
    return p;
}

using Key = std::pair<uint32_t, int32_t>;

// Reads through getAsyncUpdates, which leaves the pending payloads in place, so a test can call
// this repeatedly. Comparing the result checks number and order as well as values, but not a
// payload's args.
std::vector<Key> keys(Meter& meter) {
    std::vector<AsyncTriggerPayload> updates;
    meter.getAsyncUpdates(updates);
    std::vector<Key> result;
    for (const auto& update : updates) {
        result.emplace_back(update.asyncId, update.asyncType);
    }
    return result;
}

// The meter's own pending list, handed back to it as the output of getAsyncUpdates, which must
// leave it alone; taken without the lock, which that call takes itself.
std::vector<AsyncTriggerPayload>& ownUpdates(Meter& meter) LM_NO_THREAD_SAFETY_ANALYSIS {
    return meter.mAsyncUpdates;
}

class MeterTest : public lm::test::LmTest {};

TEST_F(MeterTest, StopPayloadSetsTheFlagAndAnyOtherPayloadIsQueued) {
    struct Step {
        Key payload;
        bool stop;
        std::vector<Key> queued;
    };
    // All steps run on one meter, so each row's queue includes what earlier rows left. The stop
    // flag follows the latest payload: {5, 1} turns it off again, and the second {0, -1} turns it
    // on without dropping the queued {5, 1}.
    const Step steps[] = {
        {{0, -1}, true, {}},
        {{5, 1}, false, {{5, 1}}},
        {{0, -1}, true, {{5, 1}}},
        {{0, 2}, false, {{5, 1}, {0, 2}}},  // id 0 with a type is an ordinary payload
    };
    IdleMeter meter;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.payload.first << "," << step.payload.second);
        meter.asyncTriggerUpdate(payload(step.payload.first, step.payload.second));
        EXPECT_EQ(meter.hasStopNotification(), step.stop);
        EXPECT_EQ(keys(meter), step.queued);
    }
}

TEST_F(MeterTest, PendingPayloadsStayUntilCleared) {
    IdleMeter meter;
    meter.asyncTriggerUpdate(payload(5, 1));
    meter.asyncTriggerUpdate(payload(6, 2));
    const std::vector<Key> both{{5, 1}, {6, 2}};
    EXPECT_EQ(keys(meter), both);
    EXPECT_EQ(keys(meter), both);

    // Three old entries against two pending ones tell the outcomes apart: appending would give 5,
    // and overwriting without shrinking would leave 3.
    std::vector<AsyncTriggerPayload> out{payload(9, 9), payload(9, 9), payload(9, 9)};
    meter.getAsyncUpdates(out);
    EXPECT_EQ(out.size(), 2u);  // replaced, not appended
    // Here source and destination are the same vector, so clearing the output before copying would
    // lose both payloads.
    meter.getAsyncUpdates(ownUpdates(meter));
    EXPECT_EQ(keys(meter), both);

    meter.clearAsyncUpdates();
    EXPECT_TRUE(keys(meter).empty());
    EXPECT_TRUE(mLog->records().empty()) << mLog->dump();
}

TEST_F(MeterTest, ConstructorsTakeTheNameAndMakeTheFramework) {
    MeterInfo info;
    info.name = "LaunchMeter";
    info.fields = {"a", "b"};
    info.samples = 7;
    IdleMeter fromInfo(info);
    EXPECT_EQ(fromInfo.mName, "LaunchMeter");
    EXPECT_EQ(fromInfo.mMeterInfo.fields, info.fields);
    EXPECT_EQ(fromInfo.mMeterInfo.samples, 7);

    std::string name = "Named";
    IdleMeter named(name);
    EXPECT_EQ(named.mName, "Named");
    // The name constructor fills mName only; the name inside mMeterInfo stays empty, unlike with
    // the MeterInfo constructor above.
    EXPECT_TRUE(named.mMeterInfo.name.empty());

    for (Meter* meter : {static_cast<Meter*>(&fromInfo), static_cast<Meter*>(&named)}) {
        ASSERT_NE(meter->mFwk, nullptr);
        EXPECT_EQ(meter->mFwk->mHelper, nullptr);
        EXPECT_EQ(meter->mFwk->mReceiver, nullptr);
        EXPECT_FALSE(meter->hasStopNotification());
    }

    // With allocation failing, construction must still complete, leaving mFwk null instead of
    // throwing. The -1 ends the failures before the expectations run, as those may allocate too.
    lm::test::failAllocationAfter(0);
    IdleMeter withoutFramework;
    lm::test::failAllocationAfter(-1);
    EXPECT_EQ(withoutFramework.mFwk, nullptr);
}

TEST_F(MeterTest, FailedCopiesAreLoggedAndLoseNothingElse) {
    IdleMeter meter;
    AsyncTriggerPayload withArgs = payload(5, 1);
    // Filled before failures are switched on, so that the bad_alloc comes from the meter's own
    // work and not from building the payload.
    withArgs.args = {1, 2, 3};

    lm::test::failAllocationAfter(0);
    meter.asyncTriggerUpdate(withArgs);
    lm::test::failAllocationAfter(-1);
    EXPECT_TRUE(keys(meter).empty());
    EXPECT_EQ(mLog->count("Meter", "asyncTriggerUpdate",
                          "Caught Exception: std::bad_alloc in asyncTriggerUpdate"),
              1)
        << mLog->dump();

    // The same payload is accepted once memory is back, which also gives getAsyncUpdates something
    // to copy when it fails next.
    meter.asyncTriggerUpdate(withArgs);
    std::vector<AsyncTriggerPayload> out{payload(9, 9)};
    lm::test::failAllocationAfter(0);
    meter.getAsyncUpdates(out);
    lm::test::failAllocationAfter(-1);
    // A failed copy must leave the caller's vector as it was, so the old {9, 9} entry is still
    // there.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].asyncId, 9u);
    EXPECT_EQ(mLog->count("Meter", "getAsyncUpdates",
                          "Caught Exception: std::bad_alloc in getAsyncUpdates"),
              1)
        << mLog->dump();
    // The mutex was released: the meter still works.
    EXPECT_EQ(keys(meter), (std::vector<Key>{{5, 1}}));
}

TEST_F(MeterTest, WakeUpNeedsAThreadThatHasReachedItsWait) {
    IdleMeter meter;
    // Without a helper the wake-up is refused silently; with a helper whose thread is not waiting,
    // as below, it is refused and logged.
    EXPECT_FALSE(meter.mFwk->wakeUp(nullptr));
    EXPECT_TRUE(mLog->records().empty()) << mLog->dump();

    ThreadHelper helper("Feat IdleMeter", false);  // no thread started
    meter.mFwk->mHelper = &helper;
    EXPECT_FALSE(meter.mFwk->wakeUp(nullptr));
    char expected[128];
    // The text must match in full, including the leading space and the newline; the 0 is the
    // helper's readiness.
    std::snprintf(expected, sizeof(expected),
                  " Failed to wakeUp Meter. (helper,readiness)=(%p,0)\n",
                  static_cast<void*>(&helper));
    EXPECT_EQ(mLog->count("Meter", "wakeUp", expected), 1) << mLog->dump();
    // A refused wake-up must leave nothing behind in the helper, neither a count nor a signal,
    // that a thread reaching its wait later could take for a real one.
    helper.lock();
    EXPECT_EQ(helper.mPendingWakeups, 0u);
    EXPECT_FALSE(helper.mSignalled);
    helper.unlock();
}

TEST_F(MeterTest, MeterWhoseHelperCannotBeAllocatedIsMissing) {
    // With no meters configured the manager starts without helpers, so the empty mHelpers below
    // shows that the failed one was not added, not even as a null entry.
    const FeatureInfo noMeters;
    MeterMgr mgr(noMeters, nullptr, 0);
    MeterInfo info;
    info.name = "AnyMeter";
    lm::test::failAllocationAfter(0);
    mgr.createMeterHelper(info);
    lm::test::failAllocationAfter(-1);
    EXPECT_TRUE(mgr.mHelpers.empty());
    EXPECT_EQ(mLog->count("MetaMeter", "createMeterHelper", "Failed to create Meter Helper"), 1)
        << mLog->dump();
}

}  // namespace
