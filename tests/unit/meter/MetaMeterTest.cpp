// The meta meter with meters from the test meter library: the routing table over the states of
// both managers, application states, superseded cycles, getSyncData and missing managers.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "MeterTestSupport.h"
#include "ScopedThreads.h"

namespace {

using lm::test::Counters;
using lm::test::counters;
using lm::test::featureInfo;
using lm::test::meterInfo;
using lm::test::payload;
using lm::test::TestMetaMeter;
using lm::test::trigger;
using lm::test::waitUntil;

constexpr uint32_t I = MeterMgr::kIdle;
constexpr uint32_t C = MeterMgr::kCollecting;
constexpr uint32_t S = MeterMgr::kStopping;

// Trigger keys of the default meters. Tests send 12 as a key to which neither of these meters
// listens.
constexpr uint32_t kPrimary = 10;
constexpr uint32_t kSecondary = 11;

// Owns the feature state and the meta meter built on it, and gives tests direct access to both
// managers, so that they can force states and read counters.
class MetaMeterTest : public lm::test::MeterTest {
  protected:
    void SetUp() override {
        MeterTest::SetUp();
        mState = std::make_unique<FeatureState>("Feat");
    }
    // The order matters: meters held in collect are let go first, or deleting the meta meter would
    // wait for their threads. The meta meter then goes before the state it was constructed with.
    void TearDown() override {
        if (mControl != nullptr) {
            mControl->releaseAll();
        }
        mMeta.reset();
        mState.reset();
        MeterTest::TearDown();
    }

    // A meta meter on meters A (primary trigger 10) and B (secondary trigger 11), or on `info`,
    // with every meter thread parked.
    TestMetaMeter& makeMeta(const FeatureInfo* info = nullptr) {
        // Ends the previous meta meter before the next is built, so two never share mState.
        // References from mgr() or an earlier makeMeta() dangle after this.
        mMeta.reset();
        mMeta = std::make_unique<TestMetaMeter>(info != nullptr ? *info : mInfo, *mState);
        EXPECT_TRUE(waitUntil([&] { return mMeta->parked(); }));
        return *mMeta;
    }

    // Moves the application to `state` along permitted transitions.
    void setAppState(const std::string& app, AppState state) {
        // Lists the writes that lead from a new application to each state: kAppState3 takes the
        // writes 1, 2 and 3, while 98 and 99 are reached in one step. kAppState0 writes nothing,
        // so it holds only for an application not written before.
        static const std::map<AppState, std::vector<AppState>> kPaths = {
            {kAppState0, {}},
            {kAppState1, {kAppState1}},
            {kAppState2, {kAppState1, kAppState2}},
            {kAppState3, {kAppState1, kAppState2, kAppState3}},
            {kAppState4, {kAppState1, kAppState2, kAppState3, kAppState4}},
            {kAppState5, {kAppState1, kAppState2, kAppState3, kAppState4, kAppState5}},
            {kAppState98, {kAppState98}},
            {kAppState99, {kAppState99}},
        };
        for (AppState step : kPaths.at(state)) {
            ASSERT_EQ(mState->writeState(app, step), 0) << app << " -> " << step;
        }
        ASSERT_EQ(mState->readState(app), state);
    }

    MeterMgr& mgr(int index) { return *mMeta->mMgr[index]; }

