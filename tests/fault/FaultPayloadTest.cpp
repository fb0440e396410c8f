// Running out of memory while a host message becomes a payload, and while a payload is handed to
// a feature's queue: every allocation fails in turn, one per pass. Nothing throws, the failure is
// logged, the payload stays consistent, and a hand-off that failed stores nothing.
#include <lm/AsyncTriggerPayload.h>
#include <lm/DynamicLoader.h>
#include <lm/Feature.h>
#include <lm/FeaturePayload.h>
#include <lm/HintIds.h>

#include "FailingAllocator.h"
#include "LmTestEnv.h"
#include "ModuleHost.h"

namespace {

// The params become 11 to 17 and the args 7 to 9, so the two ranges do not overlap and a mix-up
// shows in a comparison.
lm::test::Hint fullHint() {
    lm::test::Hint hint;
    hint.id = lm::VENDOR_HINT_ACTIVITY_START;
    hint.type = 3;
    hint.text = "com.example.an.application.with.a.long.name";  // longer than any inline buffer
    for (int i = 0; i < 7; ++i) {
        hint.params[i] = 11 + i;
    }
    hint.args = {7, 8, 9};
    return hint;
}

class FaultPayloadTest : public lm::test::LmTest {
  protected:
    // The reset destroys the old capture before the new one is built. A plain assignment would
    // build the new one first and run the old one's destructor after it.
    void restartLog() {
        mLog.reset();
        mLog = std::make_unique<lm::test::LogCapture>();
    }
    void SetUp() override {
        LmTest::SetUp();
        DynamicLoader::getInstance()->DynamicLoading();  // the host's limit: 32 arguments
        ASSERT_NE(DynamicLoader::getInstance()->currentVendor(), nullptr);
    }
};

TEST_F(FaultPayloadTest, AMessageThatRunsOutOfMemoryGivesAConsistentPayload) {
    const norv_msg_t msg = lm::test::hostMessage(fullHint());
    // Built before a fault is armed, as the reference that each later payload is compared with.
    const AsyncTriggerPayload whole(&msg);
    ASSERT_EQ(whole.args.size(), 32u);
    bool failedOnce = false;
    // The loop has no bound of its own: if the constructor allocates k times, passes 0 to k-1 each
    // lose one allocation and pass k, which logs no failure, ends it.
    for (int n = 0;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        restartLog();
        lm::test::failAllocationAfter(n);
        AsyncTriggerPayload payload(&msg);
        // Disarmed straight after the constructor, because the log search and the checks below
        // allocate too and must not be hit.
        lm::test::failAllocationAfter(-1);
        const bool failed =
            mLog->count("AsyncData: ", "AsyncTriggerPayload",
                        "Caught exception: std::bad_alloc in AsyncTriggerPayload") == 1;
        EXPECT_EQ(payload.asyncId, whole.asyncId);
        EXPECT_EQ(payload.asyncType, whole.asyncType);
        // Never more arguments counted than held.
        EXPECT_LE(payload.numArgs, payload.args.size());
        if (!failed) {
            EXPECT_EQ(payload.text, whole.text);
            EXPECT_EQ(payload.args, whole.args);
            EXPECT_EQ(payload.numArgs, whole.numArgs);
            EXPECT_EQ(payload.param7, whole.param7);
            break;  // past the last allocation
        }
        failedOnce = true;
        // The arguments are all or nothing: either none or the full 32, not a partly filled list.
        EXPECT_TRUE(payload.args.empty() || payload.args == whole.args);
    }
    // Fails if pass 0 already succeeded, which would mean that no fault was ever injected.
    EXPECT_TRUE(failedOnce);
}

class QueueingFeature : public Feature {
  public:
    explicit QueueingFeature(FeatureInfo info) : Feature(std::move(info)) {}
};

TEST_F(FaultPayloadTest, AHandOffThatRunsOutOfMemoryStoresNothing) {
    mRoot->makeDirs("data/vendor/lm");
    FeatureInfo info;
    info.name = "Queueing";
    QueueingFeature feature(info);
    const norv_msg_t msg = lm::test::hostMessage(fullHint());
    // Made once, outside the loop and before arming, so the allocations that fail are those of
    // storeAsync and not of the payload's construction.
    FeaturePayload payload(AsyncTriggerPayload(&msg), false);
    for (int n = 0;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        size_t before = 0;
        {
            // The inner block releases the mutex before storeAsync is called on this same thread.
            lm::LockGuard lock(feature.mAsyncMutex);
            before = feature.mAsyncQueue.size();
        }
        restartLog();
        lm::test::failAllocationAfter(n);
        feature.storeAsync(payload);
        lm::test::failAllocationAfter(-1);
        const bool failed =
            mLog->count("Feature", "storeAsync", "Exception caught: std::bad_alloc") == 1;
        lm::LockGuard lock(feature.mAsyncMutex);
        // A failure that was swallowed without its log line lands here too, and the size check
        // then exposes the payload that was not stored.
        if (!failed) {
            ASSERT_EQ(feature.mAsyncQueue.size(), before + 1);
            EXPECT_EQ(feature.mAsyncQueue.back().text, payload.text);
            EXPECT_EQ(feature.mAsyncQueue.back().args, payload.args);
            break;
        }
        EXPECT_EQ(feature.mAsyncQueue.size(), before);
    }
}

}  // namespace
