#include <lm/FeatureState.h>
#include <lm/LMDBGlobal.h>

#include <atomic>
#include <random>
#include <thread>

#include "DbTestSupport.h"

namespace {

using lm::test::SqlFile;

constexpr int kThreads = 8;

class StateConcurrencyTest : public lm::test::LmTest {
  protected:
    void SetUp() override {
        LmTest::SetUp();
        mRoot->makeDirs("data/vendor/lm");
        ASSERT_EQ(LMDBGlobal::LMDBGlobalConfig(), 0);
    }
    void TearDown() override {
        LMDBGlobal::LMDBGlobalDeConfig();
        LmTest::TearDown();
    }

    std::string dbFile(const std::string& feature) const {
        return root() + "/data/vendor/lm/" + feature + "State.db";
    }

    // "app:rows" for every application of the table with more than one row.
    std::string duplicates(const std::string& feature) {
        SqlFile file(dbFile(feature));
        return file.text(
            "SELECT group_concat(appName || ':' || n) FROM (SELECT appName, count(*) "
            "AS n FROM \"" +
            feature + "\" GROUP BY appName HAVING n > 1)");
    }
};

// Runs `body(thread)` on kThreads threads of each of the two features at once and joins them.
template <typename Body>
void onAllThreads(FeatureState* (&features)[2], Body body) {
    std::vector<std::thread> threads;
    for (FeatureState* feature : features) {
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([feature, t, &body] { body(*feature, t); });
        }
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

// All threads race for the same change of the same application, round after round along a path
// of accepted transitions: in each round exactly one of them may succeed, and the first round
// must create exactly one row.
TEST_F(StateConcurrencyTest, RacingWritersAgreeOnOneWinnerPerTransition) {
    FeatureState alpha("Alpha");
    FeatureState beta("Beta");
    FeatureState* features[2] = {&alpha, &beta};
    const AppState path[] = {kAppState1, kAppState2,  kAppState3, kAppState4, kAppState5,
                             kAppState0, kAppState98, kAppState2, kAppState3, kAppState99};
    std::atomic<bool> stop{false};
    // Meanwhile other applications of the same stores are read, written and deleted.
    std::vector<std::thread> noise;
    for (FeatureState* feature : features) {
        noise.emplace_back([feature, &stop] {
            for (int i = 0; !stop.load(std::memory_order_acquire); ++i) {
                const std::string app = "noise" + std::to_string(i % 3);
                feature->writeState(app, kAppState1);
                feature->readState(app);
                feature->deleteRow(app);
            }
        });
    }
    for (AppState target : path) {
        std::atomic<int> winners[2] = {0, 0};
        onAllThreads(features, [&](FeatureState& feature, int) {
            if (feature.writeState("contested", target) == 0) {
                winners[&feature == &alpha ? 0 : 1].fetch_add(1);
            }
        });
        EXPECT_EQ(winners[0].load(), 1) << "target " << target;
        EXPECT_EQ(winners[1].load(), 1) << "target " << target;
        EXPECT_EQ(alpha.readState("contested"), target);
        EXPECT_EQ(beta.readState("contested"), target);
    }
    // From the dead end nothing is accepted.
    std::atomic<int> accepted{0};
    onAllThreads(features, [&](FeatureState& feature, int) {
        for (const AppState target : {kAppState0, kAppState1, kAppState2, kAppState98}) {
            accepted.fetch_add(feature.writeState("contested", target) == 0 ? 1 : 0);
        }
    });
    EXPECT_EQ(accepted.load(), 0);
    stop.store(true, std::memory_order_release);
    for (auto& thread : noise) {
        thread.join();
    }
    EXPECT_EQ(duplicates("Alpha"), "");
    EXPECT_EQ(duplicates("Beta"), "");
    EXPECT_EQ(mLog->records().size(), 0u) << mLog->dump();
}

// Every thread runs random reads, writes and deletes on a few shared applications.
TEST_F(StateConcurrencyTest, MixedOperationsKeepOneRowPerApplication) {
    FeatureState alpha("Alpha");
    FeatureState beta("Beta");
    FeatureState* features[2] = {&alpha, &beta};
    const AppState targets[] = {kAppState0, kAppState1, kAppState2,  kAppState3,
                                kAppState4, kAppState5, kAppState98, kAppState99};
    onAllThreads(features, [&](FeatureState& feature, int t) {
        std::mt19937 random(static_cast<unsigned>(t));
        for (int i = 0; i < 150; ++i) {
            const std::string app = "app" + std::to_string(random() % 4);
            switch (random() % 4) {
                case 0:
                    feature.readState(app);
                    break;
                case 1:
                    feature.deleteRow(app);
                    break;
                default:
                    feature.writeState(app, targets[random() % 8]);
                    break;
            }
        }
    });
    EXPECT_EQ(duplicates("Alpha"), "");
    EXPECT_EQ(duplicates("Beta"), "");
    // Only "Entry not found in db" may have been logged.
    for (const auto& record : mLog->records()) {
        EXPECT_TRUE(lm::test::matchesLogLine(record.text, "FeatureState", "deleteRow",
                                             "Entry not found in db"))
            << record.text;
    }
}

}  // namespace