    // MeterA waits for the primary key and MeterB for the secondary one, so a cycle needs one
    // trigger of each to complete.
    const FeatureInfo mInfo =
        featureInfo("Feat", {meterInfo("MeterA", {trigger(kPrimary, true)}),
                             meterInfo("MeterB", {trigger(kSecondary, false)})});
    std::unique_ptr<FeatureState> mState;
    std::unique_ptr<TestMetaMeter> mMeta;
};

// Forces a pair of manager states, sends one payload and checks the code, both resulting states
// and the meters woken. A primary trigger needs an idle manager, manager 0 first, else -4; a
// secondary one needs a collecting manager, manager 0 first, else -5. A key without a listener
// gives -1, an application in the wrong state -6.
TEST_F(MetaMeterTest, RoutesByTheStatesOfBothManagers) {
    for (AppState state : {kAppState0, kAppState1, kAppState2, kAppState3, kAppState4, kAppState5,
                           kAppState98, kAppState99}) {
        setAppState("app" + std::to_string(state), state);
    }
    const struct {
        // Reading a row: {C, I, kPrimary, "app0", 0, I, C, 0, 1} starts with manager 0 collecting
        // and manager 1 idle. The primary trigger returns 0, manager 0 goes back to idle, and
        // manager 1 collects with one meter woken.
        uint32_t state0, state1;
        uint32_t id;
        std::string app;
        int code;
        uint32_t after0, after1;
        uint32_t started0, started1;  // meters woken on each manager
    } cases[] = {
        // Primary triggers.
        {I, I, kPrimary, "app0", 0, C, I, 1, 0},
        {I, C, kPrimary, "app0", 0, C, C, 1, 0},  // manager 1 is left alone
        {I, S, kPrimary, "app0", 0, C, S, 1, 0},
        {C, I, kPrimary, "app0", 0, I, C, 0, 1},  // manager 0 restored: nothing running, idle
        {C, C, kPrimary, "app0", -4, C, C, 0, 0},
        {C, S, kPrimary, "app0", -4, C, S, 0, 0},
        {S, I, kPrimary, "app0", 0, S, C, 0, 1},  // restoring a stopping manager changes nothing
        {S, C, kPrimary, "app0", -4, S, C, 0, 0},
        {S, S, kPrimary, "app0", -4, S, S, 0, 0},
        // Secondary triggers.
        {I, I, kSecondary, "app0", -5, I, I, 0, 0},
        {I, C, kSecondary, "app0", 0, I, C, 0, 1},
        {I, S, kSecondary, "app0", -5, I, S, 0, 0},
        {C, I, kSecondary, "app0", 0, C, I, 1, 0},
        {C, C, kSecondary, "app0", 0, C, C, 1, 0},
        {C, S, kSecondary, "app0", 0, C, S, 1, 0},
        {S, I, kSecondary, "app0", -5, S, I, 0, 0},
        {S, C, kSecondary, "app0", 0, S, C, 0, 1},
        {S, S, kSecondary, "app0", -5, S, S, 0, 0},
        // No meter listens to the key.
        {I, I, 12, "app0", -1, I, I, 0, 0},
        {C, I, 12, "app0", -1, C, I, 0, 0},
        // Only applications in state 0 or 2 pass.
        {I, I, kPrimary, "app2", 0, C, I, 1, 0},
        {I, C, kSecondary, "app2", 0, I, C, 0, 1},
        {I, I, kPrimary, "app1", -6, I, I, 0, 0},
        {I, C, kSecondary, "app1", -6, I, C, 0, 0},
        {I, I, kPrimary, "app3", -6, I, I, 0, 0},
        {I, I, kPrimary, "app4", -6, I, I, 0, 0},
        {I, I, kPrimary, "app5", -6, I, I, 0, 0},
        {I, I, kPrimary, "app98", -6, I, I, 0, 0},
        {I, I, kPrimary, "app99", -6, I, I, 0, 0},
    };
    // The log is kept across rows, so this counts the -1 rows so far. It ends at 2, and the last
    // check allows no further records: the codes -4, -5 and -6 must not log.
    int invalid = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "managers " << c.state0 << "," << c.state1 << " id "
                                        << c.id << " " << c.app);
        // Gives every row fresh managers, while the application states written above stay in
        // mState.
        makeMeta();
        mControl->holdAll(true);  // woken meters stay in collect: the counters hold still
        lm::test::setState(mgr(0), c.state0);
        lm::test::setState(mgr(1), c.state1);
        EXPECT_EQ(mMeta->handleAsync(payload(c.id, lm::test::kType, c.app)), c.code);
        // The last counter, of meters that have reported back, is 0 because woken meters are still
        // held in collect.
        EXPECT_EQ(counters(mgr(0)), (Counters{c.after0, c.started0, 0}));
        EXPECT_EQ(counters(mgr(1)), (Counters{c.after1, c.started1, 0}));
        invalid += c.code == -1 ? 1 : 0;
        EXPECT_EQ(mLog->count("MetaMeter", "handleAsync", "Feat Invalid Async"), invalid);
        // The woken meters run before their threads are ended.
        for (int index : {0, 1}) {
            for (const MeterMgr::MeterHelper* helper : mgr(index).mHelpers) {
                // Only a woken helper gets to collect; waiting for one that was not woken would
                // fail.
                if (helper->mPending) {
                    EXPECT_TRUE(mControl->waitHeld(helper->mMeter));
                }
            }
        }
        // Held threads must be free before the next makeMeta() deletes their managers.
        mControl->releaseAll();
    }
    // Deleted before the log is counted, so that records written during destruction are counted
    // too.
    mMeta.reset();
    EXPECT_EQ(static_cast<int>(mLog->records().size()), invalid) << mLog->dump();
}

