// Latency from perfmodule_submit_request to the start of runAsync on the feature's delivery
// thread, p50 and p99, paced (one hint per 100 us) and in bursts, beside a bare two-hop pipeline
// fed with the same hints at the same moments: producer, a condition-variable queue, a thread that
// copies each record into a second queue, and a second thread that takes it.
#include <algorithm>
#include <thread>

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
constexpr int kBaselineSlot = 30;
constexpr int64_t kPaceNs = 100000;
constexpr int kBurst = 20;  // below the feature's queue limit of 25
constexpr std::chrono::milliseconds kSettle{500};
constexpr char kHint[] = "VENDOR_HINT_DRAG_START";

lm::bench::BenchHost* gHost = nullptr;

// The bare pipeline: queue, thread, queue, thread.
class BarePipeline {
  public:
    BarePipeline()
        : mFirstHop([this] { lm::bench::relayRecords(mFirst, mSecond); }),  // the core's hop
          mSecondHop([this] {
              for (;;) {
                  BareRecord record = mSecond.pop();
                  if (record.exit) {
                      return;
                  }
                  probe::recordSince(kBaselineSlot, record.timestamp);
              }
          }) {}
    ~BarePipeline() {
        BareRecord exit;
        exit.exit = true;
        mFirst.push(exit);
        mFirstHop.join();
        mSecondHop.join();
    }
    void submit(const norv_msg_t& msg) { mFirst.push(BareRecord::from(msg, probe::now())); }

  private:
    BareQueue<BareRecord> mFirst{50};
    BareQueue<BareRecord> mSecond{25};
    std::thread mFirstHop;
    std::thread mSecondHop;
};

BarePipeline* gBare = nullptr;

// Percentiles of the hints delivered, as counters named `prefix` + "p50_us", "p99_us", "lost".
// Queues that overflow (when a stalled thread of this shared machine lets more than a queue's
// limit pile up) lose hints by design; those are counted.
void summarize(benchmark::State& state, int slot, uint64_t first, uint64_t sent,
               const std::string& prefix) {
    probe::waitCount(slot, first + sent, kSettle);
    uint64_t delivered = probe::count(slot) - first;
    auto samples = probe::samples(slot, first, first + delivered);
    state.counters[prefix + "p50_us"] = lm::bench::percentileMicros(samples, 0.50);
    state.counters[prefix + "p99_us"] = lm::bench::percentileMicros(samples, 0.99);
    state.counters[prefix + "lost"] = static_cast<double>(sent - delivered);
}

// Both pipelines in one case, so that both see the same load of this shared machine: each hint
// goes into the module and into the bare pipeline, the side that goes first alternating. Each
// side's latency is measured from its own submission.
class Pair {
  public:
    Pair() : mFirstOurs(probe::count(kFeatureSlot)), mFirstBare(probe::count(kBaselineSlot)) {}

    void submit() {
        if (mOursFirst) {
            gHost->submit(mMsg);
            gBare->submit(mMsg);
        } else {
            gBare->submit(mMsg);
            gHost->submit(mMsg);
        }
        mOursFirst = !mOursFirst;
        ++mSent;
    }

    void waitForBoth() const {
        probe::waitCount(kFeatureSlot, mFirstOurs + mSent, kSettle);
        probe::waitCount(kBaselineSlot, mFirstBare + mSent, kSettle);
    }

    void summarize(benchmark::State& state) const {
        ::summarize(state, kFeatureSlot, mFirstOurs, mSent, "");
        ::summarize(state, kBaselineSlot, mFirstBare, mSent, "base_");
    }

  private:
    norv_msg_t mMsg = lm::bench::hostMessage(lm::bench::hintId(kHint));
    const uint64_t mFirstOurs;
    const uint64_t mFirstBare;
    uint64_t mSent = 0;
    bool mOursFirst = true;
};

void spinUntil(int64_t deadline) {
    while (probe::now() < deadline) {
    }
}

void BM_LatencyPaced(benchmark::State& state) {
    Pair pair;
    int64_t next = probe::now();
    for (auto _ : state) {
        // Paced from the last hint: a late one (the machine is shared) is not made up for by a
        // burst.
        next = std::max(next + kPaceNs, probe::now());
        spinUntil(next);
        pair.submit();
    }
    pair.summarize(state);
}

void BM_LatencyBurst(benchmark::State& state) {
    Pair pair;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            pair.submit();
        }
        pair.waitForBoth();
        spinUntil(probe::now() + kPaceNs);
    }
    pair.summarize(state);
}
BENCHMARK(BM_LatencyPaced)->UseRealTime();
BENCHMARK(BM_LatencyBurst)->UseRealTime();

void reportPair(const lm::bench::Results& results, const std::string& what, const std::string& name,
                const std::string& counter, double limit) {
    if (!results.has(name)) {
        return;
    }
    lm::bench::report({what, results.counter(name, counter),
                       results.counter(name, "base_" + counter), "us",
                       lm::bench::Goal::kRatioAtMost, limit});
}

}  // namespace

int main(int argc, char** argv) {
    lm::bench::BenchHost host;
    lm::bench::FeatureSpec feature;
    feature.name = "Bench0";
    feature.hints = {kHint};
    feature.configs["Slot"] = std::to_string(kFeatureSlot);
    host.writeFeature("bench0.xml", feature);
    if (!host.start()) {
        return 1;
    }
    gHost = &host;
    BarePipeline bare;
    gBare = &bare;

    lm::bench::Results results = lm::bench::run(argc, argv, lm::bench::pipelineFlags());
    reportPair(results, "latency p50, paced", "BM_LatencyPaced/real_time", "p50_us", 1.3);
    reportPair(results, "latency p99, paced", "BM_LatencyPaced/real_time", "p99_us", 1.5);
    reportPair(results, "latency p50, bursts of 20", "BM_LatencyBurst/real_time", "p50_us", 1.3);
    reportPair(results, "latency p99, bursts of 20", "BM_LatencyBurst/real_time", "p99_us", 1.5);
    return 0;
}
