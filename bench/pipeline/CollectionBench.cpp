// Collection cycle: a primary trigger, then a secondary trigger, to handleMeterData, with two
// meters whose collect returns at once (the primary wakes the first, the secondary the second),
// p50 and p99 from the primary's submission. The meta meter reads the application's state from
// the feature's state store before each trigger goes on; the application has a row in a table of
// 500. Three sides in turns within one case:
//
// - ours: the module, with that table in the feature's state file;
// - baseline: the same thread hops with bare condition variables (producer, queue, dispatching
//   thread, queue, delivery thread, one thread per meter, the last meter to report hands the cycle
//   over), the delivery thread making the same two state reads through a plain SQLite program of
//   its own on a table of 500 (the store's statements, prepared per call);
// - limit: one condition-variable hand-off per trigger to a sleeping thread, which makes one
//   SELECT with a kept statement on an indexed table of 500 per trigger.
//
// A second case wakes a meter thread (ThreadHelper) and times the waker's call and the time to the
// start of collect: ours is ThreadHelper::wakeUp, which signals while holding the mutex; the
// baseline is the other order, signalled after releasing it; the limit is a hand-off to a sleeping
// thread.
#include <lm/Meter.h>
#include <lm/ThreadHelper.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BareHop.h"
#include "BareQueue.h"
#include "BareRecord.h"
#include "BenchHost.h"
#include "BenchReport.h"
#include "Limits.h"
#include "Percentiles.h"
#include "PipelineFlags.h"
#include "StateFiles.h"
#include "TurnTimer.h"
#include "probe/BenchProbe.h"

namespace {

using lm::bench::BareQueue;
using lm::bench::BareRecord;
namespace probe = lm::bench::probe;

constexpr int kFeatureSlot = 0;
constexpr int kCycleSlot = kFeatureSlot + 1;  // where the feature records its meter data
constexpr int kBaselineSlot = 30;
constexpr int kLimitSlot = 31;
constexpr char kPrimaryHint[] = "VENDOR_HINT_ACTIVITY_START";
constexpr char kSecondaryHint[] = "VENDOR_HINT_ACTIVITY_STOP";
constexpr int kApps = 500;
constexpr int kCycles = 1200;  // per repetition and side
constexpr int64_t kGapNs = 50000;
constexpr std::chrono::seconds kDeadline{5};

// The application of every trigger: a row in the middle of each table.
const std::string& benchApp() {
    static const std::string name = lm::bench::appName(kApps / 2);
    return name;
}

lm::bench::BenchHost* gHost = nullptr;

void spinFor(int64_t ns) {
    const int64_t end = probe::now() + ns;
    while (probe::now() < end) {
    }
}

// A meter thread: waits until woken, runs (nothing), reports.
class BareMeter {
  public:
    template <typename Report>
    explicit BareMeter(Report report)
        : mThread([this, report] {
              for (;;) {
                  {
                      std::unique_lock<std::mutex> lock(mMutex);
                      mCv.wait(lock, [this] { return mSignalled; });
                      mSignalled = false;
                      if (mStop) {
                          return;
                      }
                      mUpdates.clear();
                  }
                  report();
              }
          }) {}
    ~BareMeter() {
        wakeUp(nullptr, true);
        mThread.join();
    }
    void wakeUp(const BareRecord* record, bool stop = false) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (record != nullptr) {
                mUpdates.push_back(*record);
            }
            mSignalled = true;
            mStop = stop;
        }
        mCv.notify_one();
    }

  private:
    std::mutex mMutex;
    std::condition_variable mCv;
    bool mSignalled = false;
    bool mStop = false;
    std::vector<BareRecord> mUpdates;
    std::thread mThread;
};

class BareCycle {
  public:
    // The delivery thread reads the application's state through `state` before each wake-up.
    explicit BareCycle(lm::bench::PlainStateDb& state)
        : mState(state),
          mPrimary(lm::bench::hintId(kPrimaryHint)),
          mSecondary(lm::bench::hintId(kSecondaryHint)),
          mCore([this] { lm::bench::relayRecords(mFirst, mSecond); }),
          mDelivery([this] {
              for (;;) {
                  BareRecord record = mSecond.pop();
                  if (record.exit) {
                      return;
                  }
                  benchmark::DoNotOptimize(mState.read(record.text));
                  if (record.id == mPrimary) {
                      mMeters[0]->wakeUp(&record);
                  } else if (record.id == mSecondary) {
                      mMeters[1]->wakeUp(&record);
                  }
              }
          }) {
        for (auto& meter : mMeters) {
            meter = std::make_unique<BareMeter>([this] { report(); });
        }
    }
    ~BareCycle() {
        BareRecord exit;
        exit.exit = true;
        mFirst.push(exit);
        mCore.join();
        mDelivery.join();
    }
    void submit(const norv_msg_t& msg) { mFirst.push(BareRecord::from(msg, probe::now())); }