// Holds manager 0's meter in collect while a second primary trigger arrives. Manager 0 cannot go
// idle with a meter still running, so it waits in the stopping state and drops the late result.
TEST_F(MetaMeterTest, SupersededCycleEndsWithoutReachingTheFeature) {
    TestMetaMeter& meta = makeMeta();
    Meter* a0 = mgr(0).mMeters.at(0);
    mControl->hold(a0);
    EXPECT_EQ(meta.handleAsync(payload(kPrimary)), 0);
    ASSERT_TRUE(mControl->waitHeld(a0));

    // Manager 0 is collecting and manager 1 idle, so this trigger starts a cycle on manager 1 and
    // stops the one on manager 0.
    EXPECT_EQ(meta.handleAsync(payload(kPrimary)), 0);
    EXPECT_EQ(counters(mgr(0)).state, S);
    EXPECT_TRUE(a0->hasStopNotification());
    EXPECT_EQ(counters(mgr(1)).state, C);
    // Manager 1's MeterA has reported, but its cycle stays open until the secondary key reaches
    // MeterB.
    ASSERT_TRUE(waitUntil([&] { return counters(mgr(1)).received == 1; }));

    mControl->release(a0);
    ASSERT_TRUE(waitUntil([&] { return counters(mgr(0)) == Counters{I, 0, 0}; }));
    EXPECT_TRUE(meta.deliveries().empty());

    // The secondary trigger goes to the collecting manager 1 and completes its cycle.
    EXPECT_EQ(meta.handleAsync(payload(kSecondary)), 0);
    ASSERT_TRUE(meta.waitDeliveries(1));
    EXPECT_EQ(meta.deliveries()[0], mgr(1).mMeters);
    ASSERT_TRUE(waitUntil([&] { return counters(mgr(1)) == Counters{I, 0, 0}; }));
    // Counted again once both managers are idle: a late delivery from manager 0 would make it two.
    EXPECT_EQ(meta.deliveries().size(), 1u);
    EXPECT_EQ(meta.metersWithoutUpdates(), 0);
}

// Holds the first completed cycle in handleMeterData until released, as a slow plug-in does.
class HoldingMetaMeter : public TestMetaMeter {
  public:
    using TestMetaMeter::TestMetaMeter;
    // release() comes first, because a thread waiting at the gate would keep deleteMeterMgrs()
    // from ending. Leaving the deletion to the base destructor would be too late, since this
    // class's mutex and condition variable are destroyed before it runs.
    ~HoldingMetaMeter() override {
        release();
        deleteMeterMgrs();  // the meter threads end while the gate still exists
    }

    // mHeld is set by the first call and never cleared, so later calls pass straight through.
    // Waiting gives up the mutex, which lets another manager's cycle overtake the held one. The
    // base call runs outside the lock and records the delivery only after the gate opens.
    void handleMeterData(std::vector<Meter*> meters) override {
        {
            std::unique_lock<std::mutex> lock(mGateMutex);
            if (!mHeld) {
                mHeld = true;
                mGateCv.notify_all();
                mGateCv.wait(lock, [this] { return mReleased; });
            }
        }
        TestMetaMeter::handleMeterData(std::move(meters));
    }

    // Gives false if no cycle arrives within the deadline. A hold that began earlier counts as
    // well, since mHeld stays set.
    bool waitHeld() {
        std::unique_lock<std::mutex> lock(mGateMutex);
        return mGateCv.wait_for(lock, lm::test::kDeadline, [this] { return mHeld; });
    }

    // The flag stays set, so a second call, as from the destructor, changes nothing, and a first
    // cycle arriving after release() does not wait.
    void release() {
        {
            std::lock_guard<std::mutex> lock(mGateMutex);
            mReleased = true;
        }
        mGateCv.notify_all();
    }

  private:
    std::mutex mGateMutex;
    std::condition_variable mGateCv;
    bool mHeld = false;
    bool mReleased = false;
};

