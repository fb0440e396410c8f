// Idle cost: a module with 10 features of 3 meters each that receives no hint. In a fresh process
// per case, after start-up has settled, the program sleeps and then reads what the process used
// meanwhile (getrusage, less the sleeping main thread's own share and the bare threads'): CPU time
// and context switches. Every thread of the module blocks while nothing happens, so both should be
// zero; the baseline is 70 bare threads in the same process blocked on condition variables of
// their own, and the limit is zero (nothing needs to run).
//
// A second case arms every feature's periodic work at 1 s and reports the same per period, from
// the scheduler's per-thread figures, beside ten bare threads in the same process that each wait
// one period on a condition variable of their own and record a run, at the same time, and beside
// the limit, ten threads that each sleep to the next period with clock_nanosleep and record a run.
// The threads that ran are listed by name on stderr.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
// Feature i records its periodic runs in probe slot i, bare thread i in slot kBareSlot + i, limit
// thread i in slot kLimitSlot + i.
constexpr int kBareSlot = kFeatures;
constexpr int kLimitSlot = 2 * kFeatures;
constexpr char kBarePrefix[] = "bare_";
constexpr char kLimitPrefix[] = "limit_";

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

// The baseline: `threads` bare threads that each wait on a condition variable of their own, for
// ever (periodMs 0) or one period at a time, recording a run after each, until stopped.
class BareWaiters {
  public:
    BareWaiters(int threads, int periodMs) : mWaiters(static_cast<size_t>(threads)) {
        for (int i = 0; i < threads; ++i) {
            mThreads.emplace_back([this, periodMs, i] {
                pthread_setname_np(pthread_self(), (kBarePrefix + std::to_string(i)).c_str());
                lm::bench::BareWaiter& waiter = mWaiters[static_cast<size_t>(i)];
                std::unique_lock<std::mutex> lock(waiter.mutex);
                if (periodMs == 0) {
                    waiter.wake.wait(lock, [&waiter] { return waiter.stop; });
                    return;
                }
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

// The limit of periodic work: kFeatures threads that each sleep to the next period on the
// monotonic clock and record a run, until stopped (checked once per period).
class Sleepers {
  public:
    explicit Sleepers(int periodMs) {
        for (int i = 0; i < kFeatures; ++i) {
            mThreads.emplace_back([this, periodMs, i] {
                pthread_setname_np(pthread_self(), (kLimitPrefix + std::to_string(i)).c_str());
                timespec next{};
                clock_gettime(CLOCK_MONOTONIC, &next);
                while (!mStop.load(std::memory_order_acquire)) {
                    next.tv_nsec += static_cast<long>(periodMs % 1000) * 1000000;
                    next.tv_sec += periodMs / 1000 + next.tv_nsec / 1000000000;
                    next.tv_nsec %= 1000000000;
                    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
                    }
                    lm::bench::probe::recordNow(kLimitSlot + i);
                }
            });
        }
    }
    ~Sleepers() {
        mStop.store(true, std::memory_order_release);
        for (std::thread& thread : mThreads) {
            thread.join();
        }
    }
    Sleepers(const Sleepers&) = delete;
    Sleepers& operator=(const Sleepers&) = delete;

  private:
    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;
};

// Child: starts the module and the bare waiters beside it (with periodic work also the limit's
// sleepers), sleeps `seconds` and prints what the other threads used meanwhile: "cpu_ns" and
// "switches" of the process (getrusage) less the bare and limit threads, "threads_cpu_ns" and
// "threads_switches" of the module's threads, "bare_cpu_ns" and "bare_switches" of the bare
// threads; with periodic work also "periods", "bare_periods", and "limit_periods",
// "limit_cpu_ns" and "limit_switches".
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
    BareWaiters bare(periodMs > 0 ? kFeatures : kFeatures * (1 + 2 * kMeters), periodMs);
    std::unique_ptr<Sleepers> limit;
    if (periodMs > 0) {
        limit = std::make_unique<Sleepers>(periodMs);
    }
    lm::bench::waitForSteadyThreads(300, 10000);

    const auto threadsBefore = lm::bench::threadUsages();
    const uint64_t runsBefore = runs(0);
    const uint64_t bareRunsBefore = runs(kBareSlot);
    const uint64_t limitRunsBefore = runs(kLimitSlot);
    const lm::bench::Usage processBefore = lm::bench::processUsage();
    const lm::bench::Usage mainBefore = lm::bench::threadUsage();

    timespec pause{seconds, 0};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &pause) != 0) {
    }

    const lm::bench::Usage mainAfter = lm::bench::threadUsage();
    const lm::bench::Usage processAfter = lm::bench::processUsage();
    const uint64_t runsAfter = runs(0);
    const uint64_t bareRunsAfter = runs(kBareSlot);
    const uint64_t limitRunsAfter = runs(kLimitSlot);
    const auto threadsAfter = lm::bench::threadUsages();

    // Every thread but this one that ran meanwhile, with what it used.
    const std::string self = "/" + std::to_string(getpid());
    lm::bench::Usage module;
    lm::bench::Usage bareTotal;
    lm::bench::Usage limitTotal;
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
        lm::bench::Usage& total = thread.rfind(kBarePrefix, 0) == 0    ? bareTotal
                                  : thread.rfind(kLimitPrefix, 0) == 0 ? limitTotal
                                                                       : module;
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
    const int64_t cpuNs = (processAfter.cpuNs - processBefore.cpuNs) -
                          (mainAfter.cpuNs - mainBefore.cpuNs) - bareTotal.cpuNs - limitTotal.cpuNs;
    const int64_t switches = (processAfter.switches - processBefore.switches) -
                             (mainAfter.switches - mainBefore.switches) - bareTotal.switches -
                             limitTotal.switches;
    std::printf("cpu_ns %lld\nswitches %lld\n", static_cast<long long>(std::max<int64_t>(cpuNs, 0)),
                static_cast<long long>(std::max<int64_t>(switches, 0)));
    // The threads by the scheduler's own clocks, which getrusage scales by tick samples.
    std::printf("threads_cpu_ns %lld\nthreads_switches %lld\n",
                static_cast<long long>(module.cpuNs), static_cast<long long>(module.switches));
    std::printf("bare_cpu_ns %lld\nbare_switches %lld\n", static_cast<long long>(bareTotal.cpuNs),
                static_cast<long long>(bareTotal.switches));
    if (periodMs > 0) {
        std::printf("periods %.3f\n", static_cast<double>(runsAfter - runsBefore) / kFeatures);
        std::printf("bare_periods %.3f\n",
                    static_cast<double>(bareRunsAfter - bareRunsBefore) / kFeatures);
        std::printf("limit_periods %.3f\nlimit_cpu_ns %lld\nlimit_switches %lld\n",
                    static_cast<double>(limitRunsAfter - limitRunsBefore) / kFeatures,
                    static_cast<long long>(limitTotal.cpuNs),
                    static_cast<long long>(limitTotal.switches));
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
    const lm::bench::Spread none = lm::bench::Spread::one(0);
    if (results.has(idle)) {
        lm::bench::report(
            {"idle 10 s, 10 features x 3 meters: CPU time", results.counter(idle, "cpu_ns") / 1e6,
             results.counter(idle, "bare_cpu_ns") / 1e6, none, "ms", 0, Goal::kValueAtMost, 1.0});
        lm::bench::report({"idle 10 s, 10 features x 3 meters: context switches",
                           results.counter(idle, "switches"),
                           results.counter(idle, "bare_switches"), none, "", 0, Goal::kValueAtMost,
                           0});
    }
    if (results.has(periodic)) {
        const double periods = results.counter(periodic, "periods").median;
        const double barePeriods = results.counter(periodic, "bare_periods").median;
        const double limitPeriods = results.counter(periodic, "limit_periods").median;
        if (periods > 0 && barePeriods > 0 && limitPeriods > 0) {
            lm::bench::report({"idle, periodic work at 1 s: CPU time per period",
                               results.counter(periodic, "threads_cpu_ns") / periods / 1e3,
                               results.counter(periodic, "bare_cpu_ns") / barePeriods / 1e3,
                               results.counter(periodic, "limit_cpu_ns") / limitPeriods / 1e3, "us",
                               0, Goal::kNone, 0});
            lm::bench::report({"idle, periodic work at 1 s: context switches per period",
                               results.counter(periodic, "threads_switches") / periods,
                               results.counter(periodic, "bare_switches") / barePeriods,
                               results.counter(periodic, "limit_switches") / limitPeriods, "", 0,
                               Goal::kNone, 0});
        }
    }
    return 0;
}
