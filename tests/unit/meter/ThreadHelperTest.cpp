// Meter threads: naming, one run per wake-up with merged wake-ups, the report after each run,
// exceptions from collect(), and ending a thread.
#include <lm/Meter.h>
#include <lm/MeterFwk.h>
#include <lm/MeterMgr.h>
#include <lm/ThreadHelper.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

#include "LmTestEnv.h"

namespace {

using lm::test::kDeadline;

// A std::exception carries a message that the thread can log, any other thrown type has none, so
// the two kinds are tested apart.
enum class Failure { kNone, kStdException, kOtherException };

// Counts its runs; a run can be held inside collect() until released.
class ProbeMeter : public Meter {
  public:
    explicit ProbeMeter(Failure failure = Failure::kNone) : mFailure(failure) {}

    // The run is counted and signalled before the wait on mHold, so waitRuns(n) can return while
    // run n is still inside collect(). The merge test needs this to send wake-ups to a thread it
    // knows to be busy.
    void collect() override {
        std::unique_lock<std::mutex> lock(mMutex);
        // 16 bytes is the longest thread name Linux keeps, 15 characters and the terminating null.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        mThreadName = name;
        ++mRuns;
        mCv.notify_all();
        // The wait gives mMutex back, so hold(), runs() and waitRuns() work while a run is held.
        // With mHold false it returns at once.
        mCv.wait(lock, [this] { return !mHold; });
        if (mFailure == Failure::kStdException) {
            throw std::runtime_error("collect failed");
        }
        if (mFailure == Failure::kOtherException) {
            throw 7;
        }
    }

    // Holding affects a run only until it passes its wait, so set it before the wake-up. The
    // condition variable is shared by a held run and by waitRuns(), hence notify_all.
    void hold(bool on) {
        std::lock_guard<std::mutex> lock(mMutex);
        mHold = on;
        mCv.notify_all();
    }
    // The count is cumulative: a run that took place before the call satisfies it too. False means
    // that kDeadline passed first.
    bool waitRuns(int n) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCv.wait_for(lock, kDeadline, [&] { return mRuns >= n; });
    }
    int runs() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRuns;
    }
    // Empty until the first run, because only collect() records the name.
    std::string threadName() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mThreadName;
    }

  private:
    const Failure mFailure;
    std::mutex mMutex;
    std::condition_variable mCv;
    bool mHold = false;
    int mRuns = 0;
    std::string mThreadName;
};

// A manager without meters that counts the reports it gets.
class ReportCounter : public MeterMgr {
  public:
    explicit ReportCounter(const FeatureInfo& none) : MeterMgr(none, nullptr, 0) {}
    // Replaces the manager's own handling of a report, so only the count and the last meter
    // change. Both change under one lock, so after waitReports(n) last() is the meter of report n
    // or of a later one.
    void notifyReceiver(Meter* meter) override {
        std::lock_guard<std::mutex> lock(mReportMutex);
        ++mReports;
        mLast = meter;
        mReportCv.notify_all();
    }
    bool waitReports(int n) {
        std::unique_lock<std::mutex> lock(mReportMutex);
        return mReportCv.wait_for(lock, kDeadline, [&] { return mReports >= n; });
    }
    int reports() {
        std::lock_guard<std::mutex> lock(mReportMutex);
        return mReports;
    }
    Meter* last() {
        std::lock_guard<std::mutex> lock(mReportMutex);
        return mLast;
    }

  private:
    std::mutex mReportMutex;
    std::condition_variable mReportCv;
    int mReports = 0;
    Meter* mLast = nullptr;
};

class ThreadHelperTest : public lm::test::LmTest {
  protected:
    // Starts the meter's thread and waits until it is parked.
    void start(ThreadHelper& helper, ProbeMeter& meter, MeterMgr* receiver) {
        // The links are set before the thread is created, so the new thread sees them without a
        // lock. The helper and the receiver are not owned here and must live until the thread has
        // ended.
        meter.mFwk->mHelper = &helper;
        meter.mFwk->mReceiver = receiver;
        ASSERT_EQ(helper.createThread(&meter), 0);
        ASSERT_TRUE(lm::test::waitUntil([&] { return helper.isReady().load(); }));
    }

    const FeatureInfo mNoMeters{};
};