// While manager 0 hands its completed cycle to the feature, a new primary trigger starts a cycle on
// manager 1; the secondary trigger that follows belongs to that cycle and completes it.
TEST_F(MetaMeterTest, SecondaryTriggerDuringADeliveryCompletesTheNewCycle) {
    auto holding = std::make_unique<HoldingMetaMeter>(mInfo, *mState);
    // The object does not move when its pointer does, so this reference stays valid and keeps the
    // derived type that waitHeld() and release() need.
    HoldingMetaMeter& meta = *holding;
    mMeta = std::move(holding);
    ASSERT_TRUE(waitUntil([&] { return meta.parked(); }));

    EXPECT_EQ(meta.handleAsync(payload(kPrimary)), 0);
    // Waits for MeterA's report, so that the secondary trigger is what completes the cycle.
    ASSERT_TRUE(waitUntil([&] { return counters(mgr(0)).received == 1; }));
    EXPECT_EQ(meta.handleAsync(payload(kSecondary)), 0);
    ASSERT_TRUE(meta.waitHeld());  // manager 0's cycle is being delivered

    EXPECT_EQ(meta.handleAsync(payload(kPrimary)), 0);
    EXPECT_EQ(counters(mgr(1)).state, C);
    ASSERT_TRUE(waitUntil([&] { return counters(mgr(1)).received == 1; }));
    EXPECT_EQ(meta.handleAsync(payload(kSecondary)), 0);
    ASSERT_TRUE(meta.waitDeliveries(1));
    // Manager 1's cycle is recorded first although manager 0's completed earlier, because manager
    // 0 is still waiting ahead of the recording call.
    EXPECT_EQ(meta.deliveries()[0], mgr(1).mMeters);

    meta.release();
    ASSERT_TRUE(meta.waitDeliveries(2));
    // The held cycle is still delivered after the newer one: a cycle already handed over is not
    // withdrawn by a new primary trigger.
    EXPECT_EQ(meta.deliveries()[1], mgr(0).mMeters);
    ASSERT_TRUE(waitUntil([&] {
        return counters(mgr(0)) == Counters{I, 0, 0} && counters(mgr(1)) == Counters{I, 0, 0};
    }));
}

// Unlike the test with a held meter, MeterA has already reported when the second primary trigger
// comes. With no meter running, manager 0 goes straight to idle within that call, so its state is
// checked without waiting.
TEST_F(MetaMeterTest, SupersededCycleWithoutRunningMetersEndsAtOnce) {
    TestMetaMeter& meta = makeMeta();
    Meter* a0 = mgr(0).mMeters.at(0);
    EXPECT_EQ(meta.handleAsync(payload(kPrimary)), 0);
    ASSERT_TRUE(waitUntil([&] { return counters(mgr(0)).received == 1; }));
    EXPECT_FALSE(a0->hasStopNotification());

    EXPECT_EQ(meta.handleAsync(payload(kPrimary)), 0);
    EXPECT_EQ(counters(mgr(0)), (Counters{I, 0, 0}));
    EXPECT_FALSE(lm::test::anyPending(mgr(0)));
    EXPECT_TRUE(a0->hasStopNotification());
    // Ending the cycle must also drop the payloads its meters hold, or the next cycle would start
    // with old ones.
    std::vector<AsyncTriggerPayload> updates;
    a0->getAsyncUpdates(updates);
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(counters(mgr(1)).state, C);
}

// MeterA's place is taken by a meter that refuses to be woken. The trigger is still accepted and
// the manager collects, but the refused meter must not be counted as started.
TEST_F(MetaMeterTest, RefusedWakeUpLeavesTheManagerFreeForTheNextCycle) {
    const FeatureInfo info =
        featureInfo("Feat", {meterInfo("RefusingMeter", {trigger(kPrimary, true)}),
                             meterInfo("MeterB", {trigger(kSecondary, false)})});
    TestMetaMeter& meta = makeMeta(&info);
    EXPECT_EQ(meta.handleAsync(payload(kPrimary)), 0);
    EXPECT_EQ(counters(mgr(0)), (Counters{C, 0, 0}));
    EXPECT_EQ(meta.handleAsync(payload(kPrimary)), 0);  // manager 1; manager 0 restored
    // Counting the refused meter as running would leave manager 0 stopping here; with manager 1
    // collecting, the next primary trigger would then get -4.
    EXPECT_EQ(counters(mgr(0)), (Counters{I, 0, 0}));
    EXPECT_EQ(meta.handleAsync(payload(kPrimary)), 0);  // manager 0 again, not -4
    EXPECT_EQ(counters(mgr(0)).state, C);
}

