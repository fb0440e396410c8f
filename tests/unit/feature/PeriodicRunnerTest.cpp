// A feature's periodic runner, driven directly as the core drives it: started on runPeriodic,
// armed, paused and woken as a plug-in does, stopped with stopPeriodic and joined.
//
// Where the runner waits is read from /proc: a thread blocked in futex() on an address inside a
// condition variable is waiting on that variable. This tells "waits for arming" (mPeriodicCv)
// from "sleeps one period" (mSleepCv) without guessing from time.
#include <cutils/properties.h>
#include <lm/Feature.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LmTestEnv.h"
#include "ThreadWaits.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One minute is far longer than the steps around it take, so a run that shows up soon after arming
// with it was caused by a wake and not by the timeout.
constexpr int32_t kLongPeriodMs = 60000;

// True when thread `tid` of this process is blocked in futex() on an address inside `object`.
template <class T>
bool blockedOn(pid_t tid, const T& object) {
    // The kernel gives the system call number followed by its arguments. For a thread that is on
    // the CPU it gives the word "running", which does not parse as a number, so the extraction
    // fails and the answer is false, as it is when the file cannot be opened.
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    std::string address;
    if (!(file >> number >> address) || number != SYS_futex) {
        return false;
    }
    // The first argument of futex() is the address waited on. It is printed in hex with a 0x
    // prefix, which stoull accepts in base 16.
    const uintptr_t futex = std::stoull(address, nullptr, 16);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(&object);
    // Which word inside the condition variable is waited on depends on the library, so the whole
    // object counts. An object of 48 bytes at 0x1000 matches 0x1000 up to 0x102f.
    return futex >= begin && futex < begin + sizeof(T);
}

// Skips a test that reads where a thread waits when /proc cannot tell.
#define SKIP_UNLESS_WAITS_ARE_VISIBLE()                                         \
    if (const std::string why = lm::test::syscallsUnreadable(); !why.empty()) { \
        GTEST_SKIP() << "where a thread waits cannot be read: " << why;         \
    }

// The thread's voluntary context switches: unchanged while it stays blocked.
long voluntarySwitches(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        std::string key;
        long value = -1;
        // Lines whose second field is no number fail the extraction and are passed over. The key
        // is compared whole, colon included, so the nonvoluntary counter does not match.
        if (fields >> key >> value && key == "voluntary_ctxt_switches:") {
            return value;
        }
    }
    // No counter was found, for example because the thread has gone. Callers must check for a
    // negative value before comparing counts.
    return -1;
}

FeatureInfo info(const std::string& name) {
    FeatureInfo record;
    record.name = name;
    return record;
}

// Records the start and end of each periodic run; its first run can throw.
class PeriodicFeature : public Feature {
  public:
    enum class Failure { kNone, kStandard, kOther };
    struct Run {
        Clock::time_point start;
        Clock::time_point end;
    };

    explicit PeriodicFeature(const std::string& name, Failure failure = Failure::kNone,
                             milliseconds runTime = milliseconds(0))
        : Feature(info(name)), mFailure(failure), mRunTime(runTime) {}
    // The runner calls into this class and uses its members, so it has to be joined before they
    // are destroyed; the base destructor would come too late. After an earlier stop() the thread
    // is no longer joinable and this does nothing.
    ~PeriodicFeature() override { stop(); }

    void start() {
        mPeriodicThread = std::thread([this] {
            // The id is published before the runner begins, so once start() has seen it,
            // blockedOn() has a thread to look at.
            mTid.store(static_cast<pid_t>(syscall(SYS_gettid)));
            runPeriodic();
        });
        ASSERT_TRUE(lm::test::waitUntil([this] { return mTid.load() != 0; }));
    }
    // Stops and joins the runner; false when the join did not return within the deadline.
    bool stop() {
        if (!mPeriodicThread.joinable()) {
            return true;
        }
        std::atomic<bool> joined{false};
        // std::thread::join has no timeout, so a helper thread does the joining while this one
        // watches the flag until the deadline.
        std::thread joiner([&] {
            mPeriodicThread.join();
            joined.store(true);
        });
        stopPeriodic();
        bool prompt = lm::test::waitUntil([&] { return joined.load(); });
        // The rescue only lets the test program go on: the result stays false even when the runner
        // ends after it.
        if (!prompt) {
            arm(0);  // a runner stuck in a wait for arming can then reach its stop check
            mSleepCv.notify_all();
        }
        // The helper refers to the local flag and must end before this returns; destroying a
        // joinable std::thread would also terminate the program.
        joiner.join();
        return prompt;
    }