// The 20 letters are cut after N, the 14th. An empty name is replaced by a fixed one, and a short
// name keeps its space.
TEST_F(ThreadHelperTest, ThreadIsNamedAfterTheFirst14CharactersOfItsName) {
    const struct {
        std::string name;
        std::string threadName;
    } cases[] = {
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMN"},
        {"", "lm-unknown"},
        {"Feat Meter", "Feat Meter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeMeter meter;
        ThreadHelper helper(c.name, false);
        start(helper, meter, nullptr);
        // Without a receiver the meter runs and reports to nobody.
        EXPECT_TRUE(meter.mFwk->wakeUp(nullptr));
        // The name is read inside collect(), so a run must have started before it can be compared.
        ASSERT_TRUE(meter.waitRuns(1));
        EXPECT_EQ(meter.threadName(), c.threadName);
        helper.destroyThread();
    }
}

TEST_F(ThreadHelperTest, NoThreadWithoutMeterAndNothingToJoin) {
    ThreadHelper helper("Feat Meter", false);
    EXPECT_EQ(helper.createThread(nullptr), -1);
    EXPECT_FALSE(helper.isReady().load());
    helper.destroyThread();  // must not join a thread that was never started
    helper.destroyThread();
    EXPECT_TRUE(mLog->records().empty()) << mLog->dump();
}

// Run 1 is held while two wake-ups arrive; they give run 2 and one log message. A single wake-up
// then gives run 3 and no further message, so three reports stand for four wake-ups.
TEST_F(ThreadHelperTest, MergedWakeUpsRunOnceAndAreReportedForThatRunOnly) {
    const std::string merged =
        "More than one pending updates!!! This should not happen. MeterMgr should avoid this "
        "case.\n";
    ProbeMeter meter;
    ReportCounter receiver(mNoMeters);
    ThreadHelper helper("Feat Meter", false);
    start(helper, meter, &receiver);

    meter.hold(true);
    helper.wakeUp();
    // Without this wait the first wake-up could still be pending when the next two arrive, and all
    // three might merge into one run.
    ASSERT_TRUE(meter.waitRuns(1));
    // Two wake-ups while the thread is busy: one run follows.
    helper.wakeUp();
    helper.wakeUp();
    meter.hold(false);
    // Waits for the report instead of the run, since the report follows collect() and so marks the
    // run as complete.
    ASSERT_TRUE(receiver.waitReports(2));
    EXPECT_EQ(meter.runs(), 2);
    EXPECT_EQ(mLog->count("ThreadHelper", "thread_callback", merged), 1) << mLog->dump();

    helper.wakeUp();
    ASSERT_TRUE(receiver.waitReports(3));
    EXPECT_EQ(meter.runs(), 3);
    EXPECT_EQ(receiver.last(), &meter);
    // Still one: the number of pending wake-ups must start afresh after the merged run.
    EXPECT_EQ(mLog->count("ThreadHelper", "thread_callback", merged), 1) << mLog->dump();
    helper.destroyThread();
    EXPECT_EQ(meter.runs(), 3);
}

TEST_F(ThreadHelperTest, DestroyingAParkedThreadEndsItWithoutARun) {
    ProbeMeter meter;
    ReportCounter receiver(mNoMeters);
    ThreadHelper helper("Feat Meter", false);
    start(helper, meter, &receiver);
    helper.destroyThread();  // returns after the join
    // The thread has been joined, so these counts are final and a late run cannot slip past the
    // check.
    EXPECT_EQ(meter.runs(), 0);
    EXPECT_EQ(receiver.reports(), 0);
    EXPECT_FALSE(helper.mJoinable);
}

// Each case wakes the meter twice. The second report shows that the thread outlived the first
// exception, and the message is expected once per run, so twice.
TEST_F(ThreadHelperTest, ExceptionFromCollectIsLoggedAndTheRunStillReported) {
    const struct {
        Failure failure;
        std::string message;
    } cases[] = {
        {Failure::kStdException, "Caught Exception: collect failed in collect"},
        {Failure::kOtherException, "Caught Exception in collect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ProbeMeter meter(c.failure);
        ReportCounter receiver(mNoMeters);
        ThreadHelper helper("Feat Meter", false);
        start(helper, meter, &receiver);
        helper.wakeUp();
        ASSERT_TRUE(receiver.waitReports(1));
        helper.wakeUp();  // the thread goes on
        ASSERT_TRUE(receiver.waitReports(2));
        // Joining first makes sure that whatever the thread logs is there before it is counted.
        helper.destroyThread();
        EXPECT_EQ(mLog->count("ThreadHelper", "thread_callback", c.message), 2) << mLog->dump();
    }
}

}  // namespace