// A configured meter that no class registered: said once for the feature, and while the cycle
// stays open a stream of secondary triggers keeps returning 0 without piling up payloads.
TEST_F(MetaMeterTest, MissingMeterIsSaidOnceAndItsOpenCycleHoldsBoundedPayloads) {
    // The unregistered meter alone listens to 12. That key still counts as known to the feature,
    // so sending it below returns 0 and not -1.
    const FeatureInfo info = featureInfo(
        "Feat", {meterInfo("MeterA", {trigger(kPrimary, true), trigger(kSecondary, false)}),
                 meterInfo("NoSuchMeter", {trigger(12, false)})});
    TestMetaMeter& meta = makeMeta(&info);
    EXPECT_EQ(mLog->count("MetaMeter", "createMeterHelper",
                          "Feat: meter NoSuchMeter is not registered; its cycles never complete"),
              1)
        << mLog->dump();
    auto held = [](Meter* meter) {
        std::vector<AsyncTriggerPayload> updates;
        meter->getAsyncUpdates(updates);
        return updates.size();
    };
    constexpr int kTriggers = 2000;
    // Of the 2000 triggers, half carry the secondary key. Without a limit MeterA would hold at
    // least 1001 payloads, the primary one included.
    const size_t bound = MeterMgr::kMaxUpdatesPerIncompleteCycle;
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        // Only the registered meter gets an entry, so each manager has one meter although two are
        // configured.
        ASSERT_EQ(mgr(index).mMeters.size(), 1u);
        Meter* a = mgr(index).mMeters[0];
        // The first cycle goes to manager 0; the next primary trigger moves it to manager 1 and
        // winds manager 0's down.
        EXPECT_EQ(meta.handleAsync(payload(kPrimary)), 0);
        ASSERT_TRUE(waitUntil([&] { return counters(mgr(index)).received == 1; }));
        // In the first round manager 0's meter holds the primary payload. In the second, manager 0
        // has been superseded and its meter must hold none.
        EXPECT_EQ(held(mgr(0).mMeters[0]), index == 0 ? 1u : 0u);
        for (int i = 0; i < kTriggers; ++i) {
            ASSERT_EQ(meta.handleAsync(payload(i % 2 == 0 ? kSecondary : 12)), 0) << i;
        }
        EXPECT_EQ(held(a), bound);
        // Started and received both stay at 1: the later triggers add payloads up to the limit but
        // do not wake MeterA again, which the collect count confirms.
        EXPECT_EQ(counters(mgr(index)), (Counters{C, 1, 1}));
        EXPECT_EQ(mControl->collects(a), 1u);
    }
    EXPECT_TRUE(meta.deliveries().empty());
    // One record in all, although two managers were built and thousands of triggers sent.
    EXPECT_EQ(mLog->records().size(), 1u) << mLog->dump();
}

// Asks for sync data with both managers idle, with manager 0 collecting, and with only manager 1
// collecting. Only the second gets the plug-in's answer; the others give -1.
TEST_F(MetaMeterTest, SyncDataComesFromManager0WhileItCollects) {
    TestMetaMeter& meta = makeMeta();
    EXPECT_EQ(meta.getSyncData(), -1);
    EXPECT_EQ(meta.handleAsync(payload(kPrimary)), 0);
    EXPECT_EQ(meta.getSyncData(), 102);  // the plug-in's answer for manager 0's two meters
    {
        // Puts manager 0 back to idle by hand, under its mutex because the meter threads use the
        // same fields.
        lm::PosixMutexLock lock(mgr(0).mMutex);
        mgr(0).reset();
        mgr(0).mState = I;
    }
    lm::test::setState(mgr(1), C);
    EXPECT_EQ(meta.getSyncData(), -1);
}

