// The meter manager with meters from the test meter library: collection cycles, key matching,
// missing meters, stops, refused wake-ups, the ready latch and deletion during a cycle.
#include <stdexcept>
#include <thread>

#include "MeterTestSupport.h"

namespace {

using lm::test::Counters;
using lm::test::counters;
using lm::test::featureInfo;
using lm::test::meterInfo;
using lm::test::payload;
using lm::test::trigger;
using lm::test::waitUntil;

class MeterMgrTest : public lm::test::MeterTest {
  protected:
    void SetUp() override {
        MeterTest::SetUp();
        mState = std::make_unique<FeatureState>("Feat");
        mReceiver = std::make_unique<lm::test::TestMetaMeter>(mNoMeters, *mState);
    }
    // The receiver goes before the state it was built from, the reverse of SetUp. The null check
    // lets this run even when there is no mControl.
    void TearDown() override {
        if (mControl != nullptr) {
            mControl->releaseAll();
        }
        mReceiver.reset();
        mState.reset();
        MeterTest::TearDown();
    }

    // Returns only after waiting for the meter threads to park, because a wake-up sent to a thread
    // that has not reached its wait is refused and the cycle would then come up short. The wait
    // uses EXPECT since ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<MeterMgr> makeMgr(const FeatureInfo& info) {
        auto mgr = std::make_unique<MeterMgr>(info, mReceiver.get(), 0);
        EXPECT_TRUE(waitUntil([&] { return lm::test::threadsParked(*mgr); }));
        return mgr;
    }

    const FeatureInfo mNoMeters{};
    std::unique_ptr<FeatureState> mState;
    std::unique_ptr<lm::test::TestMetaMeter> mReceiver;
};

TEST_F(MeterMgrTest, CycleCompletesOnlyWhenEveryMeterHasReported) {
    const FeatureInfo info = featureInfo("Feat", {meterInfo("MeterA", {trigger(10, true)}),
                                                  meterInfo("MeterB", {trigger(11, false)})});
    auto mgr = makeMgr(info);
    ASSERT_EQ(mgr->mMeters.size(), 2u);
    Meter* a = mgr->mMeters[0];
    Meter* b = mgr->mMeters[1];
    // The tests call startMeters directly, so they open the cycle by hand; an idle manager would
    // ignore the trigger.
    lm::test::setState(*mgr, MeterMgr::kCollecting);

    mgr->startMeters(payload(10), false);
    // started is raised inside startMeters and can be checked at once. received is raised from the
    // meter's own thread, so it has to be waited for.
    EXPECT_EQ(counters(*mgr).started, 1u);
    ASSERT_TRUE(waitUntil([&] { return counters(*mgr).received == 1; }));
    EXPECT_EQ(mControl->collects(b), 0u);
    EXPECT_EQ(counters(*mgr).state, MeterMgr::kCollecting);  // 1 of 2: the cycle stays open

    // A second trigger for A in the same cycle is queued without a second wake-up.
    mgr->startMeters(payload(10, lm::test::kType, "other"), false);
    // Counters lists state, started and received in that order. Both counts stay at 1 although A
    // has now been triggered twice.
    EXPECT_EQ(counters(*mgr), (Counters{1, 1, 1}));
    std::vector<AsyncTriggerPayload> updates;
    a->getAsyncUpdates(updates);
    EXPECT_EQ(updates.size(), 2u);
    EXPECT_TRUE(mReceiver->deliveries().empty());

    mgr->startMeters(payload(11), false);
    ASSERT_TRUE(mReceiver->waitDeliveries(1));
    // The whole meter list is delivered, in mMeters order, once B's report makes it 2 of 2.
    EXPECT_EQ(mReceiver->deliveries()[0], (std::vector<Meter*>{a, b}));
    // The receiver is called before the manager resets, so a delivery can be visible while the
    // counters still hold the old cycle. Checking them without waiting would be a race.
    ASSERT_TRUE(waitUntil([&] { return counters(*mgr) == Counters{0, 0, 0}; }));
    EXPECT_FALSE(lm::test::anyPending(*mgr));
    EXPECT_EQ(mControl->collects(a), 1u);
    EXPECT_EQ(mControl->collects(b), 1u);
    // The reset after the cycle: payloads dropped, stop sent.
    a->getAsyncUpdates(updates);
    EXPECT_TRUE(updates.empty());
    EXPECT_TRUE(a->hasStopNotification());
    EXPECT_EQ(mReceiver->metersWithoutUpdates(), 0);
    ASSERT_EQ(mControl->records().size(), 2u);
    // A thread is named after the feature and its meter. The order of the records is fixed because
    // B was triggered only after A's report had been counted.
    EXPECT_EQ(mControl->records()[0].threadName, "Feat MeterA");
    EXPECT_EQ(mControl->records()[1].threadName, "Feat MeterB");
    EXPECT_TRUE(mLog->records().empty()) << mLog->dump();
}

