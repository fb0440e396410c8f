// Fan-out throughput: hints per second delivered to 1, 4 and 16 features registered for one hint
// id while every feature keeps up (the producer keeps at most kWindow hints in flight, well below
// every queue's limit), and the rate of a paced producer at which hints start to be dropped.
// Baseline: the same fan-out through bare queues (one dispatching thread, one queue and thread
// per feature, the module's queue limits), measured in turns with the module in the same case and
// probed for drops at the same rates. Limit: the core's least work per hint, one copy of the
// message per feature.
#include <algorithm>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "BareQueue.h"
#include "BareRecord.h"
#include "BenchHost.h"
#include "BenchReport.h"
#include "Limits.h"
#include "PipelineFlags.h"
#include "TurnTimer.h"
#include "probe/BenchProbe.h"

namespace {

using lm::bench::BareQueue;
using lm::bench::BareRecord;
namespace probe = lm::bench::probe;

constexpr int kMaxFanout = 16;
constexpr int kBaselineFirstSlot = 16;  // the module's features use slots 0 .. 15
constexpr uint64_t kWindow = 16;
constexpr std::chrono::milliseconds kSettle{100};
constexpr std::chrono::milliseconds kOnsetWindow{50};

struct Fanout {
    int features;
    const char* hint;
};
// Features 0 .. n-1 listen to the hint of fan-out n.
constexpr Fanout kFanouts[] = {
    {1, "VENDOR_HINT_DRAG_START"}, {4, "VENDOR_HINT_SCROLL_BOOST"}, {16, "VENDOR_HINT_TAP_EVENT"}};

lm::bench::BenchHost* gHost = nullptr;

// Hints delivered to every one of `n` slots from `first` on, since `base`.
uint64_t deliveredToAll(int first, int n, const std::vector<uint64_t>& base) {
    uint64_t least = UINT64_MAX;
    for (int k = 0; k < n; ++k) {
        least = std::min(least, probe::count(first + k) - base[static_cast<size_t>(k)]);
    }
    return least;
}

std::vector<uint64_t> counts(int first, int n) {
    std::vector<uint64_t> base;
    for (int k = 0; k < n; ++k) {
        base.push_back(probe::count(first + k));
    }
    return base;
}

// Waits until every slot has `sent` hints or nothing arrived for kSettle; returns the delivered.
uint64_t settle(int first, int n, const std::vector<uint64_t>& base, uint64_t sent) {
    uint64_t seen = deliveredToAll(first, n, base);
    int64_t quietSince = probe::now();
    while (seen < sent && probe::now() - quietSince < kSettle.count() * 1000000) {
        std::this_thread::yield();
        uint64_t now = deliveredToAll(first, n, base);
        if (now != seen) {
            seen = now;
            quietSince = probe::now();
        }
    }
    return seen;
}

// The bare fan-out: as the core, one thread takes each record from the first queue and pushes a
// copy into the queue of every feature registered for its id; one thread per feature takes them.
class BareFanout {
  public:
    BareFanout() {
        for (const Fanout& fanout : kFanouts) {
            for (int k = 0; k < fanout.features; ++k) {
                mRegistered[lm::bench::hintId(fanout.hint)].push_back(k);
            }
        }
        for (int k = 0; k < kMaxFanout; ++k) {
            mQueues.push_back(std::make_unique<BareQueue<BareRecord>>(25));
        }
        for (int k = 0; k < kMaxFanout; ++k) {
            mConsumers.emplace_back([this, k] {
                for (;;) {
                    BareRecord record = mQueues[static_cast<size_t>(k)]->pop();
                    if (record.exit) {
                        return;
                    }
                    probe::recordSince(kBaselineFirstSlot + k, record.timestamp);
                }
            });
        }
        mDispatcher = std::thread([this] {
            for (;;) {
                BareRecord record = mFirst.pop();
                if (record.exit) {
                    for (auto& queue : mQueues) {
                        queue->push(record);
                    }
                    return;
                }
                auto registered = mRegistered.find(record.id);
                if (registered == mRegistered.end()) {
                    continue;
                }
                // A copy for each feature but the last, which gets the record itself.
                const std::vector<int>& features = registered->second;
                for (size_t i = 0; i + 1 < features.size(); ++i) {
                    mQueues[static_cast<size_t>(features[i])]->push(record);
                }
                mQueues[static_cast<size_t>(features.back())]->push(std::move(record));
            }
        });
    }
    ~BareFanout() {
        BareRecord exit;
        exit.exit = true;
        while (!mFirst.push(exit)) {
        }
        mDispatcher.join();
        for (auto& consumer : mConsumers) {
            consumer.join();
        }
    }
    void submit(const norv_msg_t& msg) { mFirst.push(BareRecord::from(msg, probe::now())); }

