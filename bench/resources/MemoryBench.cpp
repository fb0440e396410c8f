// Memory: the resident memory (VmRSS of /proc/self/status) that each feature with two meters
// adds, from a module with 1 and one with 41 such features, each in a fresh process: once
// start-up has settled, and again after each feature's store has read every application of its
// table of 500 and written ten of them (page cache warm); and the resident memory that each
// payload adds while it waits in a feature's delivery queue (a feature whose runAsync is held,
// 20,000 payloads).
//
// The baseline of a feature is the same resources with no framework around them: one SQLite
// connection to a state file in WAL mode with its table of 500, and five threads (delivery, and
// two per meter) blocked on condition variables; after use, the connection has run the store's
// statements for the same reads and writes. The limit is the five threads alone, and after use
// also the table's bytes held in memory. The baseline of a payload is the bare pipelines' record
// in a deque; the limit is a record of the message's used fields alone.
//
// Each repetition runs the children of a row once, in turns.
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BareRecord.h"
#include "BareWaiter.h"
#include "BenchHost.h"
#include "BenchReport.h"
#include "ChildProcess.h"
#include "ProcessStats.h"
#include "ResourceConfig.h"
#include "StateFiles.h"
#include "probe/BenchProbe.h"

namespace {

constexpr int kFewFeatures = 1;
constexpr int kManyFeatures = 41;
constexpr int kMetersPerFeature = 2;
constexpr int kThreadsPerFeature = 1 + 2 * kMetersPerFeature;
constexpr int kApps = 500;
constexpr int kWrittenApps = 10;  // as ResourceFeature's Exercise setting writes
constexpr int kPayloads = 20000;
constexpr int kRepetitions = 3;
// The core's trigger queue holds 50; the program waits for each batch to be dispatched.
constexpr int kBatch = 40;
constexpr int kMarkSlot = 1;
constexpr char kTemplatesVariable[] = "LM_BENCH_STATE_TEMPLATES";

// Runs `args` as a child; its "key value" figures.
std::map<std::string, double> child(const std::vector<std::string>& args) {
    return lm::bench::childFigures(lm::bench::runChild(args));
}

// The state files of features Res0 ... Res40 with their tables of 500, made once by the parent in
// a directory that every child copies from (so no child runs SQLite but for its own side).
class StateTemplates {
  public:
    StateTemplates() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lm-bench-templates-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        mDir = pattern;
        for (int i = 0; i < kManyFeatures; ++i) {
            const std::string table = "Res" + std::to_string(i);
            lm::bench::populateStateFile(mDir + "/" + table + "State.db", table, kApps);
        }
        setenv(kTemplatesVariable, mDir.c_str(), 1);
    }
    ~StateTemplates() {
        std::error_code ignored;
        std::filesystem::remove_all(mDir, ignored);
    }

  private:
    std::string mDir;
};