TEST_F(MeterMgrTest, TriggerKeysMatchExactly) {
    const FeatureInfo info =
        featureInfo("Feat", {meterInfo("MeterA", {trigger(10, true)}),
                             meterInfo("MeterB", {trigger(11, false)}),
                             meterInfo("MeterC", {trigger(12, true, -1)}),
                             // Listed twice under one key: two payloads, one wake-up.
                             meterInfo("MeterD", {trigger(13, true), trigger(13, false)})});
    // Id and type must both match. A type of -1 is compared like any other value and is no
    // wildcard: {12, 3} misses MeterC, which is listed with -1, and {10, -1} misses MeterA.
    const struct {
        uint32_t id;
        int32_t type;
        bool valid;
        // One primary entry under the key is enough: 13 is listed both as primary and as
        // secondary, and counts as primary.
        bool primary;
        int woken;  // index of the meter woken, -1 for none
        // Payloads expected on the woken meter; the other meters must have none, which also shows
        // that the previous case left nothing behind.
        size_t updates;
    } cases[] = {
        {10, 1, true, true, 0, 1},    {10, -1, false, false, -1, 0}, {10, 2, false, false, -1, 0},
        {11, 1, true, false, 1, 1},   {11, -1, false, false, -1, 0}, {12, -1, true, true, 2, 1},
        {12, 3, false, false, -1, 0}, {13, 1, true, true, 3, 2},     {14, 1, false, false, -1, 0},
    };
    auto mgr = makeMgr(info);
    ASSERT_EQ(mgr->mMeters.size(), 4u);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << "," << c.type);
        EXPECT_EQ(mgr->isValidAsync(payload(c.id, c.type)), c.valid);
        EXPECT_EQ(mgr->isPrimaryASync(payload(c.id, c.type)), c.primary);

        lm::test::setState(*mgr, MeterMgr::kCollecting);
        mgr->startMeters(payload(c.id, c.type), false);
        // Counts meters, not matching entries: id 13 queues two payloads on MeterD but still gives
        // 1.
        EXPECT_EQ(counters(*mgr).started, c.woken >= 0 ? 1u : 0u);
        for (size_t i = 0; i < mgr->mMeters.size(); ++i) {
            std::vector<AsyncTriggerPayload> updates;
            mgr->mMeters[i]->getAsyncUpdates(updates);
            EXPECT_EQ(updates.size(), static_cast<int>(i) == c.woken ? c.updates : 0u) << i;
        }
        // End the cycle once the woken meter has reported.
        ASSERT_TRUE(waitUntil([&] { return lm::test::noMeterRunning(*mgr); }));
        // Held to the end of the iteration, so that the reset and the return to idle appear to the
        // meter threads as one step.
        lm::PosixMutexLock lock(mgr->mMutex);
        mgr->reset();
        mgr->mState = MeterMgr::kIdle;
    }
}

TEST_F(MeterMgrTest, ManagerWithAMissingMeterNeverCompletesACycle) {
    // Only a name that no class registered is said, and only by manager 0 (its twin in the meta
    // meter holds the same configuration).
    const struct {
        const char* missing;
        unsigned index;
        // Number of log lines expected. NoFwkMeter gives 0 even for manager 0, since its absence
        // has another cause than an unregistered name.
        int said;
    } cases[] = {{"NoSuchMeter", 0, 1}, {"NoSuchMeter", 1, 0}, {"NoFwkMeter", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.missing << " manager " << c.index);
        // Emptied first because a plain assignment would build the new capture before destroying
        // the old one, and the old one would then remove the sink after the new one had been set
        // up.
        mLog.reset();  // the old capture removes the sink as it goes
        mLog = std::make_unique<lm::test::LogCapture>();
        const FeatureInfo info = featureInfo("Feat", {meterInfo("MeterA", {trigger(10, true)}),
                                                      meterInfo(c.missing, {trigger(11, false)})});
        auto mgr = std::make_unique<MeterMgr>(info, mReceiver.get(), c.index);
        ASSERT_TRUE(waitUntil([&] { return lm::test::threadsParked(*mgr); }));
        EXPECT_EQ(mLog->count("MetaMeter", "createMeterHelper",
                              std::string("Feat: meter ") + c.missing +
                                  " is not registered; its cycles never complete"),
                  c.said)
            << mLog->dump();
        EXPECT_EQ(static_cast<int>(mLog->records().size()), c.said) << mLog->dump();
        // mNumMeters counts the configured meters and mMeters those that could be made. This gap
        // of 2 against 1 is what keeps a cycle from completing: received can reach 1 at most.
        EXPECT_EQ(mgr->mNumMeters, 2u);
        ASSERT_EQ(mgr->mMeters.size(), 1u);
        EXPECT_TRUE(mgr->isValidAsync(payload(11)));  // the missing meter's key stays valid

        lm::test::setState(*mgr, MeterMgr::kCollecting);
        mgr->startMeters(payload(10), false);
        mgr->startMeters(payload(11), false);
        // Trigger 11 is valid but has no meter to wake, so only A is counted.
        EXPECT_EQ(counters(*mgr).started, 1u);
        ASSERT_TRUE(waitUntil([&] { return counters(*mgr).received == 1; }));
        EXPECT_EQ(counters(*mgr), (Counters{MeterMgr::kCollecting, 1, 1}));
        EXPECT_TRUE(mReceiver->deliveries().empty());
    }
}

