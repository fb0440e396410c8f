// Many primary and secondary triggers against meters that take a random short time: the cycle
// accounting stays sound (every cycle ends, both managers end idle), nothing deadlocks, and every
// delivered cycle is a complete one of a single manager.
#include <atomic>
#include <random>
#include <sstream>

#include "MeterTestSupport.h"
#include "ScopedThreads.h"

namespace {

using lm::test::Counters;
using lm::test::counters;
using lm::test::featureInfo;
using lm::test::meterInfo;
using lm::test::payload;
using lm::test::trigger;
using lm::test::waitUntil;

constexpr int kTriggers = 4000;
// Between these pauses triggers arrive while meters are still running, which is where the
// accounting is under strain.
constexpr int kQuiesceEvery = 64;
const std::pair<const std::string, std::string> kWork{"maxDelayUs", "200"};

class MeterStressTest : public lm::test::MeterTest {};

// A complete cycle needs ids 10, 11 and 12. The primary 10 wakes A and D, 11 adds B and 12 adds C,
// while D also listens to 11. Id 13 belongs to no meter.
TEST_F(MeterStressTest, EveryCycleEndsAndOnlyCompleteCyclesAreDelivered) {
    const FeatureInfo info = featureInfo(
        "Stress", {meterInfo("MeterA", {trigger(10, true)}, {kWork}),
                   meterInfo("MeterB", {trigger(11, false)}, {kWork}),
                   meterInfo("MeterC", {trigger(12, false)}, {kWork}),
                   meterInfo("MeterD", {trigger(10, true), trigger(11, false)}, {kWork})});
    FeatureState state("Stress");
    lm::test::TestMetaMeter meta(info, state);
    meta.mMaxWorkUs = 300;
    ASSERT_TRUE(waitUntil([&] { return meta.parked(); }));
    MeterMgr& mgr0 = *meta.mMgr[0];
    MeterMgr& mgr1 = *meta.mMgr[1];
    auto quiet = [&] { return lm::test::noMeterRunning(mgr0) && lm::test::noMeterRunning(mgr1); };
    auto managers = [&] {
        std::ostringstream out;
        out << "manager 0 " << counters(mgr0) << ", manager 1 " << counters(mgr1);
        return out.str();
    };
    // Invariant for each manager: received <= started <= configured meters. With four meters,
    // started goes 2, 3, 4 as 10, 11 and 12 arrive. D must not be counted again for 11 in the same
    // cycle.
    auto sound = [&] {
        for (MeterMgr* mgr : {&mgr0, &mgr1}) {
            Counters c = counters(*mgr);
            EXPECT_LE(c.received, c.started);
            EXPECT_LE(c.started, mgr->mNumMeters);
        }
    };

    // Another plug-in thread asks for sync data meanwhile, until the cycles have ended or a check
    // has failed.
    std::atomic<bool> done{false};
    // The callback ends the reader's loop. Handing it to ScopedThreads lets the reader end also
    // when a failed ASSERT leaves the test early.
    lm::test::ScopedThreads syncReader([&] { done.store(true); });
    syncReader.start([&] {
        while (!done.load()) {
            int result = meta.getSyncData();
            EXPECT_TRUE(result == -1 || result == 104) << result;
        }
    });

    // The fixed seed repeats the same trigger sequence in each run; only the thread timing varies.
    std::minstd_rand random(12345);
    int primariesAccepted = 0;
    for (int i = 0; i < kTriggers; ++i) {
        unsigned pick = random() % 10;
        // Of ten picks, five give the primary 10, two give 11, two give 12 and one gives the
        // unknown 13.
        uint32_t id = pick < 5 ? 10 : pick < 7 ? 11 : pick < 9 ? 12 : 13;
        int code = meta.handleAsync(payload(id));
        if (id == 13) {
            EXPECT_EQ(code, -1);
        } else if (id == 10) {
            // Whether a primary is accepted depends on the cycles open at that moment, so both
            // codes are allowed. Accepted ones are counted as the upper bound for deliveries.
            EXPECT_TRUE(code == 0 || code == -4) << code;
            primariesAccepted += code == 0 ? 1 : 0;
        } else {
            EXPECT_TRUE(code == 0 || code == -5) << code;
        }
        if (i % kQuiesceEvery == 0) {
            ASSERT_TRUE(waitUntil(quiet)) << managers();
            sound();
        }
    }

    // Feed the open cycles their secondary triggers until both managers are idle.
    bool idle = false;
    // Only secondaries are sent, so no new cycle opens while the old ones drain. The limit of 100
    // rounds turns a cycle that does not end into a failure instead of an endless loop.
    for (int round = 0; round < 100 && !idle; ++round) {
        ASSERT_TRUE(waitUntil(quiet)) << managers();
        sound();
        idle = counters(mgr0).state == MeterMgr::kIdle && counters(mgr1).state == MeterMgr::kIdle;
        if (!idle) {
            meta.handleAsync(payload(11));
            meta.handleAsync(payload(12));
        }
    }
    syncReader.join();
    ASSERT_TRUE(idle);
    EXPECT_EQ(counters(mgr0), (Counters{MeterMgr::kIdle, 0, 0}));
    EXPECT_EQ(counters(mgr1), (Counters{MeterMgr::kIdle, 0, 0}));
    EXPECT_FALSE(lm::test::anyPending(mgr0));
    EXPECT_FALSE(lm::test::anyPending(mgr1));

    const auto deliveries = meta.deliveries();
    EXPECT_GE(deliveries.size(), 1u);
    EXPECT_LE(static_cast<int>(deliveries.size()), primariesAccepted);
    for (const auto& meters : deliveries) {
        // Equality with one manager's full list rules out both a partial cycle and a mix of meters
        // from two managers.
        EXPECT_TRUE(meters == mgr0.mMeters || meters == mgr1.mMeters);
    }
    EXPECT_EQ(meta.metersWithoutUpdates(), 0);
    const int invalid = mLog->count("MetaMeter", "handleAsync", "Stress Invalid Async");
    // Invalid triggers are the only permitted log lines, so their count must equal the total.
    EXPECT_EQ(static_cast<int>(mLog->records().size()), invalid) << mLog->dump();
    RecordProperty("deliveries", static_cast<int>(deliveries.size()));
    RecordProperty("primariesAccepted", primariesAccepted);
}

}  // namespace
