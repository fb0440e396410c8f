// A feature's delivery queue and thread, driven directly as the core drives them.
#include <lm/Feature.h>
#include <lm/HintIds.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "LmTestEnv.h"

namespace {

// Records the hint ids it receives; can hold its first delivery until released, and can throw.
class RecordingFeature : public Feature {
  public:
    enum class Failure { kNone, kStandard, kOther };

    // Both parts are set before any thread exists; delivery begins only with start().
    explicit RecordingFeature(const std::string& name, Failure failure = Failure::kNone)
        : Feature(info(name)), mFailure(failure) {}
    // A held delivery must be released first, or the join would wait forever. The thread has to
    // end here because runAsync uses this class's mutex, condition and vector, which are destroyed
    // before the base class. Nothing is joined when the thread was never started or a test has
    // joined it already.
    ~RecordingFeature() override {
        release();
        if (mAsyncThread.joinable()) {
            FeaturePayload exit(AsyncTriggerPayload(), true);
            storeAsync(exit);
            mAsyncThread.join();
        }
    }

    void start() {
        mAsyncThread = std::thread([this] { runAsyncDelivery(); });
    }
    // Call this before start(), since it writes mHold without taking mMutex.
    void holdFirstDelivery() { mHold = true; }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mHold = false;
        }
        mCv.notify_all();
    }
    // Counts deliveries that have begun, not finished ones: runAsync records the id before it
    // holds or throws. Returns false if the deadline passes first.
    bool waitForDeliveries(size_t n) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCv.wait_for(lock, lm::test::kDeadline, [&] { return mIds.size() >= n; });
    }
    // Once this returns true, the first payload has left the queue and the thread takes no other
    // until release(), so queue sizes no longer depend on timing.
    bool waitUntilHeld() {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCv.wait_for(lock, lm::test::kDeadline, [&] { return mHeld; });
    }
    std::vector<uint32_t> ids() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mIds;
    }
    void store(uint32_t id) {
        FeaturePayload payload;
        payload.asyncId = id;
        storeAsync(payload);
    }
    void storeExit() {
        FeaturePayload payload(AsyncTriggerPayload(), true);
        storeAsync(payload);
    }
    // The queue belongs to the base class and has its own mutex; mMutex guards only what this
    // class records.
    size_t queued() {
        lm::LockGuard lock(mAsyncMutex);
        return mAsyncQueue.size();
    }

    void runAsync(AsyncTriggerPayload payload) override {
        std::unique_lock<std::mutex> lock(mMutex);
        mIds.push_back(payload.asyncId);
        mCv.notify_all();
        if (mHold) {
            mHeld = true;
            mCv.notify_all();
            // Waiting gives up mMutex, so the test can still call ids() and release() during the
            // hold. Later deliveries pass straight through because mHold stays false after
            // release().
            mCv.wait(lock, [this] { return !mHold; });
        }
        lock.unlock();
        if (mFailure == Failure::kStandard) {
            throw std::runtime_error("delivery failed");
        }
        if (mFailure == Failure::kOther) {
            throw 7;
        }
    }

  private:
    // Static because it runs to build the argument of the base constructor, before this object's
    // own members exist.
    static FeatureInfo info(const std::string& name) {
        FeatureInfo record;
        record.name = name;
        return record;
    }

    Failure mFailure;
    std::mutex mMutex;
    std::condition_variable mCv;
    std::vector<uint32_t> mIds;
    bool mHold = false;
    // Set once and never cleared: it tells that a delivery was held, not that one is held now.
    bool mHeld = false;
};

class FeatureDeliveryTest : public lm::test::LmTest {
  protected:
    void SetUp() override {
        LmTest::SetUp();
        mRoot->makeDirs("data/vendor/lm");
    }
};