  private:
    void report() {
        bool complete = false;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            complete = ++mReceived == 2;
            if (complete) {
                mReceived = 0;
            }
        }
        if (complete) {
            probe::recordNow(kBaselineSlot);
        }
    }

    lm::bench::PlainStateDb& mState;
    const uint32_t mPrimary;
    const uint32_t mSecondary;
    std::mutex mMutex;
    int mReceived = 0;
    std::unique_ptr<BareMeter> mMeters[2];
    BareQueue<BareRecord> mFirst{50};
    BareQueue<BareRecord> mSecond{25};
    std::thread mCore;
    std::thread mDelivery;
};

// The limit's thread: a kept SELECT per trigger; the secondary's completes the cycle.
class LimitCycle {
  public:
    explicit LimitCycle(lm::bench::KeptStateDb& state)
        : mState(state),
          mSecondary(lm::bench::hintId(kSecondaryHint)),
          mHandOff([this](const lm::bench::MessageCopy& copy) {
              benchmark::DoNotOptimize(mState.read(copy.msg.text));
              if (copy.msg.asyncId == mSecondary) {
                  probe::recordNow(kLimitSlot);
              }
          }) {}
    void submit(const norv_msg_t& msg) { mHandOff.push(msg); }

  private:
    lm::bench::KeptStateDb& mState;
    const uint32_t mSecondary;
    lm::bench::HandOff mHandOff;
};

BareCycle* gBare = nullptr;
LimitCycle* gLimit = nullptr;

// One cycle through `submit`; the latency from before the primary to the cycle's completion as
// `slot` records it, or -1 when the cycle did not complete.
template <typename Submit>
int64_t cycle(int slot, norv_msg_t& primary, norv_msg_t& secondary, Submit submit) {
    const uint64_t before = probe::count(slot);
    const int64_t start = probe::now();
    submit(primary);
    submit(secondary);
    if (!probe::waitCount(slot, before + 1, kDeadline)) {
        return -1;
    }
    const int64_t latency = probe::samples(slot, before, before + 1).front() - start;
    spinFor(kGapNs);
    return latency;
}

void BM_Cycle(benchmark::State& state) {
    norv_msg_t primary =
        lm::bench::hostMessage(lm::bench::hintId(kPrimaryHint), -1, benchApp().c_str());
    norv_msg_t secondary =
        lm::bench::hostMessage(lm::bench::hintId(kSecondaryHint), -1, benchApp().c_str());
    std::vector<int64_t> ours, bare, limit;
    size_t turn = 0;
    bool failed = false;
    auto keep = [&failed](std::vector<int64_t>& samples, int64_t latency) {
        failed = failed || latency < 0;
        samples.push_back(latency);
    };
    for (auto _ : state) {
        lm::bench::inTurns(
            turn++,
            [&] {
                keep(ours, cycle(kCycleSlot, primary, secondary,
                                 [](norv_msg_t& msg) { gHost->submit(msg); }));
            },
            [&] {
                keep(bare, cycle(kBaselineSlot, primary, secondary,
                                 [](norv_msg_t& msg) { gBare->submit(msg); }));
            },
            [&] {
                keep(limit, cycle(kLimitSlot, primary, secondary,
                                  [](norv_msg_t& msg) { gLimit->submit(msg); }));
            });
        if (failed) {
            state.SkipWithError("a cycle did not complete");
            return;
        }
    }
    lm::bench::setPercentiles(state, "", ours);
    lm::bench::setPercentiles(state, "base_", bare);
    lm::bench::setPercentiles(state, "limit_", limit);
}
BENCHMARK(BM_Cycle)->UseRealTime()->Iterations(kCycles);

// A meter whose collect records the time since its waker's mark in a probe slot.
class WokenMeter : public Meter {
  public:
    WokenMeter(const char* name, int slot) : Meter(MeterInfo{name, {}, {}, {}, 0}), mSlot(slot) {}
    void collect() override { probe::recordSince(mSlot, mMark.load(std::memory_order_acquire)); }
    void mark() { mMark.store(probe::now(), std::memory_order_release); }

  private:
    const int mSlot;
    std::atomic<int64_t> mMark{0};
};

// The meter thread's wake-up in the other order: the condition variable signalled after the
// mutex is released.
void wakeUpAfterUnlock(ThreadHelper& helper) {
    pthread_mutex_lock(&helper.mMutex);
    ++helper.mPendingWakeups;
    helper.mSignalled = true;
    pthread_mutex_unlock(&helper.mMutex);
    pthread_cond_signal(&helper.mCond);
}

constexpr int kWakeSlot = 20;
constexpr int kWakeOtherSlot = 21;
constexpr int kWakeLimitSlot = 22;
constexpr int kWakes = 1200;  // per repetition and side