    void arm(int32_t periodMs) {
        {
            // Both values change under the mutex, so a runner that checks them under it cannot
            // miss the notification between its check and its wait.
            std::lock_guard<std::mutex> lock(mPeriodicMutex);
            mPeriodMs.store(periodMs);
            mPeriodicActive.store(true);
        }
        mPeriodicCv.notify_all();
    }
    // Nothing is notified here, so a sleeping runner stays asleep until its timeout and only then
    // can act on the flag.
    void pause() { mPeriodicActive.store(false); }
    // Period and active flag keep their values, so this is neither a pause nor a stop. A
    // notification sent while nobody sleeps is lost, so callers first wait for sleeping().
    void wakeEarly() { mSleepCv.notify_all(); }

    bool waitingForArming() { return blockedOn(mTid.load(), mPeriodicCv); }
    bool sleeping() { return blockedOn(mTid.load(), mSleepCv); }
    pid_t tid() const { return mTid.load(); }

    // Counts runs that have ended, earlier ones included, so it returns at once when n are already
    // there. More than n may have ended by the time it returns; false means the deadline passed.
    bool waitForRuns(size_t n) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCv.wait_for(lock, lm::test::kDeadline, [&] { return mEnded.size() >= n; });
    }
    // Returns a copy, so a test can walk the runs while the runner may still add to them.
    std::vector<Run> runs() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEnded;
    }
    // Counts at the entry of a run, so it also shows a run that has not ended yet; this makes it
    // the stricter proof that nothing ran.
    size_t started() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mStarted;
    }

    void runAsyncPeriodic(const std::atomic<bool>& flag) override {
        EXPECT_FALSE(flag.load());
        Run run{Clock::now(), {}};
        size_t index = 0;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Zero for the first run, which is the only one that can throw.
            index = mStarted++;
        }
        if (mRunTime.count() > 0) {
            // Done without the mutex, so started() and waitForRuns() are not held up by a long
            // run.
            std::this_thread::sleep_for(mRunTime);  // stands for work that takes time
        }
        run.end = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Recorded before the throws below, so a failing run still counts as ended for
            // waitForRuns().
            mEnded.push_back(run);
        }
        mCv.notify_all();
        if (index == 0 && mFailure == Failure::kStandard) {
            throw std::runtime_error("periodic failed");
        }
        if (index == 0 && mFailure == Failure::kOther) {
            // An int is not derived from std::exception, so only a catch-all handler can take it.
            throw 7;
        }
    }

  private:
    Failure mFailure;
    milliseconds mRunTime;
    // Zero until the runner thread has stored its id.
    std::atomic<pid_t> mTid{0};
    std::mutex mMutex;
    std::condition_variable mCv;
    size_t mStarted = 0;
    std::vector<Run> mEnded;
};

class PeriodicRunnerTest : public lm::test::LmTest {
  protected:
    void SetUp() override {
        LmTest::SetUp();
        mRoot->makeDirs("data/vendor/lm");
    }
};

