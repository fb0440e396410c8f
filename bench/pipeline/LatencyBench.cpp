// Latency from perfmodule_submit_request to the start of runAsync on the feature's delivery
// thread, p50 and p99, paced (one hint per 100 us) and in bursts, beside a bare two-hop pipeline:
// producer, a condition-variable queue, a thread that copies each record into a second queue, and
// a second thread that takes it.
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

// Percentiles of the hints delivered. Queues that overflow (when a stalled thread of this shared
// machine lets more than a queue's limit pile up) lose hints by design; those are counted.
void summarize(benchmark::State& state, int slot, uint64_t first, uint64_t sent) {
    probe::waitCount(slot, first + sent, kSettle);
    uint64_t delivered = probe::count(slot) - first;
    auto samples = probe::samples(slot, first, first + delivered);
    state.counters["p50_us"] = lm::bench::percentileMicros(samples, 0.50);
    state.counters["p99_us"] = lm::bench::percentileMicros(samples, 0.99);
    state.counters["lost"] = static_cast<double>(sent - delivered);
}

template <typename Submit>
void paced(benchmark::State& state, int slot, Submit submit) {
    norv_msg_t msg = lm::bench::hostMessage(lm::bench::hintId(kHint));
    const uint64_t first = probe::count(slot);
    uint64_t sent = 0;
    int64_t next = probe::now();
    for (auto _ : state) {
        // Paced from the last hint: a late one (the machine is shared) is not made up for by a
        // burst.
        next = std::max(next + kPaceNs, probe::now());
        while (probe::now() < next) {
        }
        submit(msg);
        ++sent;
    }
    summarize(state, slot, first, sent);
}

template <typename Submit>
void bursts(benchmark::State& state, int slot, Submit submit) {
    norv_msg_t msg = lm::bench::hostMessage(lm::bench::hintId(kHint));
    const uint64_t first = probe::count(slot);
    uint64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            submit(msg);
        }
        sent += kBurst;
        probe::waitCount(slot, first + sent, kSettle);
        int64_t pause = probe::now() + kPaceNs;
        while (probe::now() < pause) {
        }
    }
    summarize(state, slot, first, sent);
}

void submitToModule(norv_msg_t& msg) {
    gHost->submit(msg);
}
void submitToBare(norv_msg_t& msg) {
    gBare->submit(msg);
}

void BM_LatencyPaced(benchmark::State& state) {
    paced(state, kFeatureSlot, submitToModule);
}
void BM_LatencyPacedBaseline(benchmark::State& state) {
    paced(state, kBaselineSlot, submitToBare);
}
void BM_LatencyBurst(benchmark::State& state) {
    bursts(state, kFeatureSlot, submitToModule);
}
void BM_LatencyBurstBaseline(benchmark::State& state) {
    bursts(state, kBaselineSlot, submitToBare);
}
BENCHMARK(BM_LatencyPaced)->UseRealTime();
BENCHMARK(BM_LatencyPacedBaseline)->UseRealTime();
BENCHMARK(BM_LatencyBurst)->UseRealTime();
BENCHMARK(BM_LatencyBurstBaseline)->UseRealTime();

void reportPair(const lm::bench::Results& results, const std::string& what, const std::string& ours,
                const std::string& counter, double limit) {
    std::string baseline = ours.substr(0, ours.find('/')) + "Baseline/real_time";
    if (!results.has(ours) || !results.has(baseline)) {
        return;
    }
    lm::bench::report({what, results.counter(ours, counter), results.counter(baseline, counter),
                       "us", lm::bench::Goal::kRatioAtMost, limit});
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