void BM_MeterWakeUp(benchmark::State& state) {
    WokenMeter ours("BenchWakeOurs", kWakeSlot);
    WokenMeter other("BenchWakeOther", kWakeOtherSlot);
    ThreadHelper oursThread("bench wake ours", false);
    ThreadHelper otherThread("bench wake other", false);
    lm::bench::HandOff limit(kWakeLimitSlot);
    if (oursThread.createThread(&ours) != 0 || otherThread.createThread(&other) != 0) {
        state.SkipWithError("no meter thread");
        return;
    }
    norv_msg_t msg = lm::bench::hostMessage(lm::bench::kUnusedHint);
    std::vector<int64_t> costs[3];
    bool failed = false;
    // Wakes one side, times the call, waits until it ran and has gone back to sleep.
    auto wake = [&](int side, int slot, auto call) {
        const uint64_t count = probe::count(slot);
        const int64_t start = probe::now();
        call();
        costs[side].push_back(probe::now() - start);
        failed = failed || !probe::waitCount(slot, count + 1, kDeadline);
        spinFor(kGapNs);
    };
    size_t turn = 0;
    for (auto _ : state) {
        lm::bench::inTurns(
            turn++,
            [&] {
                wake(0, kWakeSlot, [&] {
                    ours.mark();
                    oursThread.wakeUp();
                });
            },
            [&] {
                wake(1, kWakeOtherSlot, [&] {
                    other.mark();
                    wakeUpAfterUnlock(otherThread);
                });
            },
            [&] { wake(2, kWakeLimitSlot, [&] { limit.push(msg); }); });
        if (failed) {
            state.SkipWithError("a meter thread did not run");
            break;
        }
    }
    oursThread.destroyThread();
    otherThread.destroyThread();
    const char* const prefixes[] = {"", "base_", "limit_"};
    const int slots[] = {kWakeSlot, kWakeOtherSlot, kWakeLimitSlot};
    for (int side = 0; side < 3; ++side) {
        const uint64_t end = probe::count(slots[side]);
        const uint64_t n = costs[side].size();
        lm::bench::setPercentiles(state, std::string(prefixes[side]) + "cost_", costs[side]);
        lm::bench::setPercentiles(state, prefixes[side], probe::samples(slots[side], end - n, end));
    }
}
BENCHMARK(BM_MeterWakeUp)->UseRealTime()->Iterations(kWakes);

// Rows from the counters "cost_" ... of BM_MeterWakeUp: reportPercentiles reads the counters
// without prefix as ours, so the cost counters are renamed here.
void reportWakeCost(const lm::bench::Results& results, const std::string& name) {
    if (!results.has(name)) {
        return;
    }
    const uint64_t samples =
        std::min({results.least(name, "cost_n"), results.least(name, "base_cost_n"),
                  results.least(name, "limit_cost_n")});
    for (const char* counter : {"p50_us", "p99_us"}) {
        lm::bench::Row row;
        row.name = std::string("meter wake-up ") + std::string(counter).substr(0, 3) +
                   ", the waker's cost (baseline: signalled after unlocking)";
        row.ours = results.counter(name, std::string("cost_") + counter);
        row.baseline = results.counter(name, std::string("base_cost_") + counter);
        row.limit = results.counter(name, std::string("limit_cost_") + counter);
        row.unit = "us";
        row.samples = samples;
        if (counter == std::string("p50_us")) {
            row.ratio = results.ratio(name, "cost_p50_us", "base_cost_p50_us");
        }
        lm::bench::report(row);
    }
}

}  // namespace

int main(int argc, char** argv) {
    lm::bench::BenchHost host;
    lm::test::FeatureXml feature = lm::bench::benchFeature("Bench0");
    feature.configs["Slot"] = std::to_string(kFeatureSlot);
    feature.meters = {{"BenchMeterA", {{kPrimaryHint, true}}},
                      {"BenchMeterB", {{kSecondaryHint, false}}}};
    feature.samplesRequired = 1;
    host.writeFeature("bench0.xml", feature);
    const std::string dataDir = host.root() + "/data/vendor/lm/";
    // The feature's own state file, which its store opens at start-up.
    lm::bench::populateStateFile(dataDir + "Bench0State.db", "Bench0", kApps);
    if (!host.start()) {
        return 1;
    }
    gHost = &host;
    lm::bench::populateStateFile(dataDir + "BareState.db", "Bare", kApps);
    lm::bench::PlainStateDb plain(dataDir + "BareState.db", "Bare");
    BareCycle bare(plain);
    gBare = &bare;
    lm::bench::KeptStateDb kept(dataDir + "KeptState.db", "Kept", kApps);
    LimitCycle limit(kept);
    gLimit = &limit;

    lm::bench::Results results = lm::bench::run(argc, argv, lm::bench::pipelineFlags());
    lm::bench::reportPercentiles(
        results, "BM_Cycle/iterations:" + std::to_string(kCycles) + "/real_time",
        "collection cycle", {1.3, 0}, "app in a table of " + std::to_string(kApps));
    const std::string wake = "BM_MeterWakeUp/iterations:" + std::to_string(kWakes) + "/real_time";
    reportWakeCost(results, wake);
    lm::bench::reportPercentiles(results, wake, "meter wake-up", {},
                                 "to collect (baseline: signalled after unlocking)");
    return 0;
}
