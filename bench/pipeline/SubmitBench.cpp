// Host-thread cost of perfmodule_submit_request:
//
// - back to back, from 1 and 4 host threads while the core thread consumes, beside the same field
//   copy pushed by the same threads, in turns with it, into a bare mutex/condition-variable deque
//   that one thread consumes, and beside the limit, a memcpy of the message;
// - at device rates: one hint every 3 ms, so that the core thread sleeps between them and every
//   hint pays for waking it, beside the bare deque (whose consumer sleeps as well) and the limit,
//   a copy of the message into a sleeping thread's slot and a futex wake; p50 and p99;
// - a feedback request answered by a feature whose getData returns at once, beside the same
//   record built from the message, a lookup of the feature by name under a mutex and a virtual
//   call, and the limit, the virtual call alone.
#include <lm/FeatureData.h>
#include <lm/HintIds.h>
#include <time.h>

#include <map>
#include <mutex>
#include <thread>

#include "BareQueue.h"
#include "BareRecord.h"
#include "BenchHost.h"
#include "BenchReport.h"
#include "Limits.h"
#include "Percentiles.h"
#include "PipelineFlags.h"
#include "TurnTimer.h"
#include "probe/BenchProbe.h"

namespace {

using lm::bench::BareQueue;
using lm::bench::BareRecord;
namespace probe = lm::bench::probe;

lm::bench::BenchHost* gHost = nullptr;
BareQueue<BareRecord>* gBareQueue = nullptr;
lm::bench::FutexSleeper* gSleeper = nullptr;
constexpr int32_t kQueueLimit = 50;  // the trigger queue's
constexpr uint32_t kAppClassId = lm::kFeedbackAppClass;
constexpr char kListenedHint[] = "VENDOR_HINT_TAP_EVENT";

// Each iteration submits a batch to the module, pushes a batch into the bare queue and copies a
// batch of messages, in turns (TurnTimer), so that all sides see the same load of the machine and
// the same contention of the other host threads. Counters "ours", "plain" and "limit": mean time
// of one batch on one host thread.
constexpr int kBatch = 32;

void BM_Submit(benchmark::State& state) {
    norv_msg_t msg = lm::bench::hostMessage(lm::bench::kUnusedHint);
    lm::bench::MessageCopy slot;
    lm::bench::TurnTimer timer;
    for (auto _ : state) {
        timer.run(
            [&] {
                for (int i = 0; i < kBatch; ++i) {
                    benchmark::DoNotOptimize(gHost->submit(msg));
                }
            },
            [&] {
                for (int i = 0; i < kBatch; ++i) {
                    BareRecord record = BareRecord::from(msg, probe::now());
                    benchmark::DoNotOptimize(gBareQueue->push(std::move(record)));
                }
            },
            [&] {
                for (int i = 0; i < kBatch; ++i) {
                    lm::bench::copyMessage(msg, slot);
                }
            });
    }
    timer.setCounters(state);
}
BENCHMARK(BM_Submit)->UseRealTime()->Threads(1)->Threads(4)->Repetitions(9);

// Device rates: each side gets one hint every kPeriodNs, the three a third of a period apart (the
// order rotating), and the host thread sleeps in between. Samples per side: one per iteration.
// No goal: when the machine is busy the scheduler can run the woken thread on the waker's
// processor at once, so the host's call then also pays for the woken thread's work up to its next
// sleep, and the ratio moves with the load.
constexpr int64_t kPeriodNs = 3000000;
constexpr int kPacedHints = 1000;

void sleepUntil(int64_t deadline) {
    const timespec at{static_cast<time_t>(deadline / 1000000000),
                      static_cast<long>(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
}

template <typename Work>
int64_t timedAt(int64_t at, Work&& work) {
    sleepUntil(at);
    const int64_t start = probe::now();
    work();
    return probe::now() - start;
}

void BM_SubmitPaced(benchmark::State& state) {
    norv_msg_t msg = lm::bench::hostMessage(lm::bench::hintId(kListenedHint));
    std::vector<int64_t> ours, plain, limit;
    size_t turn = 0;
    int64_t start = probe::now() + kPeriodNs;
    for (auto _ : state) {
        int64_t offset = 0;
        lm::bench::inTurns(
            turn++,
            [&] {
                ours.push_back(timedAt(start + offset, [&] { gHost->submit(msg); }));
                offset += kPeriodNs / 3;
            },
            [&] {
                plain.push_back(timedAt(start + offset, [&] {
                    gBareQueue->push(BareRecord::from(msg, probe::now()));
                }));
                offset += kPeriodNs / 3;
            },
            [&] {
                limit.push_back(timedAt(start + offset, [&] { gSleeper->wake(msg); }));
                offset += kPeriodNs / 3;
            });
        // A late wake-up of this thread (the machine is shared) is not made up for by a burst.
        start = std::max(start + kPeriodNs, probe::now() + kPeriodNs / 3);
    }
    lm::bench::setPercentiles(state, "", ours);
    lm::bench::setPercentiles(state, "base_", plain);
    lm::bench::setPercentiles(state, "limit_", limit);
}
BENCHMARK(BM_SubmitPaced)->UseRealTime()->Iterations(kPacedHints);

class Answerer {
  public:
    virtual ~Answerer() = default;
    virtual int getData(std::string& key, featureData& data, int arg) = 0;
};

class AtOnce : public Answerer {
  public:
    __attribute__((noinline)) int getData(std::string&, featureData& data, int) override {
        data.value = 1;
        return 0;
    }
};

// The bare feedback path: the message's fields into a record, the feature found by name under a
// mutex, its virtual getData.
class BareFeedback {
  public:
    explicit BareFeedback(Answerer* answerer) { mFeatures["AppClassifier"] = answerer; }
    int answer(const norv_msg_t& msg) {
        BareRecord record = BareRecord::from(msg, probe::now());
        Answerer* answerer = nullptr;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            auto entry = mFeatures.find(kFeature);
            answerer = entry != mFeatures.end() ? entry->second : nullptr;
        }
        featureData data;
        return answerer != nullptr ? answerer->getData(record.text, data, record.type) : -1;
    }

  private:
    const std::string kFeature = "AppClassifier";
    std::mutex mMutex;
    std::map<std::string, Answerer*> mFeatures;
};

void BM_Feedback(benchmark::State& state) {
    norv_msg_t msg = lm::bench::hostMessage(kAppClassId);
    AtOnce feature;
    Answerer* answerer = &feature;
    benchmark::DoNotOptimize(answerer);  // the call stays virtual
    BareFeedback bare(answerer);
    std::string key = "com.example.bench.app";
    lm::bench::TurnTimer timer;
    for (auto _ : state) {
        timer.run(
            [&] {
                for (int i = 0; i < kBatch; ++i) {
                    benchmark::DoNotOptimize(gHost->submit(msg));
                }
            },
            [&] {
                for (int i = 0; i < kBatch; ++i) {
                    benchmark::DoNotOptimize(bare.answer(msg));
                }
            },
            [&] {
                for (int i = 0; i < kBatch; ++i) {
                    featureData data;
                    answerer->getData(key, data, 0);
                    benchmark::DoNotOptimize(data.value);
                }
            });
    }
    timer.setCounters(state);
}
BENCHMARK(BM_Feedback)->UseRealTime();

lm::bench::Row perHint(const lm::bench::Results& results, const std::string& what,
                       const std::string& name) {
    lm::bench::Row row;
    row.name = what;
    row.ours = results.counter(name, "ours") / kBatch;
    row.baseline = results.counter(name, "plain") / kBatch;
    row.limit = results.counter(name, "limit") / kBatch;
    row.unit = "ns";
    row.ratio = results.ratio(name, "ours", "plain");
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    lm::bench::BenchHost host;
    lm::test::FeatureXml listener = lm::bench::benchFeature("Bench0");
    listener.triggers = {kListenedHint};
    host.writeFeature("bench0.xml", listener);
    lm::test::FeatureXml classifier = lm::bench::benchFeature("AppClassifier");
    host.writeFeature("appclassifier.xml", classifier);
    if (!host.start()) {
        return 1;
    }
    gHost = &host;

    BareQueue<BareRecord> bareQueue(kQueueLimit);
    gBareQueue = &bareQueue;
    std::thread consumer([&bareQueue] {
        while (!bareQueue.pop().exit) {
        }
    });
    lm::bench::FutexSleeper sleeper;
    gSleeper = &sleeper;

    lm::bench::Results results = lm::bench::run(argc, argv, lm::bench::pipelineFlags());
    BareRecord exit;
    exit.exit = true;
    while (!bareQueue.push(exit)) {
    }
    consumer.join();

    for (int threads : {1, 4}) {
        const std::string name = "BM_Submit/repeats:9/real_time/threads:" + std::to_string(threads);
        if (results.has(name)) {
            lm::bench::Row row = perHint(
                results, "submit back to back, " + std::to_string(threads) + " host thread(s)",
                name);
            row.goal = lm::bench::Goal::kRatioAtMost;
            // Four host threads contend for the queue's mutex (and the module's shared counters);
            // the median ratio of a run then ranges from about 0.95 to 1.25.
            row.target = threads == 1 ? 1.2 : 1.35;
            lm::bench::report(row);
        }
    }
    lm::bench::reportPercentiles(
        results, "BM_SubmitPaced/iterations:" + std::to_string(kPacedHints) + "/real_time",
        "submit", {}, "one hint per 3 ms (the core thread asleep)");
    if (results.has("BM_Feedback/real_time")) {
        lm::bench::report(perHint(results, "feedback request", "BM_Feedback/real_time"));
    }
    return 0;
}