TEST_F(FeatureDeliveryTest, FullQueueIsEmptiedAndTheNewPayloadDropped) {
    RecordingFeature feature("Overflow");
    feature.holdFirstDelivery();
    feature.start();
    feature.store(1);
    ASSERT_TRUE(feature.waitUntilHeld());  // the thread is busy with payload 1
    // Ids 2 to 26 are 25 payloads, exactly the default limit; payload 1 no longer counts, as the
    // thread has taken it.
    for (uint32_t id = 2; id <= 26; ++id) {
        feature.store(id);
    }
    EXPECT_EQ(feature.queued(), 25u);
    feature.store(27);  // the 26th store without delivery
    // The overflow discards the 25 waiting payloads and 27 itself, leaving nothing queued.
    EXPECT_EQ(feature.queued(), 0u);
    // The queue accepts payloads again right after an overflow, so 28 is the only one delivered
    // after 1.
    feature.store(28);
    EXPECT_EQ(feature.queued(), 1u);
    feature.release();
    ASSERT_TRUE(feature.waitForDeliveries(2));
    EXPECT_EQ(feature.ids(), (std::vector<uint32_t>{1, 28}));
}

// A stored lvalue is copied and stays the caller's; an rvalue is moved in. Both arrive whole.
TEST_F(FeatureDeliveryTest, StoreCopiesTheCallersPayloadAndMovesARvalueIn) {
    // The text is too long for the usual small-string buffers and the vector has 32 elements, so
    // both payloads carry heap data that a faulty copy or move could lose.
    const std::string app = "com.example.an.application.with.a.long.name";
    const std::vector<int32_t> args(32, 7);
    // The thread is not started, so both payloads stay in the queue for inspection.
    RecordingFeature feature("Copies");
    FeaturePayload payload;
    payload.asyncId = lm::VENDOR_HINT_ACTIVITY_START;
    payload.text = app;
    payload.args = args;
    feature.storeAsync(payload);
    EXPECT_EQ(payload.text, app);
    EXPECT_EQ(payload.args, args);
    feature.storeAsync(std::move(payload));
    lm::LockGuard lock(feature.mAsyncMutex);
    ASSERT_EQ(feature.mAsyncQueue.size(), 2u);
    for (const FeaturePayload& stored : feature.mAsyncQueue) {
        EXPECT_EQ(stored.asyncId, lm::VENDOR_HINT_ACTIVITY_START);
        EXPECT_EQ(stored.text, app);
        EXPECT_EQ(stored.args, args);
        EXPECT_FALSE(stored.exitFlag);
    }
}

TEST_F(FeatureDeliveryTest, LimitZeroKeepsEveryPayloadInOrder) {
    RecordingFeature feature("Unlimited");
    // Zero means no limit: the 100 payloads stored during the hold exceed the default of 25, yet
    // none is dropped.
    feature.mMaxAsyncQueue = 0;
    feature.holdFirstDelivery();
    feature.start();
    feature.store(0);
    ASSERT_TRUE(feature.waitUntilHeld());
    std::vector<uint32_t> expected{0};
    for (uint32_t id = 1; id <= 100; ++id) {
        feature.store(id);
        expected.push_back(id);
    }
    feature.release();
    // 101 is the held payload 0 plus the 100 stored behind it.
    ASSERT_TRUE(feature.waitForDeliveries(101));
    EXPECT_EQ(feature.ids(), expected);
}

TEST_F(FeatureDeliveryTest, ExitComesAfterWhatWasQueuedAndReachesAFullQueue) {
    RecordingFeature feature("Exit");
    // With payload 1 in delivery, payloads 2, 3 and 4 fill the queue to this limit.
    feature.mMaxAsyncQueue = 3;
    feature.holdFirstDelivery();
    feature.start();
    feature.store(1);
    ASSERT_TRUE(feature.waitUntilHeld());
    feature.store(2);
    feature.store(3);
    feature.store(4);
    feature.storeExit();  // the queue is full; the exit payload still gets in
    feature.store(5);     // after the exit payload: never delivered, and no overflow
    feature.store(6);
    feature.release();
    // The join returns because the exit payload ends the delivery loop, after 2, 3 and 4 have been
    // delivered. It also leaves the destructor nothing to join.
    feature.mAsyncThread.join();
    EXPECT_EQ(feature.ids(), (std::vector<uint32_t>{1, 2, 3, 4}));
    // Payloads 5 and 6 do not linger in the queue either, though they were never delivered.
    EXPECT_EQ(feature.queued(), 0u);
}

