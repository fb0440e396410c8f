/*
 * Sends messages through the exported perfmodule entry points and checks what they return and what
 * lands in the trigger queue. Hints are queued once the module counts as ready and come out in the
 * order they were sent, while ids of the feedback range are answered within the call and leave the
 * queue alone. Tests that expect a request to be taken call markReady first. The tests then pop
 * the queue themselves through the peer.
 */
#include <cutils/properties.h>
#include <lm/HintIds.h>

#include <cstring>

#include "EntryPoints.h"
#include "FailingAllocator.h"
#include "LearningModulePeer.h"
#include "LmTestEnv.h"

namespace {

constexpr char kLongApp[] = "com.example.an.application.with.a.long.name";

// Zeroes the whole message first, so that fields a test does not set, such as the data pointer,
// read as null or 0. The size must fit, or the request is discarded as incompatible.
norv_msg_t hint(uint32_t id, int32_t type = 1) {
    norv_msg_t msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.size = norv_msg_t::kSize;
    msg.asyncId = id;
    msg.asyncType = type;
    msg.param2 = 7;
    std::strcpy(msg.text, kLongApp);
    return msg;
}

// The module of this test program, with start-up held at the boot property so that the test
// decides when it counts as ready.
class LearningModuleTest : public lm::test::LmTest {
  protected:
    using Peer = lm::test::LearningModulePeer;
    LearningModule& module() { return Peer::module(); }
    void markReady() { Peer::markReady(); }
};

TEST_F(LearningModuleTest, RefusesEveryRequestBeforeReadyAndQueuesNothing) {
    norv_msg_t msg = hint(lm::VENDOR_HINT_ACTIVITY_START);
    norv_msg_t feedback = hint(lm::kFeedbackFirst);
    EXPECT_EQ(perfmodule_submit_request(&msg), -1);
    EXPECT_EQ(perfmodule_submit_request(&feedback), -1);
    char* reply = nullptr;
    perfmodule_sync_request_ext(lm::kFeedbackPreferredAppsFirst, &reply);
    perfmodule_sync_request_ext(lm::kFeedbackPreferredAppsFirst + 1, nullptr);
    EXPECT_EQ(Peer::triggerQueue().size(), 0u);
    EXPECT_FALSE(Peer::ready());
}

TEST_F(LearningModuleTest, QueuesHintsWithEveryFieldAndAnswersFeedbackAtOnce) {
    markReady();
    ASSERT_NE(Peer::feedback(), nullptr);
    // 0x15FF and 0x1633 lie one below and one above the feedback ids 0x1600 to 0x1632 used next,
    // so a bound that is off by one would change the count of three below.
    for (uint32_t id : {0x1001u, 0x15FFu, 0x1633u}) {
        norv_msg_t msg = hint(id);
        EXPECT_EQ(perfmodule_submit_request(&msg), 0) << std::hex << id;
    }
    // No feature answers here: the feedback range gives 0, the buffer questions -1.
    for (uint32_t id : {0x1600u, 0x1601u, 0x1603u, 0x1632u}) {
        norv_msg_t msg = hint(id);
        EXPECT_EQ(perfmodule_submit_request(&msg), 0) << std::hex << id;
    }
    norv_msg_t buffer = hint(lm::kFeedbackPreferredAppsFirst + 1);
    EXPECT_EQ(perfmodule_submit_request(&buffer), -1);  // no data pointer
    char* reply = nullptr;
    perfmodule_sync_request_ext(lm::kFeedbackPreferredAppsFirst, &reply);
    ASSERT_EQ(Peer::triggerQueue().size(), 3u);

    TriggerInfo first = Peer::triggerQueue().pop();
    EXPECT_FALSE(first.exitFlag);
    EXPECT_EQ(first.asyncId, lm::VENDOR_HINT_ACTIVITY_START);
    EXPECT_EQ(first.asyncType, 1);
    EXPECT_EQ(first.text, kLongApp);
    EXPECT_EQ(first.param2, 7);
    EXPECT_EQ(first.size, 112);
    EXPECT_GT(first.timestamp, 0);
    EXPECT_EQ(Peer::triggerQueue().pop().asyncId, 0x15FFu);
    EXPECT_EQ(Peer::triggerQueue().pop().asyncId, 0x1633u);
}

TEST_F(LearningModuleTest, FullTriggerQueueLosesEverythingQueued) {
    markReady();
    norv_msg_t msg = hint(lm::VENDOR_HINT_ACTIVITY_START);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(perfmodule_submit_request(&msg), 0);
    }
    EXPECT_EQ(Peer::triggerQueue().size(), 50u);
    EXPECT_EQ(perfmodule_submit_request(&msg), 0);  // lost, silently, with the 50 before it
    EXPECT_EQ(Peer::triggerQueue().size(), 0u);
    // A different id proves that the entry found afterwards is this request and not a leftover of
    // the 50 starts.
    msg.asyncId = lm::VENDOR_HINT_ACTIVITY_STOP;
    EXPECT_EQ(perfmodule_submit_request(&msg), 0);
    ASSERT_EQ(Peer::triggerQueue().size(), 1u);
    EXPECT_EQ(Peer::triggerQueue().pop().asyncId, lm::VENDOR_HINT_ACTIVITY_STOP);
}

TEST_F(LearningModuleTest, IncompatibleMessageIsDiscardedEvenWhenReady) {
    markReady();
    norv_msg_t msg = hint(lm::VENDOR_HINT_ACTIVITY_START);
    // Apart from its size this message would be queued, so the refusal comes from the size check.
    msg.size = 671;
    EXPECT_EQ(perfmodule_submit_request(&msg), -1);
    EXPECT_EQ(Peer::triggerQueue().size(), 0u);
    EXPECT_EQ(mLog->count("AsyncData: ", "AsyncTriggerPayload",
                          "norv_msg_t is not compatible. Hence, Discarding Request."),
              1);
}

// Queueing moves the payload in, so it allocates only when the queue's storage grows: each trigger
// runs with its first allocation failing until one of them needs to allocate.
TEST_F(LearningModuleTest, ExceptionWhileQueueingIsReportedAsFailure) {
    markReady();
    norv_msg_t msg = hint(lm::VENDOR_HINT_ACTIVITY_START);
    size_t queued = 0;
    int result = 0;
    // The bound of 50 ends the loop before a further trigger finds the queue full and empties it,
    // which would break the comparison of its size with queued.
    while (result == 0 && queued < 50) {
        // The payload is built before the fault is armed and the fault is cleared right after the
        // call, so the failing allocation is one made inside trigger.
        AsyncTriggerPayload payload(&msg);
        lm::test::failAllocationAfter(0);
        result = module().trigger(payload);
        lm::test::failAllocationAfter(-1);
        queued += result == 0 ? 1 : 0;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Peer::triggerQueue().size(), queued);
    EXPECT_EQ(mLog->count("Core", "trigger", "Exception caught: std::bad_alloc in trigger"), 1)
        << mLog->dump();
}

}  // namespace
