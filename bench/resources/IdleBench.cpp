// Idle cost: a module with 10 features of 3 meters each that receives no hint. In a fresh process
// per case, after start-up has settled, the program sleeps and then reads what the process used
// meanwhile (getrusage, less the sleeping main thread's own share): CPU time and context
// switches. Every thread of the module blocks while nothing happens, so both should be zero.
//
// A second case arms every feature's periodic work at 1 s and reports the same per period, from
// the scheduler's per-thread figures, beside ten bare threads in the same process that each wait
// one period on a condition variable of their own and record a run, at the same time. The
// threads that ran are listed by name on stderr.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BareWaiter.h"
#include "BenchHost.h"
#include "BenchReport.h"
#include "ChildProcess.h"
#include "ProcessStats.h"
#include "ResourceConfig.h"
#include "probe/BenchProbe.h"

namespace {

constexpr int kFeatures = 10;
constexpr int kMeters = 3;
constexpr int kIdleSeconds = 10;
constexpr int kPeriodMs = 1000;
constexpr int kPeriodicSeconds = 4;
// Feature i records its periodic runs in probe slot i, bare thread i in slot kBareSlot + i.
constexpr int kBareSlot = kFeatures;
constexpr char kBarePrefix[] = "bare_";

// Runs the child with `periodMs` (0: no periodic work) for `seconds`; its figures become counters.
void runIdleChild(benchmark::State& state, int periodMs, int seconds) {
    for (auto _ : state) {
        try {
            const std::string out =
                lm::bench::runChild({"idle", std::to_string(periodMs), std::to_string(seconds)});
            for (const auto& [key, value] : lm::bench::childFigures(out)) {
                state.counters[key] = value;
            }
            state.SetIterationTime(seconds);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
}

void BM_Idle(benchmark::State& state) {
    runIdleChild(state, 0, kIdleSeconds);
}
void BM_IdlePeriodic(benchmark::State& state) {
    runIdleChild(state, kPeriodMs, kPeriodicSeconds);
}
BENCHMARK(BM_Idle)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdlePeriodic)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

uint64_t runs(int firstSlot) {
    uint64_t total = 0;
    for (int i = 0; i < kFeatures; ++i) {
        total += lm::bench::probe::count(firstSlot + i);
    }
    return total;
}

// The baseline of periodic work: kFeatures bare threads that each wait one period on a condition
// variable of their own and record a run, until stopped.
class BareWaiters {
  public:
    explicit BareWaiters(int periodMs) : mWaiters(kFeatures) {
        for (int i = 0; i < kFeatures; ++i) {
            mThreads.emplace_back([this, periodMs, i] {
                pthread_setname_np(pthread_self(), (kBarePrefix + std::to_string(i)).c_str());
                lm::bench::BareWaiter& waiter = mWaiters[i];
                std::unique_lock<std::mutex> lock(waiter.mutex);
                while (!waiter.wake.wait_for(lock, std::chrono::milliseconds(periodMs),
                                             [&waiter] { return waiter.stop; })) {
                    lm::bench::probe::recordNow(kBareSlot + i);
                }
            });
        }
    }
    ~BareWaiters() {
        lm::bench::stopAll(mWaiters);
        for (std::thread& thread : mThreads) {
            thread.join();
        }
    }
    BareWaiters(const BareWaiters&) = delete;
    BareWaiters& operator=(const BareWaiters&) = delete;

  private:
    std::vector<lm::bench::BareWaiter> mWaiters;
    std::vector<std::thread> mThreads;
};

// Child: starts the module (and, with periodic work, the bare waiters beside it), sleeps
// `seconds` and prints what the other threads used meanwhile: "cpu_ns" and "switches" of the
// process (getrusage), "threads_cpu_ns" and "threads_switches" of the module's threads; with
// periodic work also "periods", and "bare_periods", "bare_cpu_ns" and "bare_switches" of the bare
// threads.
int runChild(int periodMs, int seconds) {
    lm::bench::BenchHost host;
    std::vector<lm::bench::ResourceConfig> configs;
    for (int i = 0; i < kFeatures; ++i) {
        lm::bench::ResourceConfig config;
        config.index = i;
        config.meters = kMeters;
        if (periodMs > 0) {
            config.settings["PeriodMs"] = std::to_string(periodMs);
            config.settings["PeriodSlot"] = std::to_string(i);
        }
        configs.push_back(config);
    }
    if (!lm::bench::startResourceModule(host, configs)) {
        return 1;
    }
    std::unique_ptr<BareWaiters> bare;
    if (periodMs > 0) {
        bare = std::make_unique<BareWaiters>(periodMs);
        lm::bench::waitForSteadyThreads(300, 10000);
    }

    const auto threadsBefore = lm::bench::threadUsages();
    const uint64_t runsBefore = runs(0);
    const uint64_t bareRunsBefore = runs(kBareSlot);
    const lm::bench::Usage processBefore = lm::bench::processUsage();
    const lm::bench::Usage mainBefore = lm::bench::threadUsage();

    timespec pause{seconds, 0};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &pause) != 0) {
    }

