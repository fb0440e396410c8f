/*
 * Checks WaitingQueue's order, its limit and its last item. A push onto a full queue empties it
 * and returns false, while pushPastLimit adds one final item beyond the limit and makes later
 * pushes fail without touching the queue. A limit of 0 turns overflow off.
 */
#include <gtest/gtest.h>

#include <thread>

#include "WaitingQueue.h"

namespace {

TEST(WaitingQueueTest, OverflowEmptiesTheQueueAndDropsTheNewItem) {
    WaitingQueue<int> queue("test", 50);
    for (int i = 1; i <= 50; ++i) {
        ASSERT_TRUE(queue.push(i));
    }
    EXPECT_EQ(queue.size(), 50u);
    // With 50 queued, item 51 is refused and takes the others with it; 52 then starts afresh.
    EXPECT_FALSE(queue.push(51));
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_TRUE(queue.push(52));
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.pop(), 52);
}

TEST(WaitingQueueTest, LimitZeroNeverOverflows) {
    WaitingQueue<int> queue("unlimited", 0);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(queue.push(i));
    }
    EXPECT_EQ(queue.size(), 1000u);
}

TEST(WaitingQueueTest, PushPastLimitKeepsWhatIsQueuedAndComesLast) {
    WaitingQueue<int> queue("test", 2);
    queue.push(1);
    queue.push(2);
    queue.pushPastLimit(-1);
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.pop(), 1);
    EXPECT_EQ(queue.pop(), 2);
    EXPECT_EQ(queue.pop(), -1);
}

// The exit trigger must survive whatever producers do after it: a full queue's overflow would
// otherwise discard it and the consumer would wait for ever.
TEST(WaitingQueueTest, NothingIsTakenAfterTheLastItemSoNoOverflowDiscardsIt) {
    WaitingQueue<int> queue("test", 2);
    queue.push(1);
    queue.push(2);
    queue.pushPastLimit(-1);
    EXPECT_FALSE(queue.push(3));  // would overflow and empty the queue
    EXPECT_FALSE(queue.push(4));
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.pop(), 1);
    EXPECT_EQ(queue.pop(), 2);
    EXPECT_EQ(queue.pop(), -1);
}

TEST(WaitingQueueTest, PopWaitsForAProducerAndKeepsOrder) {
    WaitingQueue<int> queue("test", 0);
    // The consumer alone uses this until join(), so the checks after it need no lock.
    std::vector<int> received;
    // The consumer asks for exactly as many items as are pushed; one more pop() would block for
    // ever and join() with it.
    std::thread consumer([&] {
        for (int i = 0; i < 100; ++i) {
            received.push_back(queue.pop());
        }
    });
    for (int i = 0; i < 100; ++i) {
        queue.push(i);
    }
    consumer.join();
    ASSERT_EQ(received.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(received[i], i);
    }
}

}  // namespace