// A meter whose collect throws still counts as having reported. Both kinds are covered: a
// std::exception, whose text is logged, and another thrown type, which is logged without any text.
TEST_F(MeterMgrTest, ExceptionsFromCollectDoNotStopTheCycle) {
    const FeatureInfo info =
        featureInfo("Feat", {meterInfo("MeterA", {trigger(10, true)}, {{"throw", "std"}}),
                             meterInfo("MeterB", {trigger(10, true)}, {{"throw", "other"}})});
    auto mgr = makeMgr(info);
    lm::test::setState(*mgr, MeterMgr::kCollecting);
    mgr->startMeters(payload(10), false);
    ASSERT_TRUE(mReceiver->waitDeliveries(1));
    // Both meters are delivered although neither collect returned normally.
    EXPECT_EQ(mReceiver->deliveries()[0], mgr->mMeters);
    ASSERT_TRUE(waitUntil([&] { return counters(*mgr) == Counters{0, 0, 0}; }));
    EXPECT_EQ(mLog->count("ThreadHelper", "thread_callback",
                          "Caught Exception: collect failed in collect"),
              1)
        << mLog->dump();
    EXPECT_EQ(mLog->count("ThreadHelper", "thread_callback", "Caught Exception in collect"), 1)
        << mLog->dump();
}

TEST_F(MeterMgrTest, ExceptionFromTheReceiverIsLoggedAndTheCycleEnds) {
    class ThrowingReceiver : public MetaMeter {
      public:
        using MetaMeter::MetaMeter;
        void handleMeterData(std::vector<Meter*>) override {
            throw std::runtime_error("receiver failed");
        }
    };
    // Declared before the manager so that it is destroyed after it: the manager's threads call
    // into this object until they end.
    ThrowingReceiver receiver(mNoMeters, *mState);
    const FeatureInfo info = featureInfo("Feat", {meterInfo("MeterA", {trigger(10, true)})});
    MeterMgr mgr(info, &receiver, 0);
    ASSERT_TRUE(waitUntil([&] { return lm::test::threadsParked(mgr); }));
    lm::test::setState(mgr, MeterMgr::kCollecting);
    mgr.startMeters(payload(10), false);
    ASSERT_TRUE(mLog->waitFor("MetaMeter", "notifyReceiver",
                              "Caught Exception: receiver failed in handleMeterData"))
        << mLog->dump();
    // The exception is caught before the reset, so the counters still return to zero and the
    // manager can take another cycle.
    ASSERT_TRUE(waitUntil([&] { return counters(mgr) == Counters{0, 0, 0}; }));
}

TEST_F(MeterMgrTest, LastReportFromAStoppedMeterResetsWithoutTheReceiver) {
    const FeatureInfo info = featureInfo("Feat", {meterInfo("MeterA", {trigger(10, true)})});
    auto mgr = makeMgr(info);
    Meter* a = mgr->mMeters.at(0);
    // The hold must be in place before the trigger, or A could finish collecting before the stop
    // is sent.
    mControl->hold(a);
    lm::test::setState(*mgr, MeterMgr::kCollecting);
    mgr->startMeters(payload(10), false);
    ASSERT_TRUE(mControl->waitHeld(a));
    // Stopping only notifies the meter, which is still inside collect, so received stays 0 until A
    // is released.
    mgr->stopMeters();
    EXPECT_TRUE(a->hasStopNotification());
    EXPECT_EQ(counters(*mgr), (Counters{MeterMgr::kCollecting, 1, 0}));  // nothing counted
    mControl->release(a);
    // A's report is 1 of 1 and would normally be delivered. With the stop flag set, the manager
    // goes straight to the reset.
    ASSERT_TRUE(waitUntil([&] { return counters(*mgr) == Counters{0, 0, 0}; }));
    EXPECT_TRUE(mReceiver->deliveries().empty());
}