TEST_F(PeriodicRunnerTest, NothingRunsAndTheThreadStaysBlockedUntilArmed) {
    SKIP_UNLESS_WAITS_ARE_VISIBLE();
    struct Case {
        const char* what;
        int32_t period;
        bool active;
    };
    // Each case leaves one of two conditions unmet: the first has the flag but a period of -1, the
    // second has a period of 10 ms but no flag. If either alone were enough, a run would start.
    const Case cases[] = {{"armed without a period", -1, true},
                          {"period but not armed", 10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeriodicFeature feature("Unarmed");
        // Stored directly and before the thread starts, because arm() would set the active flag as
        // well.
        feature.mPeriodMs.store(c.period);
        feature.mPeriodicActive.store(c.active);
        feature.start();
        ASSERT_TRUE(lm::test::waitUntil([&] { return feature.waitingForArming(); }));
        // Blocked, not polling: it is never woken while nothing changes.
        const long switches = voluntarySwitches(feature.tid());
        ASSERT_GE(switches, 0);
        // The wait is used in reverse: it has to run out its 300 ms without seeing the count
        // change. A runner that polled would raise the count.
        EXPECT_FALSE(lm::test::waitUntil(
            [&] { return voluntarySwitches(feature.tid()) != switches; }, milliseconds(300)));
        EXPECT_TRUE(feature.waitingForArming());
        EXPECT_EQ(feature.started(), 0u);

        // Shows that the same runner does run once both conditions hold, so its silence before
        // came from not being armed.
        feature.arm(0);
        EXPECT_TRUE(feature.waitForRuns(1));
        EXPECT_TRUE(feature.stop());
    }
}

TEST_F(PeriodicRunnerTest, APeriodSeparatesTheEndOfARunFromTheStartOfTheNext) {
    constexpr int32_t kPeriodMs = 50;
    // The 20 ms of work tell the two ways of measuring apart: a period of 50 ms counted from start
    // to start would leave a gap of only about 30 ms and fail the check below.
    PeriodicFeature feature("Short", PeriodicFeature::Failure::kNone, milliseconds(20));
    feature.start();
    feature.arm(kPeriodMs);
    ASSERT_TRUE(feature.waitForRuns(4));
    ASSERT_TRUE(feature.stop());
    const std::vector<PeriodicFeature::Run> runs = feature.runs();
    // Runs beyond the four waited for are checked too. The first has no predecessor, so the loop
    // begins at 1.
    for (size_t i = 1; i < runs.size(); ++i) {
        EXPECT_GE(runs[i].start - runs[i - 1].end, milliseconds(kPeriodMs)) << "run " << i;
    }
}

TEST_F(PeriodicRunnerTest, APeriodOfZeroOrBelowRunsBackToBack) {
    // A period of -1 keeps an active runner waiting in the first test, while -5 has to run just
    // like 0, so not every negative period means unset.
    for (int32_t period : {0, -5}) {
        SCOPED_TRACE(period);
        PeriodicFeature feature("NoPause");
        feature.start();
        feature.arm(period);
        EXPECT_TRUE(feature.waitForRuns(50));
        EXPECT_TRUE(feature.stop());
    }
}

TEST_F(PeriodicRunnerTest, AWakeDuringTheSleepRunsAtOnceAndTheNextSleepIsWhole) {
    SKIP_UNLESS_WAITS_ARE_VISIBLE();
    PeriodicFeature feature("Early");
    feature.start();
    feature.arm(kLongPeriodMs);
    // The runner sleeps before its first run, and it must be seen asleep here, or the wake would
    // reach nobody.
    ASSERT_TRUE(lm::test::waitUntil([&] { return feature.sleeping(); }));
    const Clock::time_point woken = Clock::now();
    feature.wakeEarly();
    ASSERT_TRUE(feature.waitForRuns(1));  // long before the 60 s period
    EXPECT_GE(feature.runs()[0].start, woken);
    // Asleep for a new period, with no second run.
    ASSERT_TRUE(lm::test::waitUntil([&] { return feature.sleeping(); }));
    EXPECT_EQ(feature.started(), 1u);
    EXPECT_TRUE(feature.stop());
    EXPECT_EQ(feature.started(), 1u);
}

TEST_F(PeriodicRunnerTest, APauseDuringTheSleepRunsNothingUntilArmedAgain) {
    SKIP_UNLESS_WAITS_ARE_VISIBLE();
    PeriodicFeature feature("Paused");
    feature.start();
    // Long enough to catch the runner asleep, short enough for the sleep to time out within the
    // test.
    feature.arm(200);
    ASSERT_TRUE(lm::test::waitUntil([&] { return feature.sleeping(); }));
    feature.pause();
    // The sleep ends at its timeout; no run follows, and the runner waits for arming again.
    ASSERT_TRUE(lm::test::waitUntil([&] { return feature.waitingForArming(); }));
    EXPECT_EQ(feature.started(), 0u);

    feature.arm(0);
    EXPECT_TRUE(feature.waitForRuns(1));
    EXPECT_TRUE(feature.stop());
}

TEST_F(PeriodicRunnerTest, StopEndsTheRunnerWhileItWaitsOrSleepsWithoutAnotherRun) {
    SKIP_UNLESS_WAITS_ARE_VISIBLE();
    struct Case {
        const char* what;
        int32_t period;
    };
    const Case cases[] = {{"waiting for arming", -1}, {"sleeping a long period", kLongPeriodMs}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeriodicFeature feature("Stopped");
        feature.start();
        // Here -1 only marks the case that is never armed; it is not stored in the feature.
        if (c.period == -1) {
            ASSERT_TRUE(lm::test::waitUntil([&] { return feature.waitingForArming(); }));
        } else {
            feature.arm(c.period);
            ASSERT_TRUE(lm::test::waitUntil([&] { return feature.sleeping(); }));
        }
        // True means the join ended on stopPeriodic() alone, without the rescue in stop().
        EXPECT_TRUE(feature.stop());
        EXPECT_EQ(feature.started(), 0u);
    }
}

TEST_F(PeriodicRunnerTest, AThrowingRunIsLoggedAndTheNextPassRuns) {
    struct Case {
        PeriodicFeature::Failure failure;
        const char* message;
    };
    const Case cases[] = {
        {PeriodicFeature::Failure::kStandard, "Exception caught: periodic failed"},
        {PeriodicFeature::Failure::kOther, "Exception caught in runPeriodic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        mLog.reset();  // one capture at a time: a capture's end removes the sink
        // Assigning without the reset would build the new capture first and destroy the old one
        // after it, which would take the new sink away.
        mLog = std::make_unique<lm::test::LogCapture>();
        PeriodicFeature feature("Thrower", c.failure);
        feature.start();
        feature.arm(0);
        // The throwing run and two later ones, so the runner has survived the exception.
        EXPECT_TRUE(feature.waitForRuns(3));
        EXPECT_TRUE(feature.stop());
        EXPECT_EQ(mLog->count("Feature", "runPeriodic", c.message), 1) << mLog->dump();
    }
}

TEST_F(PeriodicRunnerTest, EachRunIsBracketedByATraceSectionNamedAfterTheFeature) {
    struct Case {
        const char* property;
        bool traced;
    };
    const Case cases[] = {{"true", true}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property != nullptr ? c.property : "property unset");
        // Properties outlive a case, so the second case would otherwise still see "true". The
        // property is set before the feature is built because mTraceEnabled is checked right after
        // construction.
        lm::platform::clearProperties();
        if (c.property != nullptr) {
            property_set("vendor.debug.trace.perf", c.property);
        }
        lm::platform::setEnabledTraceTags(1);
        std::mutex traceMutex;
        std::vector<lm::platform::TraceEvent> trace;
        lm::platform::setTraceSink([&](const lm::platform::TraceEvent& event) {
            // Events arrive on the runner thread, so the vector is guarded while the runner lives.
            std::lock_guard<std::mutex> lock(traceMutex);
            trace.push_back(event);
        });
        {
            PeriodicFeature feature("Foo");
            EXPECT_EQ(feature.mTraceEnabled, c.traced);
            feature.start();
            feature.arm(0);
            ASSERT_TRUE(feature.waitForRuns(3));
            ASSERT_TRUE(feature.stop());
            // Removed after the join, so the end event of the last run is already in. From here on
            // nothing adds to the trace, and it is read without the mutex.
            lm::platform::setTraceSink({});

            const std::vector<PeriodicFeature::Run> runs = feature.runs();
            if (!c.traced) {
                EXPECT_TRUE(trace.empty());
                continue;
            }
            // Each run gives one begin and one end event, in turn: three runs make six events, and
            // run 1 owns those at 2 and 3.
            ASSERT_EQ(trace.size(), 2 * runs.size());
            const auto ns = [](Clock::time_point t) {
                return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch())
                    .count();
            };
            for (size_t i = 0; i < runs.size(); ++i) {
                const lm::platform::TraceEvent& begin = trace[2 * i];
                const lm::platform::TraceEvent& end = trace[2 * i + 1];
                EXPECT_EQ(begin.phase, lm::platform::TracePhase::kAsyncBegin) << i;
                EXPECT_EQ(end.phase, lm::platform::TracePhase::kAsyncEnd) << i;
                for (const auto* event : {&begin, &end}) {
                    EXPECT_EQ(event->name, "LM-runPeriodic() Foo") << i;
                    EXPECT_EQ(event->cookie, 0) << i;
                }
                // The section has to enclose the run: it begins no later than the run's start and
                // ends no earlier than its end.
                EXPECT_LE(begin.timestampNs, ns(runs[i].start)) << i;
                EXPECT_GE(end.timestampNs, ns(runs[i].end)) << i;
            }
        }
    }
}

}  // namespace