// Copies the state files of `features` features into the child's data directory; their paths.
std::vector<std::string> copyStateFiles(const lm::bench::BenchHost& host, int features) {
    const char* templates = std::getenv(kTemplatesVariable);
    if (templates == nullptr) {
        throw std::runtime_error("no state templates");
    }
    std::vector<std::string> paths;
    for (int i = 0; i < features; ++i) {
        const std::string file = "Res" + std::to_string(i) + "State.db";
        paths.push_back(host.root() + "/data/vendor/lm/" + file);
        std::filesystem::copy_file(std::string(templates) + "/" + file, paths.back(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    return paths;
}

void printResident(const char* key) {
    std::printf("%s %lld\n", key, static_cast<long long>(lm::bench::residentKiB()));
}

// Five threads per feature, blocked on condition variables until destroyed.
class BlockedThreads {
  public:
    explicit BlockedThreads(int features)
        : mWaiters(static_cast<size_t>(features) * kThreadsPerFeature) {
        for (size_t i = 0; i < mWaiters.size(); ++i) {
            lm::bench::BareWaiter& waiter = mWaiters[i];
            mThreads.emplace_back([&waiter, i] {
                pthread_setname_np(pthread_self(), ("bare" + std::to_string(i)).c_str());
                std::unique_lock<std::mutex> lock(waiter.mutex);
                waiter.wake.wait(lock, [&waiter] { return waiter.stop; });
            });
        }
        lm::bench::waitForSteadyThreads(300, 10000);
    }
    ~BlockedThreads() {
        lm::bench::stopAll(mWaiters);
        for (std::thread& thread : mThreads) {
            thread.join();
        }
    }

  private:
    std::vector<lm::bench::BareWaiter> mWaiters;
    std::vector<std::thread> mThreads;
};

// Child: a module with `features` features of two meters each. Prints "rss_kib" after start-up
// and "used_rss_kib" after every feature has exercised its store.
int runFeaturesChild(int features) {
    lm::bench::BenchHost host;
    copyStateFiles(host, features);
    std::vector<lm::bench::ResourceConfig> configs;
    for (int i = 0; i < features; ++i) {
        lm::bench::ResourceConfig config;
        config.index = i;
        config.meters = kMetersPerFeature;
        config.settings["Exercise"] = std::to_string(kApps);
        configs.push_back(config);
    }
    if (!lm::bench::startResourceModule(host, configs)) {
        return 1;
    }
    printResident("rss_kib");
    auto exercised = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "lmBenchExercised"));
    if (exercised == nullptr) {
        std::fprintf(stderr, "bench: %s has no exercise count\n", LM_BENCH_RESOURCE_PLUGIN);
        return 1;
    }
    norv_msg_t msg = lm::bench::hostMessage(lm::bench::hintId(configs[0].hints[0]));
    if (host.submit(msg) != 0) {
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (exercised() < features) {
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "bench: the features did not exercise their stores\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    lm::bench::waitForSteadyThreads(300, 10000);
    printResident("used_rss_kib");
    return 0;
}

// Child: the baseline, the same resources for `features` features with no framework.
int runFeaturesBareChild(int features) {
    lm::bench::BenchHost host;  // a fresh root, as for the module
    const std::vector<std::string> paths = copyStateFiles(host, features);
    std::vector<std::unique_ptr<lm::bench::PlainStateDb>> databases;
    for (int i = 0; i < features; ++i) {
        databases.push_back(
            std::make_unique<lm::bench::PlainStateDb>(paths[i], "Res" + std::to_string(i)));
    }
    BlockedThreads threads(features);
    printResident("rss_kib");
    // Each feature's reads and writes on a thread of its own, all at once, as the module's
    // delivery threads make them (so each may get an allocator arena of its own, as there).
    std::vector<std::thread> users;
    for (auto& db : databases) {
        users.emplace_back([&db] {
            for (int i = 0; i < kApps; ++i) {
                db->read(lm::bench::appName(i));
            }
            for (int i = 0; i < kWrittenApps; ++i) {
                db->write(lm::bench::appName(kApps * i / kWrittenApps), 1);
            }
        });
    }
    for (std::thread& user : users) {
        user.join();
    }
    printResident("used_rss_kib");
    return 0;
}

// Child: the limit, the threads alone; after use also each table's bytes in memory.
int runFeaturesLimitChild(int features) {
    lm::bench::BenchHost host;
    const std::vector<std::string> paths = copyStateFiles(host, features);
    BlockedThreads threads(features);
    printResident("rss_kib");
    std::vector<std::string> tables;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        tables.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    printResident("used_rss_kib");
    return 0;
}

// Submits `hints` and waits until the marker feature has seen the marker hint after them: then
// the core has dispatched every hint submitted before.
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

// The used fields of a hint, as the limit of a queued payload: the message's numbers, the
// timestamp and its text (here 21 characters and the terminator), no empty argument array.
struct UsedFields {
    int64_t timestamp;
    void* data;
    uint32_t id;
    int32_t type;
    int32_t params[7];
    uint32_t numArgs;
    char text[24];
};

// Child: `payloads` records in a deque, the bare record ("bare") or the used fields ("limit").
// Prints "bytes_per_payload".
int runRecordsChild(const std::string& kind, int payloads) {
    const norv_msg_t msg = lm::bench::hostMessage(lm::bench::hintId("VENDOR_HINT_TAP_EVENT"));
    std::deque<lm::bench::BareRecord> records;
    std::deque<UsedFields> fields;
    const int64_t before = lm::bench::residentKiB();
    for (int i = 0; i < payloads; ++i) {
        if (kind == "bare") {
            records.push_back(lm::bench::BareRecord::from(msg, lm::bench::probe::now()));
        } else {
            UsedFields used{
                lm::bench::probe::now(), nullptr, msg.asyncId, msg.asyncType, {}, 0, {}};
            std::memcpy(used.text, msg.text, std::min(sizeof used.text - 1, std::strlen(msg.text)));
            fields.push_back(used);
        }
    }
    const int64_t after = lm::bench::residentKiB();
    std::printf("bytes_per_payload %.1f\n", static_cast<double>(after - before) * 1024 / payloads);
    return 0;
}

// The children of one repetition, in turns; figure `key` of each becomes the counter
// `counter` + "_" + `key` (first child's counter names given by `counters`).
void runInTurns(benchmark::State& state, const std::vector<std::vector<std::string>>& children,
                const std::vector<std::string>& counters) {
    static size_t turn = 0;
    std::vector<std::map<std::string, double>> figures(children.size());
    bool failed = false;
    for (auto _ : state) {
        std::vector<std::function<void()>> calls;
        for (size_t i = 0; i < children.size(); ++i) {
            calls.push_back([&, i] {
                if (failed) {
                    return;
                }
                try {
                    figures[i] = child(children[i]);
                } catch (const std::exception& e) {
                    state.SkipWithError(e.what());
                    failed = true;
                }
            });
        }
        for (size_t k = 0; k < calls.size(); ++k) {
            calls[(turn + k) % calls.size()]();
        }
        ++turn;
    }
    for (size_t i = 0; i < children.size() && !failed; ++i) {
        for (const auto& [key, value] : figures[i]) {
            state.counters[counters[i] + "_" + key] = value;
        }
    }
}

void BM_Features(benchmark::State& state) {
    const std::string few = std::to_string(kFewFeatures);
    const std::string many = std::to_string(kManyFeatures);
    runInTurns(state,
               {{"features", few},
                {"features", many},
                {"features-bare", few},
                {"features-bare", many},
                {"features-limit", few},
                {"features-limit", many}},
               {"ours_few", "ours_many", "bare_few", "bare_many", "limit_few", "limit_many"});
}
void BM_QueuedPayloads(benchmark::State& state) {
    const std::string n = std::to_string(kPayloads);
    runInTurns(state, {{"payloads", n}, {"records", "bare", n}, {"records", "limit", n}},
               {"ours", "bare", "limit"});
}
BENCHMARK(BM_Features)->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueuedPayloads)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (const char* mode = lm::bench::childMode(argc, argv)) {
        const std::string name = mode;
        const int count = argc > 3 ? std::atoi(argv[argc - 1]) : 0;
        if (name == "features") {
            return runFeaturesChild(count);
        }
        if (name == "features-bare") {
            return runFeaturesBareChild(count);
        }
        if (name == "features-limit") {
            return runFeaturesLimitChild(count);
        }
        if (name == "payloads") {
            return runPayloadsChild(count);
        }
        if (name == "records" && argc > 4) {
            return runRecordsChild(argv[3], count);
        }
        std::fprintf(stderr, "bench: unknown child mode %s\n", mode);
        return 2;
    }
    StateTemplates templates;
    const lm::bench::Results results = lm::bench::run(argc, argv);
    using lm::bench::Goal;
    const std::string features = "BM_Features/iterations:1/repeats:" + std::to_string(kRepetitions);
    if (results.has(features)) {
        const double added = kManyFeatures - kFewFeatures;
        auto perFeature = [&](const std::string& side, const std::string& key) {
            const lm::bench::Spread many = results.counter(features, side + "_many_" + key);
            const lm::bench::Spread few = results.counter(features, side + "_few_" + key);
            // Each repetition's pair of children gives one figure; min and max are bounds.
            return lm::bench::Spread{(many.min - few.max) / added,
                                     (many.median - few.median) / added,
                                     (many.max - few.min) / added, true};
        };
        lm::bench::report({"memory: resident per feature with 2 meters, after start-up",
                           perFeature("ours", "rss_kib"), perFeature("bare", "rss_kib"),
                           perFeature("limit", "rss_kib"), "KiB", 0, Goal::kValueAtMost, 256});
        lm::bench::report({"memory: the same after its store read and wrote a table of 500",
                           perFeature("ours", "used_rss_kib"), perFeature("bare", "used_rss_kib"),
                           perFeature("limit", "used_rss_kib"), "KiB", 0, Goal::kValueAtMost, 256});
    }
    const std::string payloads =
        "BM_QueuedPayloads/iterations:1/repeats:" + std::to_string(kRepetitions);
    if (results.has(payloads)) {
        lm::bench::report({"memory: resident per queued payload",
                           results.counter(payloads, "ours_bytes_per_payload"),
                           results.counter(payloads, "bare_bytes_per_payload"),
                           results.counter(payloads, "limit_bytes_per_payload"), "B", 0,
                           Goal::kNone, 0});
    }
    return 0;
}