TEST_F(MeterMgrTest, RefusedWakeUpIsNotCounted) {
    const FeatureInfo info = featureInfo("Feat", {meterInfo("RefusingMeter", {trigger(10, true)}),
                                                  meterInfo("MeterB", {trigger(10, true)})});
    auto mgr = makeMgr(info);
    lm::test::setState(*mgr, MeterMgr::kCollecting);
    mgr->startMeters(payload(10), false);
    // A refused wake-up must not leave the helper marked as pending, since no report will follow
    // to clear the mark.
    EXPECT_FALSE(mgr->mHelpers.at(0)->mPending);
    EXPECT_EQ(counters(*mgr).started, 1u);  // B only
    ASSERT_TRUE(waitUntil([&] { return counters(*mgr).received == 1; }));
    // B's report matches started, yet the cycle stays open: completion is measured against the two
    // configured meters, not against those that were woken.
    EXPECT_EQ(counters(*mgr), (Counters{MeterMgr::kCollecting, 1, 1}));
}

TEST_F(MeterMgrTest, IdleManagerDoesNotWake) {
    const FeatureInfo info = featureInfo("Feat", {meterInfo("MeterA", {trigger(10, true)})});
    auto mgr = makeMgr(info);
    // Neither state may start a meter, and the trigger must leave the state itself unchanged.
    for (uint32_t state : {MeterMgr::kIdle, MeterMgr::kStopping}) {
        lm::test::setState(*mgr, state);
        mgr->startMeters(payload(10), false);
        EXPECT_EQ(counters(*mgr), (Counters{state, 0, 0}));
        EXPECT_FALSE(lm::test::anyPending(*mgr));
    }
}

TEST_F(MeterMgrTest, ReadyLatchIsSharedByAllManagers) {
    // This manager has no meters and so no thread that could set the latch. It turns ready only
    // through the other manager's threads. The first check relies on the latch being clear when
    // the test begins.
    MeterMgr empty(mNoMeters, mReceiver.get(), 1);
    EXPECT_FALSE(empty.isReady());
    const FeatureInfo info = featureInfo("Feat", {meterInfo("MeterA", {trigger(10, true)})});
    auto mgr = makeMgr(info);
    EXPECT_TRUE(mgr->isReady());  // its threads are parked
    EXPECT_TRUE(empty.isReady());
}

TEST_F(MeterMgrTest, DeletingDuringACycleEndsEveryThreadBeforeAnyMeterGoes) {
    const FeatureInfo info = featureInfo("Feat", {meterInfo("MeterA", {trigger(10, true)}),
                                                  meterInfo("MeterB", {trigger(10, true)})});
    auto mgr = makeMgr(info);
    Meter* b = mgr->mMeters.at(1);
    mControl->hold(b);
    lm::test::setState(*mgr, MeterMgr::kCollecting);
    mgr->startMeters(payload(10), false);
    ASSERT_TRUE(mControl->waitHeld(b));
    // Once A has been counted, B's report is certain to be the last one, which is the report that
    // triggers the reset.
    ASSERT_TRUE(waitUntil([&] { return counters(*mgr).received == 1; }));

    // B's report, the last of the cycle, resets both meters: it comes once the deletion has
    // asked B's thread to end.
    ThreadHelper* bThread = mgr->mHelpers.at(1)->mThreadHelper;
    std::thread deleter([&] { mgr.reset(); });
    // EXPECT and not ASSERT: returning early would destroy a joinable std::thread and terminate
    // the program, and B would stay held.
    EXPECT_TRUE(waitUntil([&] {
        bThread->lock();
        bool stopping = bThread->mStop;
        bThread->unlock();
        return stopping;
    }));
    mControl->release(b);
    deleter.join();
    // Both meters are gone only after B's late report has touched them. Destroying A before B's
    // thread had ended would make that reset use a dead meter.
    EXPECT_EQ(mControl->destroyed(), 2);
    EXPECT_EQ(mControl->collects(b), 1u);
}

}  // namespace