TEST_F(MetaMeterTest, MissingManagerRejectsEveryPayload) {
    for (int missing : {0, 1}) {
        SCOPED_TRACE(missing);
        TestMetaMeter& meta = makeMeta();
        // As if its allocation had failed.
        delete meta.mMgr[missing];
        // Set to null after the delete, so that the checks under test see a missing manager and
        // the destructor does not delete it twice.
        meta.mMgr[missing] = nullptr;
        for (uint32_t id : {kPrimary, kSecondary, 12u}) {
            EXPECT_EQ(meta.handleAsync(payload(id)), -3);
        }
        EXPECT_EQ(meta.getSyncData(), -1);
        // Called directly, the primary path needs manager 0 only: it gives -3 without it, yet
        // still starts a cycle on an idle manager 0 when manager 1 is missing.
        EXPECT_EQ(meta.handlePrimaryAsync(payload(kPrimary)), missing == 0 ? -3 : 0);
    }
    // Two rounds with three keys each make six records; getSyncData is called once a round and
    // makes two.
    EXPECT_EQ(mLog->count("MetaMeter", "handleAsync", "Feat No Meter Mgr available"), 6)
        << mLog->dump();
    EXPECT_EQ(mLog->count("MetaMeter", "getSyncData", "No Meter Mgr available"), 2) << mLog->dump();
}

// Both meters listen to the primary key, so one trigger completes a cycle. Manager 0 is kept
// stopping by a held meter, which stalls the deletion long enough for manager 1 to finish a cycle
// in the middle of it.
TEST_F(MetaMeterTest, NoCycleReachesTheFeatureOnceDestructionHasBegun) {
    const FeatureInfo info = featureInfo("Feat", {meterInfo("MeterA", {trigger(kPrimary, true)}),
                                                  meterInfo("MeterB", {trigger(kPrimary, true)})});
    TestMetaMeter& meta = makeMeta(&info);
    Meter* a0 = mgr(0).mMeters.at(0);
    mControl->hold(a0);
    EXPECT_EQ(meta.handleAsync(payload(kPrimary)), 0);
    ASSERT_TRUE(mControl->waitHeld(a0));
    EXPECT_EQ(meta.handleAsync(payload(kPrimary)), 0);  // manager 0 stopping, manager 1 collecting
    ASSERT_TRUE(meta.waitDeliveries(1));                // manager 1's cycle
    ASSERT_TRUE(waitUntil([&] { return counters(mgr(1)) == Counters{I, 0, 0}; }));
    // Manager 1 is idle again and manager 0 still stopping, so the next primary trigger returns to
    // manager 1, where this hold keeps its cycle open.
    Meter* a1 = mgr(1).mMeters.at(0);
    mControl->hold(a1);
    EXPECT_EQ(meta.handleAsync(payload(kPrimary)), 0);  // manager 1 again
    ASSERT_TRUE(mControl->waitHeld(a1));
    EXPECT_EQ(counters(mgr(0)).state, S);
    EXPECT_EQ(counters(mgr(1)).state, C);

    // Fetched now because mgr() goes through mMeta, which the other thread is about to reset. The
    // delivery count is shared, so it can be read after the meta meter is gone.
    MeterMgr* mgr1 = mMeta->mMgr[1];
    std::shared_ptr<std::atomic<int>> delivered = meta.mDelivered;
    ThreadHelper* a0Thread = mgr(0).mHelpers.at(0)->mThreadHelper;
    // Takes the thread's own lock to read mStop, which the deleting thread sets meanwhile.
    auto stopping = [](ThreadHelper* thread) {
        thread->lock();
        bool stop = thread->mStop;
        thread->unlock();
        return stop;
    };
    // On a failed check the held meters are let go, so that the deletion can end.
    lm::test::ScopedThreads destroyer([&] { mControl->releaseAll(); });
    // Runs on a thread of its own, since the deletion cannot end while a0 is held and this thread
    // has to release it.
    destroyer.start([&] { mMeta.reset(); });
    // Manager 0 is being deleted; manager 1's cycle completes meanwhile.
    ASSERT_TRUE(waitUntil([&] { return stopping(a0Thread); }));
    // a0 is still held, so the deletion has not got past manager 0 and mgr1 is still alive for the
    // check below.
    mControl->release(a1);
    EXPECT_TRUE(waitUntil([&] { return counters(*mgr1) == Counters{I, 0, 0}; }));
    mControl->release(a0);
    destroyer.join();
    // The one delivery is the cycle completed before the deletion; the cycle that ended during it
    // is not added.
    EXPECT_EQ(delivered->load(), 1);
    // Two managers with two meters each: all four meters must be gone.
    EXPECT_EQ(mControl->destroyed(), 4);
}

}  // namespace
