// Collection cycle: a primary trigger, then a secondary trigger, to handleMeterData, with two
// meters whose collect returns at once (the primary wakes the first, the secondary the second),
// p50 and p99 from the primary's submission. Baseline: the same thread hops with bare condition
// variables: producer, queue, dispatching thread, queue, delivery thread, one thread per meter,
// and the last meter to report hands the cycle over. The meta meter also reads the application's
// state from the feature's state store (SQLite) before each trigger goes on; a second baseline does
// the same two reads through a state store of its own, to show the framework's part apart.
#include <lm/FeatureState.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BareHop.h"
#include "BareQueue.h"
#include "BareRecord.h"
#include "BenchHost.h"
#include "BenchReport.h"
#include "Percentiles.h"
#include "PipelineFlags.h"
#include "probe/BenchProbe.h"

namespace {

using lm::bench::BareQueue;
using lm::bench::BareRecord;
namespace probe = lm::bench::probe;

constexpr int kFeatureSlot = 0;
constexpr int kCycleSlot = kFeatureSlot + 1;  // where the feature records its meter data
constexpr int kBaselineSlot = 30;
constexpr int kBaselineWithStateSlot = 31;
constexpr char kPrimaryHint[] = "VENDOR_HINT_ACTIVITY_START";
constexpr char kSecondaryHint[] = "VENDOR_HINT_ACTIVITY_STOP";
constexpr int64_t kGapNs = 50000;
constexpr std::chrono::seconds kDeadline{5};

lm::bench::BenchHost* gHost = nullptr;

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
    // With `state`, the delivery thread reads the application's state before each wake-up.
    explicit BareCycle(FeatureState* state)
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
                  if (mState != nullptr) {
                      benchmark::DoNotOptimize(mState->readState(record.text));
                  }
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
            probe::recordNow(mState != nullptr ? kBaselineWithStateSlot : kBaselineSlot);
        }
    }

    FeatureState* const mState;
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

BareCycle* gBare = nullptr;
BareCycle* gBareWithState = nullptr;

template <typename Submit>
void cycles(benchmark::State& state, int slot, Submit submit) {
    norv_msg_t primary = lm::bench::hostMessage(lm::bench::hintId(kPrimaryHint), -1);
    norv_msg_t secondary = lm::bench::hostMessage(lm::bench::hintId(kSecondaryHint), -1);
    std::vector<int64_t> latencies;
    for (auto _ : state) {
        uint64_t before = probe::count(slot);
        int64_t start = probe::now();
        submit(primary);
        submit(secondary);
        if (!probe::waitCount(slot, before + 1, kDeadline)) {
            state.SkipWithError("a cycle did not complete");
            return;
        }
        latencies.push_back(probe::samples(slot, before, before + 1).front() - start);
        int64_t pause = probe::now() + kGapNs;
        while (probe::now() < pause) {
        }
    }
    state.counters["p50_us"] = lm::bench::percentileMicros(latencies, 0.50);
    state.counters["p99_us"] = lm::bench::percentileMicros(latencies, 0.99);
}

void submitToModule(norv_msg_t& msg) {
    gHost->submit(msg);
}
void submitToBare(norv_msg_t& msg) {
    gBare->submit(msg);
}
void submitToBareWithState(norv_msg_t& msg) {
    gBareWithState->submit(msg);
}

void BM_Cycle(benchmark::State& state) {
    cycles(state, kCycleSlot, submitToModule);
}
void BM_CycleBaseline(benchmark::State& state) {
    cycles(state, kBaselineSlot, submitToBare);
}
void BM_CycleBaselineWithState(benchmark::State& state) {
    cycles(state, kBaselineWithStateSlot, submitToBareWithState);
}
BENCHMARK(BM_Cycle)->UseRealTime();
BENCHMARK(BM_CycleBaseline)->UseRealTime();
BENCHMARK(BM_CycleBaselineWithState)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    lm::bench::BenchHost host;
    lm::bench::FeatureSpec feature;
    feature.name = "Bench0";
    feature.configs["Slot"] = std::to_string(kFeatureSlot);
    feature.meters = {{"BenchMeterA", kPrimaryHint, true}, {"BenchMeterB", kSecondaryHint, false}};
    host.writeFeature("bench0.xml", feature);
    if (!host.start()) {
        return 1;
    }
    gHost = &host;
    BareCycle bare(nullptr);
    gBare = &bare;
    FeatureState store("BenchBare");  // the same kind of database as the feature's
    BareCycle bareWithState(&store);
    gBareWithState = &bareWithState;

    lm::bench::Results results = lm::bench::run(argc, argv, lm::bench::pipelineFlags());
    const std::string ours = "BM_Cycle/real_time";
    const std::string baseline = "BM_CycleBaseline/real_time";
    if (results.has(ours) && results.has(baseline)) {
        lm::bench::report({"collection cycle p50", results.counter(ours, "p50_us"),
                           results.counter(baseline, "p50_us"), "us", lm::bench::Goal::kRatioAtMost,
                           1.3});
        lm::bench::report({"collection cycle p99", results.counter(ours, "p99_us"),
                           results.counter(baseline, "p99_us"), "us", lm::bench::Goal::kNone, 0});
    }
    const std::string withState = "BM_CycleBaselineWithState/real_time";
    if (results.has(ours) && results.has(withState)) {
        lm::bench::report({"collection cycle p50, baseline with the same state reads",
                           results.counter(ours, "p50_us"), results.counter(withState, "p50_us"),
                           "us", lm::bench::Goal::kNone, 0});
    }
    return 0;
}