  private:
    BareQueue<BareRecord> mFirst{50};
    std::map<uint32_t, std::vector<int>> mRegistered;
    std::vector<std::unique_ptr<BareQueue<BareRecord>>> mQueues;
    std::vector<std::thread> mConsumers;
    std::thread mDispatcher;
};

BareFanout* gBare = nullptr;

void submitToModule(norv_msg_t& msg) {
    gHost->submit(msg);
}
void submitToBare(norv_msg_t& msg) {
    gBare->submit(msg);
}

// Delivers `hints` hints to every feature of the fan-out through `submit`, at most kWindow in
// flight, and waits until all have arrived (or nothing arrived for kSettle). Returns the time taken
// in nanoseconds; `delivered` gets the hints that reached every feature.
template <typename Submit>
int64_t deliverRound(const Fanout& fanout, int firstSlot, norv_msg_t& msg, uint64_t hints,
                     Submit submit, uint64_t& delivered) {
    std::vector<uint64_t> base = counts(firstSlot, fanout.features);
    const int64_t start = probe::now();
    for (uint64_t sent = 0; sent < hints; ++sent) {
        while (sent - deliveredToAll(firstSlot, fanout.features, base) >= kWindow) {
            std::this_thread::yield();
        }
        submit(msg);
    }
    delivered = settle(firstSlot, fanout.features, base, hints);
    return probe::now() - start;
}

// Each iteration sends a round of kRoundHints / features hints (a few milliseconds' worth, so that
// the sides alternate often within a repetition) through the module, then through the bare
// fan-out, and copies the message as often into every feature's slot, the limit (the least work of
// the core for a hint: one copy per feature), the order rotating. Counters: hints per second of
// each side ("", "base_", "limit_" + "hints_per_s") and the hints lost.
constexpr uint64_t kRoundHints = 512;

void BM_Fanout(benchmark::State& state) {
    const Fanout& fanout = kFanouts[state.range(0)];
    norv_msg_t msg = lm::bench::hostMessage(lm::bench::hintId(fanout.hint));
    std::vector<lm::bench::MessageCopy> slots(static_cast<size_t>(fanout.features));
    const uint64_t kRound = kRoundHints / static_cast<uint64_t>(fanout.features);
    int64_t oursNs = 0, bareNs = 0, limitNs = 0;
    uint64_t oursDelivered = 0, bareDelivered = 0, rounds = 0;
    for (auto _ : state) {
        lm::bench::inTurns(
            rounds,
            [&] {
                uint64_t delivered = 0;
                oursNs += deliverRound(fanout, 0, msg, kRound, submitToModule, delivered);
                oursDelivered += delivered;
            },
            [&] {
                uint64_t delivered = 0;
                bareNs +=
                    deliverRound(fanout, kBaselineFirstSlot, msg, kRound, submitToBare, delivered);
                bareDelivered += delivered;
            },
            [&] {
                const int64_t start = probe::now();
                for (uint64_t i = 0; i < kRound; ++i) {
                    for (auto& slot : slots) {
                        lm::bench::copyMessage(msg, slot);
                    }
                }
                limitNs += probe::now() - start;
            });
        ++rounds;
    }
    const double sent = static_cast<double>(rounds * kRound);
    state.counters["hints_per_s"] =
        static_cast<double>(oursDelivered) * 1e9 / static_cast<double>(oursNs);
    state.counters["base_hints_per_s"] =
        static_cast<double>(bareDelivered) * 1e9 / static_cast<double>(bareNs);
    state.counters["limit_hints_per_s"] = sent * 1e9 / static_cast<double>(limitNs);
    state.counters["lost"] = sent - static_cast<double>(oursDelivered);
    state.counters["base_lost"] = sent - static_cast<double>(bareDelivered);
}
// Each hint wakes a thread per feature, so the rate follows this machine's scheduling: on a busy
// machine the paired ratio of one repetition ranges from about 0.5 to 1.5. The goal reads the
// median of nine.
BENCHMARK(BM_Fanout)->DenseRange(0, 2)->UseRealTime()->MinTime(0.5)->Repetitions(9);

// Whether a producer paced at `rate` for kOnsetWindow loses hints.
template <typename Submit>
bool loses(const Fanout& fanout, int firstSlot, double rate, Submit submit) {
    norv_msg_t msg = lm::bench::hostMessage(lm::bench::hintId(fanout.hint));
    std::vector<uint64_t> base = counts(firstSlot, fanout.features);
    const auto period = static_cast<int64_t>(1e9 / rate);
    const auto hints = static_cast<uint64_t>(rate * kOnsetWindow.count() / 1000);
    int64_t next = probe::now();
    for (uint64_t i = 0; i < hints; ++i) {
        next += period;
        while (probe::now() < next) {
        }
        submit(msg);
    }
    return settle(firstSlot, fanout.features, base, hints) < hints;
}

// The lowest rate, in steps of 25 % from 1/32 of the lower capacity up to three times the higher,
// at which a paced producer loses hints in two windows in a row (one stall of this shared machine
// is not enough), for the module and the bare fan-out probed in turns at the same rates; 0 for a
// side that lost none.
std::pair<double, double> dropOnsets(const Fanout& fanout, double oursCapacity,
                                     double bareCapacity) {
    double ours = 0, bare = 0;
    size_t turn = 0;
    auto probeSide = [&fanout](double& onset, int firstSlot, double rate, auto submit) {
        if (onset == 0 && loses(fanout, firstSlot, rate, submit) &&
            loses(fanout, firstSlot, rate, submit)) {
            onset = rate;
        }
    };
    for (double rate = std::min(oursCapacity, bareCapacity) / 32;
         rate <= std::max(oursCapacity, bareCapacity) * 3 && (ours == 0 || bare == 0);
         rate *= 1.25) {
        lm::bench::inTurns(
            turn++, [&] { probeSide(ours, 0, rate, submitToModule); },
            [&] { probeSide(bare, kBaselineFirstSlot, rate, submitToBare); });
    }
    return {ours, bare};
}

}  // namespace

