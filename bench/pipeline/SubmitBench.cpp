// Host-thread cost of perfmodule_submit_request for 1, 4 and 8 host threads while the core thread
// consumes, beside the same field copy pushed by the same threads, in turns with it, into a bare
// mutex/condition variable deque that one thread consumes; and the cost of a feedback request
// answered by a feature whose getData returns at once, beside a direct virtual call.
#include <lm/FeatureData.h>

#include <atomic>
#include <thread>

#include "BareQueue.h"
#include "BareRecord.h"
#include "BenchHost.h"
#include "BenchReport.h"
#include "PipelineFlags.h"
#include "TurnTimer.h"
#include "probe/BenchProbe.h"

namespace {

using lm::bench::BareQueue;
using lm::bench::BareRecord;

lm::bench::BenchHost* gHost = nullptr;
BareQueue<BareRecord>* gBareQueue = nullptr;
constexpr int32_t kQueueLimit = 50;  // the trigger queue's
constexpr uint32_t kAppClassId = 0x1601;

// Each iteration submits a batch to the module and pushes a batch into the bare queue, in turns
// (TurnTimer), so that both sides see the same load of the machine and the same contention of
// the other host threads. Counters "ours" and "plain": mean time of one batch on one host thread.
constexpr int kBatch = 32;

void BM_Submit(benchmark::State& state) {
    norv_msg_t msg = lm::bench::hostMessage(lm::bench::kUnusedHint);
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
                    BareRecord record = BareRecord::from(msg, lm::bench::probe::now());
                    benchmark::DoNotOptimize(gBareQueue->push(std::move(record)));
                }
            });
    }
    timer.setCounters(state);
}
BENCHMARK(BM_Submit)->UseRealTime()->Threads(1)->Threads(4)->Threads(8);

void BM_Feedback(benchmark::State& state) {
    norv_msg_t msg = lm::bench::hostMessage(kAppClassId);
    for (auto _ : state) {
        benchmark::DoNotOptimize(gHost->submit(msg));
    }
}
BENCHMARK(BM_Feedback)->UseRealTime();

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

void BM_FeedbackBaseline(benchmark::State& state) {
    AtOnce feature;
    Answerer* answerer = &feature;
    benchmark::DoNotOptimize(answerer);  // the call stays virtual
    std::string key = "com.example.bench.app";
    for (auto _ : state) {
        featureData data;
        answerer->getData(key, data, 0);
        benchmark::DoNotOptimize(data.value);
    }
}
BENCHMARK(BM_FeedbackBaseline)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    lm::bench::BenchHost host;
    lm::bench::FeatureSpec listener;
    listener.name = "Bench0";
    listener.hints = {"VENDOR_HINT_TAP_EVENT"};
    host.writeFeature("bench0.xml", listener);
    lm::bench::FeatureSpec classifier;
    classifier.name = "AppClassifier";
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

    lm::bench::Results results = lm::bench::run(argc, argv, lm::bench::pipelineFlags());
    BareRecord exit;
    exit.exit = true;
    while (!bareQueue.push(exit)) {
    }
    consumer.join();

    for (int threads : {1, 4, 8}) {
        std::string name = "BM_Submit/real_time/threads:" + std::to_string(threads);
        if (results.has(name)) {
            lm::bench::report({"submit, " + std::to_string(threads) + " host thread(s)",
                               results.counter(name, "ours") / kBatch,
                               results.counter(name, "plain") / kBatch, "ns",
                               lm::bench::Goal::kRatioAtMost, 1.2});
        }
    }
    if (results.has("BM_Feedback/real_time") && results.has("BM_FeedbackBaseline/real_time")) {
        lm::bench::report({"feedback request vs direct virtual call",
                           results.nanosPerIteration("BM_Feedback/real_time"),
                           results.nanosPerIteration("BM_FeedbackBaseline/real_time"), "ns",
                           lm::bench::Goal::kNone, 0});
    }
    return 0;
}
