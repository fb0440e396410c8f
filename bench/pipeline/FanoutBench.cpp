// Fan-out throughput: hints per second delivered to 1, 4 and 16 features registered for one hint
// id while every feature keeps up (the producer keeps at most kWindow hints in flight, well below
// every queue's limit), and the rate of a paced producer at which hints start to be dropped.
// Baseline: the same fan-out through bare queues (one dispatching thread, one queue and thread
// per feature, the module's queue limits).
#include <algorithm>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "BareQueue.h"
#include "BareRecord.h"
#include "BenchHost.h"
#include "BenchReport.h"
#include "PipelineFlags.h"
#include "probe/BenchProbe.h"

namespace {

using lm::bench::BareQueue;
using lm::bench::BareRecord;
namespace probe = lm::bench::probe;

constexpr int kMaxFanout = 16;
constexpr int kBaselineFirstSlot = 16;  // the module's features use slots 0 .. 15
constexpr uint64_t kWindow = 16;
constexpr std::chrono::milliseconds kSettle{300};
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
                for (int k : registered->second) {
                    mQueues[static_cast<size_t>(k)]->push(record);
                }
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

template <typename Submit>
void throughput(benchmark::State& state, int firstSlot, Submit submit) {
    const Fanout& fanout = kFanouts[state.range(0)];
    norv_msg_t msg = lm::bench::hostMessage(lm::bench::hintId(fanout.hint));
    std::vector<uint64_t> base = counts(firstSlot, fanout.features);
    uint64_t sent = 0;
    const int64_t start = probe::now();
    for (auto _ : state) {
        while (sent - deliveredToAll(firstSlot, fanout.features, base) >= kWindow) {
            std::this_thread::yield();
        }
        submit(msg);
        ++sent;
    }
    uint64_t delivered = settle(firstSlot, fanout.features, base, sent);
    double seconds = static_cast<double>(probe::now() - start) / 1e9;
    state.counters["hints_per_s"] = static_cast<double>(delivered) / seconds;
    state.counters["lost"] = static_cast<double>(sent - delivered);
}

void BM_Fanout(benchmark::State& state) {
    throughput(state, 0, submitToModule);
}
void BM_FanoutBaseline(benchmark::State& state) {
    throughput(state, kBaselineFirstSlot, submitToBare);
}
BENCHMARK(BM_Fanout)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_FanoutBaseline)->DenseRange(0, 2)->UseRealTime();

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

// The lowest rate, in steps of 25 % from 1/32 of `capacity` up to three times it, at which a
// paced producer loses hints in two windows in a row (one stall of this shared machine is not
// enough); 0 when no rate did.
template <typename Submit>
double dropOnset(const Fanout& fanout, int firstSlot, double capacity, Submit submit) {
    for (double rate = capacity / 32; rate <= capacity * 3; rate *= 1.25) {
        if (loses(fanout, firstSlot, rate, submit) && loses(fanout, firstSlot, rate, submit)) {
            return rate;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    lm::bench::BenchHost host;
    for (int k = 0; k < kMaxFanout; ++k) {
        lm::bench::FeatureSpec feature;
        feature.name = "Bench" + std::to_string(k);
        for (const Fanout& fanout : kFanouts) {
            if (k < fanout.features) {
                feature.hints.push_back(fanout.hint);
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
        std::string ours = "BM_Fanout/" + std::to_string(i) + "/real_time";
        std::string baseline = "BM_FanoutBaseline/" + std::to_string(i) + "/real_time";
        if (!results.has(ours) || !results.has(baseline)) {
            continue;
        }
        std::string what = "fan-out to " + std::to_string(fanout.features) + " feature(s)";
        double oursRate = results.counter(ours, "hints_per_s");
        double baselineRate = results.counter(baseline, "hints_per_s");
        lm::bench::report({what + ", throughput", oursRate, baselineRate, "hints/s",
                           lm::bench::Goal::kRatioAtLeast, 0.8});
        lm::bench::report({what + ", drops start at",
                           dropOnset(fanout, 0, oursRate, submitToModule),
                           dropOnset(fanout, kBaselineFirstSlot, baselineRate, submitToBare),
                           "hints/s", lm::bench::Goal::kNone, 0});
    }
    return 0;
}
