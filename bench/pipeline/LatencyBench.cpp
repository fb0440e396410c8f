// Latency from perfmodule_submit_request to the start of runAsync on the feature's delivery
// thread, p50 and p99, paced (one hint per 100 us) and in bursts, beside a bare two-hop pipeline
// fed with the same hints at the same moments (producer, a condition-variable queue, a thread that
// moves each record into a second queue, and a second thread that takes it) and beside the limit:
// one condition-variable hand-off of a copy of the message to a sleeping thread.
#include <algorithm>
#include <thread>

#include "BareHop.h"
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

constexpr int kFeatureSlot = 0;
constexpr int kBaselineSlot = 30;
constexpr int kLimitSlot = 31;
constexpr int64_t kPaceNs = 100000;
constexpr int kBurst = 20;  // below the feature's queue limit of 25
// Iterations per repetition: 5,000 samples per side, so that a p99 is the 50th-worst sample and
// rests on how often this shared machine stalls a thread, not on whether one stall hit a side
// (one stall delays a whole burst of 20).
constexpr int kPacedHints = 5000;
constexpr int kBursts = 250;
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
lm::bench::HandOff* gLimit = nullptr;

// The three sides in one case, so that all see the same load of this shared machine: each hint
// goes into the module, the bare pipeline and the hand-off, the side that goes first rotating.
// Each side's latency is measured from its own submission; hints that a queue dropped (when a
// stalled thread lets more than its limit pile up) are not samples, and the count shows it.
class Sides {
  public:
    void submit() {
        lm::bench::inTurns(
            mSent, [this] { gHost->submit(mMsg); }, [this] { gBare->submit(mMsg); },
            [this] { gLimit->push(mMsg); });
        ++mSent;
    }

    void waitForAll() const {
        for (const auto& [slot, first] : mFirst) {
            probe::waitCount(slot, first + mSent, kSettle);
        }
    }

    void summarize(benchmark::State& state) const {
        waitForAll();
        const char* const prefixes[] = {"", "base_", "limit_"};
        for (size_t i = 0; i < 3; ++i) {
            const auto& [slot, first] = mFirst[i];
            const uint64_t delivered = std::min(probe::count(slot) - first, mSent);
            lm::bench::setPercentiles(state, prefixes[i],
                                      probe::samples(slot, first, first + delivered));
        }
    }

  private:
    norv_msg_t mMsg = lm::bench::hostMessage(lm::bench::hintId(kHint));
    const std::pair<int, uint64_t> mFirst[3] = {{kFeatureSlot, probe::count(kFeatureSlot)},
                                                {kBaselineSlot, probe::count(kBaselineSlot)},
                                                {kLimitSlot, probe::count(kLimitSlot)}};
    uint64_t mSent = 0;
};

void spinUntil(int64_t deadline) {
    while (probe::now() < deadline) {
    }
}

void BM_LatencyPaced(benchmark::State& state) {
    Sides sides;
    int64_t next = probe::now();
    for (auto _ : state) {
        // Paced from the last hint: a late one (the machine is shared) is not made up for by a
        // burst.
        next = std::max(next + kPaceNs, probe::now());
        spinUntil(next);
        sides.submit();
    }
    sides.summarize(state);
}

void BM_LatencyBurst(benchmark::State& state) {
    Sides sides;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            sides.submit();
        }
        sides.waitForAll();
        spinUntil(probe::now() + kPaceNs);
    }
    sides.summarize(state);
}
BENCHMARK(BM_LatencyPaced)->UseRealTime()->Iterations(kPacedHints);
BENCHMARK(BM_LatencyBurst)->UseRealTime()->Iterations(kBursts);

}  // namespace

int main(int argc, char** argv) {
    lm::bench::BenchHost host;
    lm::test::FeatureXml feature = lm::bench::benchFeature("Bench0");
    feature.triggers = {kHint};
    feature.configs["Slot"] = std::to_string(kFeatureSlot);
    host.writeFeature("bench0.xml", feature);
    if (!host.start()) {
        return 1;
    }
    gHost = &host;
    BarePipeline bare;
    gBare = &bare;
    lm::bench::HandOff limit(kLimitSlot);
    gLimit = &limit;

    lm::bench::Results results = lm::bench::run(argc, argv, lm::bench::pipelineFlags());
    const std::string paced =
        "BM_LatencyPaced/iterations:" + std::to_string(kPacedHints) + "/real_time";
    const std::string burst =
        "BM_LatencyBurst/iterations:" + std::to_string(kBursts) + "/real_time";
    lm::bench::reportPercentiles(results, paced, "latency", {1.3, 1.5}, "paced");
    lm::bench::reportPercentiles(results, burst, "latency", {1.3, 1.5},
                                 "bursts of " + std::to_string(kBurst));
    return 0;
}