int main(int argc, char** argv) {
    lm::bench::BenchHost host;
    for (int k = 0; k < kMaxFanout; ++k) {
        lm::test::FeatureXml feature = lm::bench::benchFeature("Bench" + std::to_string(k));
        for (const Fanout& fanout : kFanouts) {
            if (k < fanout.features) {
                feature.triggers.push_back(fanout.hint);
            }
        }
        feature.configs["Slot"] = std::to_string(k);
        host.writeFeature("bench" + std::to_string(k) + ".xml", feature);
    }
    if (!host.start()) {
        return 1;
    }
    gHost = &host;
    BareFanout bare;
    gBare = &bare;

    lm::bench::Results results = lm::bench::run(argc, argv, lm::bench::pipelineFlags());
    for (int i = 0; i < 3; ++i) {
        const Fanout& fanout = kFanouts[i];
        const std::string name =
            "BM_Fanout/" + std::to_string(i) + "/min_time:0.500/repeats:9/real_time";
        if (!results.has(name)) {
            continue;
        }
        const std::string what = "fan-out to " + std::to_string(fanout.features) + " feature(s)";
        lm::bench::Row throughput;
        throughput.name = what + ", throughput";
        throughput.ours = results.counter(name, "hints_per_s");
        throughput.baseline = results.counter(name, "base_hints_per_s");
        throughput.limit = results.counter(name, "limit_hints_per_s");
        throughput.unit = "hints/s";
        throughput.ratio = results.ratio(name, "hints_per_s", "base_hints_per_s");
        throughput.goal = lm::bench::Goal::kRatioAtLeast;
        throughput.target = 0.7;
        lm::bench::report(throughput);

        const auto [ours, bare] =
            dropOnsets(fanout, throughput.ours.median, throughput.baseline.median);
        lm::bench::Row onset;
        onset.name = what + ", drops start at";
        onset.ours = lm::bench::Spread::one(ours);
        onset.baseline = lm::bench::Spread::one(bare);
        onset.limit = throughput.limit;
        onset.unit = "hints/s";
        lm::bench::report(onset);
    }
    return 0;
}
