// Memory: the resident memory (VmRSS of /proc/self/status) that each feature with two meters
// adds, from a module with 1 and one with 41 such features, each in a fresh process once start-up
// has settled; and the resident memory that each payload adds while it waits in a feature's
// delivery queue (a feature whose runAsync is held, 20,000 payloads).
//
// The baseline of a feature is the same resources with no framework around them: one SQLite
// connection to a state file in WAL mode with its table, and five threads (delivery, and two per
// meter) blocked on condition variables.
#include <dlfcn.h>
#include <pthread.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BareStateFile.h"
#include "BareWaiter.h"
#include "BenchHost.h"
#include "BenchReport.h"
#include "ChildProcess.h"
#include "ProcessStats.h"
#include "ResourceConfig.h"
#include "probe/BenchProbe.h"

namespace {

constexpr int kFewFeatures = 1;
constexpr int kManyFeatures = 41;
constexpr int kMetersPerFeature = 2;
constexpr int kThreadsPerFeature = 1 + 2 * kMetersPerFeature;
constexpr int kPayloads = 20000;
// The core's trigger queue holds 50; the program waits for each batch to be dispatched.
constexpr int kBatch = 40;
constexpr int kMarkSlot = 1;

using Clock = std::chrono::steady_clock;

// Runs the child; its figures become counters, the iteration time is its run time.
void runMemoryChild(benchmark::State& state, const std::vector<std::string>& args) {
    for (auto _ : state) {
        try {
            const Clock::time_point start = Clock::now();
            const std::string out = lm::bench::runChild(args);
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            for (const auto& [key, value] : lm::bench::childFigures(out)) {
                state.counters[key] = value;
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
}

void BM_Features(benchmark::State& state) {
    runMemoryChild(state, {"features", std::to_string(state.range(0))});
}
void BM_FeaturesBare(benchmark::State& state) {
    runMemoryChild(state, {"features-bare", std::to_string(state.range(0))});
}
void BM_QueuedPayloads(benchmark::State& state) {
    runMemoryChild(state, {"payloads", std::to_string(kPayloads)});
}
BENCHMARK(BM_Features)
    ->Arg(kFewFeatures)
    ->Arg(kManyFeatures)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeaturesBare)
    ->Arg(kFewFeatures)
    ->Arg(kManyFeatures)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueuedPayloads)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Child: a module with `features` features of two meters each. Prints "rss_kib".
int runFeaturesChild(int features) {
    lm::bench::BenchHost host;
    std::vector<lm::bench::ResourceConfig> configs;
    for (int i = 0; i < features; ++i) {
        lm::bench::ResourceConfig config;
        config.index = i;
        config.meters = kMetersPerFeature;
        configs.push_back(config);
    }
    if (!lm::bench::startResourceModule(host, configs)) {
        return 1;
    }
    std::printf("rss_kib %lld\n", static_cast<long long>(lm::bench::residentKiB()));
    return 0;
}

// Child: the baseline, the same resources for `features` features with no framework. Prints
// "rss_kib".
int runFeaturesBareChild(int features) {
    lm::bench::BenchHost host;  // a fresh root, as for the module
    const std::string dataDir = host.root() + "/data/vendor/lm/";
    std::vector<lm::bench::BareWaiter> waiters(static_cast<size_t>(features) * kThreadsPerFeature);
    std::vector<std::thread> threads;
    std::vector<sqlite3*> databases;
    for (int i = 0; i < features; ++i) {
        sqlite3* db = lm::bench::openBareStateFile(dataDir, i);
        if (db == nullptr) {
            return 1;
        }
        databases.push_back(db);
        for (int t = 0; t < kThreadsPerFeature; ++t) {
            lm::bench::BareWaiter& waiter =
                waiters[static_cast<size_t>(i) * kThreadsPerFeature + t];
            threads.emplace_back([&waiter, i, t] {
                pthread_setname_np(pthread_self(),
                                   ("bare" + std::to_string(i) + "_" + std::to_string(t)).c_str());
                std::unique_lock<std::mutex> lock(waiter.mutex);
                waiter.wake.wait(lock, [&waiter] { return waiter.stop; });
            });
        }
    }
    lm::bench::waitForSteadyThreads(300, 10000);
    std::printf("rss_kib %lld\n", static_cast<long long>(lm::bench::residentKiB()));
    lm::bench::stopAll(waiters);
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (sqlite3* db : databases) {
        sqlite3_close(db);
    }
    return 0;
}

// Submits `hint` and waits until the marker feature has seen the marker hint after it: then the
// core has dispatched every hint submitted before.
bool submitAndMark(lm::bench::BenchHost& host, const std::vector<uint32_t>& hints,
                   uint64_t& marks) {
    for (uint32_t hint : hints) {
        norv_msg_t msg = lm::bench::hostMessage(hint);
        if (host.submit(msg) != 0) {
            return false;
        }
    }
    norv_msg_t mark = lm::bench::hostMessage(lm::bench::hintId("VENDOR_HINT_DRAG_END"));
    if (host.submit(mark) != 0) {
        return false;
    }
    return lm::bench::probe::waitCount(kMarkSlot, ++marks);
}

// Child: `payloads` payloads held in one feature's delivery queue. Prints "bytes_per_payload".
int runPayloadsChild(int payloads) {
    lm::bench::BenchHost host;
    lm::bench::ResourceConfig held;
    held.index = 0;
    held.meters = 0;
    held.hints = {"VENDOR_HINT_TAP_EVENT"};
    held.settings["Hold"] = "1";
    held.settings["MaxQueue"] = std::to_string(payloads + 100);
    lm::bench::ResourceConfig marker;
    marker.index = 1;
    marker.meters = 0;
    marker.hints = {"VENDOR_HINT_DRAG_END"};
    marker.settings["Slot"] = std::to_string(kMarkSlot);
    if (!lm::bench::startResourceModule(host, {held, marker})) {
        return 1;
    }
    const uint32_t tap = lm::bench::hintId("VENDOR_HINT_TAP_EVENT");
    uint64_t marks = 0;
    // The first payload is taken by the delivery thread, which then waits in runAsync.
    if (!submitAndMark(host, {tap}, marks)) {
        std::fprintf(stderr, "bench: the module dropped a hint\n");
        return 1;
    }
    const int64_t before = lm::bench::residentKiB();
    const std::vector<uint32_t> batch(kBatch, tap);
    for (int queued = 0; queued < payloads; queued += kBatch) {
        if (!submitAndMark(host, batch, marks)) {
            std::fprintf(stderr, "bench: the module dropped a hint\n");
            return 1;
        }
    }
    const int64_t after = lm::bench::residentKiB();
    const int queued = (payloads + kBatch - 1) / kBatch * kBatch;
    std::printf("bytes_per_payload %.1f\n", static_cast<double>(after - before) * 1024 / queued);
    // Lets the held feature drain its queue, so that shutdown ends it.
    auto open = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "lmBenchOpenGate"));
    if (open == nullptr) {
        std::fprintf(stderr, "bench: %s has no gate\n", LM_BENCH_RESOURCE_PLUGIN);
        return 1;
    }
    open();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* mode = lm::bench::childMode(argc, argv)) {
        const std::string name = mode;
        const int count = argc > 3 ? std::atoi(argv[3]) : 0;
        if (name == "features") {
            return runFeaturesChild(count);
        }
        if (name == "features-bare") {
            return runFeaturesBareChild(count);
        }
        if (name == "payloads") {
            return runPayloadsChild(count);
        }
        std::fprintf(stderr, "bench: unknown child mode %s\n", mode);
        return 2;
    }
    const lm::bench::Results results = lm::bench::run(argc, argv);
    using lm::bench::Goal;
    auto name = [](const char* base, int features) {
        return std::string(base) + "/" + std::to_string(features) + "/iterations:1/manual_time";
    };
    const std::string names[] = {
        name("BM_Features", kFewFeatures), name("BM_Features", kManyFeatures),
        name("BM_FeaturesBare", kFewFeatures), name("BM_FeaturesBare", kManyFeatures)};
    bool all = true;
    for (const std::string& each : names) {
        all = all && results.has(each);
    }
    if (all) {
        const double added = kManyFeatures - kFewFeatures;
        const double ours =
            (results.counter(names[1], "rss_kib") - results.counter(names[0], "rss_kib")) / added;
        const double bare =
            (results.counter(names[3], "rss_kib") - results.counter(names[2], "rss_kib")) / added;
        lm::bench::report({"memory: resident per feature with 2 meters", ours, 0, "KiB",
                           Goal::kValueAtMost, 256});
        lm::bench::report({"memory: the same, bare SQLite connection and 5 threads", ours, bare,
                           "KiB", Goal::kNone, 0});
    }
    const char* payloads = "BM_QueuedPayloads/iterations:1/manual_time";
    if (results.has(payloads)) {
        lm::bench::report({"memory: resident per queued payload",
                           results.counter(payloads, "bytes_per_payload"), 0, "B", Goal::kNone, 0});
    }
    return 0;
}