TEST_F(FeatureDeliveryTest, AThrowingRunAsyncEndsDeliveryWithOneLine) {
    struct Case {
        RecordingFeature::Failure failure;
        const char* message;
    };
    const Case cases[] = {
        {RecordingFeature::Failure::kStandard, "Exception caught: delivery failed"},
        {RecordingFeature::Failure::kOther, "Exception caught in runAsyncDelivery"},
    };
    for (const Case& c : cases) {
        // Resetting first destroys the old capture before the next one is constructed; the
        // assignment alone would have both alive for a moment.
        mLog.reset();
        mLog = std::make_unique<lm::test::LogCapture>();
        RecordingFeature feature("Thrower", c.failure);
        feature.start();
        feature.store(1);
        feature.mAsyncThread.join();  // the thread ended by itself
        // Storing after the thread has ended is harmless to the caller, and the payload is not
        // delivered: the ids remain {1}.
        feature.store(2);
        EXPECT_EQ(feature.ids(), (std::vector<uint32_t>{1}));
        EXPECT_EQ(mLog->count("Feature", "runAsyncDelivery", c.message), 1) << mLog->dump();
    }
}

TEST_F(FeatureDeliveryTest, DeliveryThreadIsNamedAfterTheFeature) {
    struct Case {
        const char* feature;
        const char* thread;
    };
    // The name is "adt_" plus at most ten characters of the feature's name, 14 in all, which fits
    // the 15 characters Linux allows a thread name. "TenLetters" is the longest that stays whole.
    const Case cases[] = {{"SampleFeatureName", "adt_SampleFeat"},
                          {"Short", "adt_Short"},
                          {"TenLetters", "adt_TenLetters"}};
    for (const Case& c : cases) {
        RecordingFeature feature(c.feature);
        feature.start();
        // The thread names itself before it takes its first payload.
        feature.store(1);
        // Waiting for the delivery ensures that the name is already set when it is read; the
        // thread stays alive until the destructor sends the exit payload.
        ASSERT_TRUE(feature.waitForDeliveries(1));
        char buffer[16] = {};
        pthread_getname_np(feature.mAsyncThread.native_handle(), buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, c.thread);
    }
}

TEST_F(FeatureDeliveryTest, BaseClassDefaultsWithoutHostObjects) {
    RecordingFeature feature("Defaults");
    EXPECT_EQ(mLog->count("Feature", "Feature", "mCurrVendor is Empty!!"), 1) << mLog->dump();
    EXPECT_EQ(mLog->count("Feature", "Feature", "mStore is Empty!!"), 1) << mLog->dump();
    EXPECT_FALSE(feature.mTraceEnabled);
    EXPECT_EQ(feature.mMaxAsyncQueue, 25);
    EXPECT_EQ(feature.mName, "Defaults");
    EXPECT_EQ(feature.mFeatureName, "Defaults");
    std::string key = "com.example.app";
    featureData data;
    EXPECT_EQ(feature.getData(key, data, 0), 0);
    EXPECT_EQ(data.value, -1);
    // Overwrites the -1 of the first call, so that the next check proves the overload with the
    // extra argument sets it as well.
    data.value = 0;
    EXPECT_EQ(feature.getData(key, data, 0, 1), 0);
    EXPECT_EQ(data.value, -1);
    EXPECT_EQ(feature.getData(lm::kFeedbackPreferredAppsFirst, nullptr), 0);
}

}  // namespace