    const lm::bench::Usage mainAfter = lm::bench::threadUsage();
    const lm::bench::Usage processAfter = lm::bench::processUsage();
    const uint64_t runsAfter = runs(0);
    const uint64_t bareRunsAfter = runs(kBareSlot);
    const auto threadsAfter = lm::bench::threadUsages();

    const int64_t cpuNs =
        (processAfter.cpuNs - processBefore.cpuNs) - (mainAfter.cpuNs - mainBefore.cpuNs);
    const int64_t switches = (processAfter.switches - processBefore.switches) -
                             (mainAfter.switches - mainBefore.switches);
    std::printf("cpu_ns %lld\nswitches %lld\n", static_cast<long long>(cpuNs),
                static_cast<long long>(switches));

    // Every thread but this one that ran meanwhile, with what it used.
    const std::string self = "/" + std::to_string(getpid());
    lm::bench::Usage module;
    lm::bench::Usage bareTotal;
    int woken = 0;
    for (const auto& [thread, after] : threadsAfter) {
        const bool isSelf = thread.size() > self.size() &&
                            thread.compare(thread.size() - self.size(), self.size(), self) == 0;
        if (isSelf) {
            continue;
        }
        auto before = threadsBefore.find(thread);
        lm::bench::Usage delta = after;
        if (before != threadsBefore.end()) {
            delta.cpuNs -= before->second.cpuNs;
            delta.switches -= before->second.switches;
        }
        lm::bench::Usage& total = thread.rfind(kBarePrefix, 0) == 0 ? bareTotal : module;
        total.cpuNs += delta.cpuNs;
        total.switches += delta.switches;
        if ((delta.switches > 0 || delta.cpuNs > 0) && ++woken <= 24) {
            std::fprintf(stderr, "bench: thread %s ran: %lld switches, %lld ns\n", thread.c_str(),
                         static_cast<long long>(delta.switches),
                         static_cast<long long>(delta.cpuNs));
        }
    }
    if (woken > 24) {
        std::fprintf(stderr, "bench: %d threads ran in all\n", woken);
    }
    // The module's threads by the scheduler's own clocks, which getrusage scales by tick samples.
    std::printf("threads_cpu_ns %lld\nthreads_switches %lld\n",
                static_cast<long long>(module.cpuNs), static_cast<long long>(module.switches));
    if (periodMs > 0) {
        std::printf("periods %.3f\n", static_cast<double>(runsAfter - runsBefore) / kFeatures);
        std::printf("bare_periods %.3f\nbare_cpu_ns %lld\nbare_switches %lld\n",
                    static_cast<double>(bareRunsAfter - bareRunsBefore) / kFeatures,
                    static_cast<long long>(bareTotal.cpuNs),
                    static_cast<long long>(bareTotal.switches));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* mode = lm::bench::childMode(argc, argv)) {
        if (std::string(mode) != "idle" || argc < 5) {
            std::fprintf(stderr, "bench: unknown child mode %s\n", mode);
            return 2;
        }
        return runChild(std::atoi(argv[3]), std::atoi(argv[4]));
    }
    const lm::bench::Results results = lm::bench::run(argc, argv);
    using lm::bench::Goal;
    const char* idle = "BM_Idle/iterations:1/manual_time";
    const char* periodic = "BM_IdlePeriodic/iterations:1/manual_time";
    if (results.has(idle)) {
        lm::bench::report({"idle 10 s, 10 features x 3 meters: CPU time",
                           results.counter(idle, "cpu_ns") / 1e6, 0, "ms", Goal::kValueAtMost,
                           1.0});
        lm::bench::report({"idle 10 s, 10 features x 3 meters: context switches",
                           results.counter(idle, "switches"), 0, "", Goal::kValueAtMost, 0});
    }
    if (results.has(periodic)) {
        const double periods = results.counter(periodic, "periods");
        const double barePeriods = results.counter(periodic, "bare_periods");
        if (periods > 0 && barePeriods > 0) {
            lm::bench::report({"idle, periodic work at 1 s: CPU time per period",
                               results.counter(periodic, "threads_cpu_ns") / periods / 1e3,
                               results.counter(periodic, "bare_cpu_ns") / barePeriods / 1e3, "us",
                               Goal::kNone, 0});
            lm::bench::report({"idle, periodic work at 1 s: context switches per period",
                               results.counter(periodic, "threads_switches") / periods,
                               results.counter(periodic, "bare_switches") / barePeriods, "",
                               Goal::kNone, 0});
        }
    }
    return 0;
}
