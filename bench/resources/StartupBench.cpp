// Start-up.
//
// Parsing: the ten feature configurations that start-up reads, each as the core reads it
// (FeatureXML from the file, getFeatureLibName, getFeatureInfo), beside tinyxml2 loading the same
// files alone (same whitespace mode) and beside the limit, reading the files' bytes, in turns, in
// this process with the host's vendor object loaded.
//
// Boot to ready: a fresh process per run loads the module with those ten features of three meters
// each and times from setting the boot property to the first hint the module accepts. The core
// reads the property before its first pause, so with the property set when the module starts this
// is the start-up work alone; a second child sets it while the core is already polling (every
// 100 ms, at offsets spread over the pause), which adds the wait for the next poll: 50 ms on
// average. The baseline does the same work with no framework around it: tinyxml2 loads the ten
// files, ten SQLite files are opened in WAL mode with the state table, and the 70 threads (one
// per feature, two per meter) are started, named and blocked on a condition variable. The limit
// reads the ten files, creates ten empty files and starts the 70 threads. Each repetition runs the
// four children once, in turns.
#include <lm/DynamicLoader.h>
#include <lm/FeatureXML.h>

#include <cutils/properties.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BareStateFile.h"
#include "BenchHost.h"
#include "BenchReport.h"
#include "ChildProcess.h"
#include "ResourceConfig.h"
#include "TurnTimer.h"

namespace {

constexpr int kFeatures = 10;
constexpr int kMetersPerFeature = 3;
constexpr int kBootRuns = 5;

using Clock = std::chrono::steady_clock;

double nanosSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// The configuration of feature `index` as start-up finds it.
std::string configText(int index) {
    lm::bench::ResourceConfig config;
    config.index = index;
    config.meters = kMetersPerFeature;
    return lm::bench::resourceFeatureXml(config);
}

// The directory with the ten configuration files, removed at exit.
class ConfigFiles {
  public:
    ConfigFiles() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lm-bench-config-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        mDir = pattern;
        for (int i = 0; i < kFeatures; ++i) {
            mPaths.push_back(mDir + "/res" + std::to_string(i) + ".xml");
            std::ofstream(mPaths.back()) << configText(i);
        }
    }
    ~ConfigFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(mDir, ignored);
    }
    std::vector<std::string>& paths() { return mPaths; }

  private:
    std::string mDir;
    std::vector<std::string> mPaths;
};

ConfigFiles& configFiles() {
    static ConfigFiles files;
    return files;
}

// Start-up's reading of the ten files.
void parseAsStartUp(std::vector<std::string>& paths) {
    for (std::string& path : paths) {
        FeatureXML xml(path);
        std::string library = xml.getFeatureLibName();
        FeatureInfo info = xml.getFeatureInfo();
        benchmark::DoNotOptimize(library);
        benchmark::DoNotOptimize(info);
    }
}

// tinyxml2 loading the ten files alone.
void loadWithTinyxml2(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        benchmark::DoNotOptimize(document.LoadFile(path.c_str()));
    }
}

// The ten files' bytes into one buffer, and nothing else.
void readBytes(const std::vector<std::string>& paths) {
    static char buffer[1 << 16];
    for (const std::string& path : paths) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
            close(fd);
        }
        benchmark::DoNotOptimize(buffer);
    }
}

// Each iteration reads the ten files three ways, in turns (TurnTimer). The counters "ours",
// "plain" and "limit" are the mean time of one pass over the ten files, in nanoseconds.
void BM_ParseConfigs(benchmark::State& state) {
    std::vector<std::string>& paths = configFiles().paths();
    lm::bench::TurnTimer timer;
    for (auto _ : state) {
        timer.run([&] { parseAsStartUp(paths); }, [&] { loadWithTinyxml2(paths); },
                  [&] { readBytes(paths); });
    }
    timer.setCounters(state);
}
BENCHMARK(BM_ParseConfigs)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The four children of a repetition, in turns; each one's time to ready becomes a counter in
// milliseconds ("ours", "polled", "plain", "limit").
void BM_BootToReady(benchmark::State& state) {
    static int run = 0;
    const char* const modes[] = {"boot", "boot-polled", "boot-bare", "boot-limit"};
    const char* const counters[] = {"ours", "polled", "plain", "limit"};
    double figures[4] = {};
    for (auto _ : state) {
        // The polled child sets the property 10, 30, ... 90 ms into the core's first pause.
        const std::string offsetMs = std::to_string(10 + 20 * (run % 5));
        bool failed = false;
        auto child = [&](int i) {
            if (failed) {
                return;
            }
            try {
                const auto out = lm::bench::childFigures(lm::bench::runChild({modes[i], offsetMs}));
                auto entry = out.find("ready_ns");
                if (entry == out.end()) {
                    state.SkipWithError("a child reported no figure");
                    failed = true;
                    return;
                }
                figures[i] = entry->second / 1e6;
            } catch (const std::exception& e) {
                state.SkipWithError(e.what());
                failed = true;
            }
        };
        lm::bench::inTurns(
            static_cast<size_t>(run++), [&] { child(0); }, [&] { child(1); }, [&] { child(2); },
            [&] { child(3); });
        if (failed) {
            return;
        }
    }
    for (int i = 0; i < 4; ++i) {
        state.counters[counters[i]] = figures[i];
    }
}
BENCHMARK(BM_BootToReady)->Iterations(1)->Repetitions(kBootRuns)->Unit(benchmark::kMillisecond);

// Child: a module with the ten features, started with the boot property set beforehand, or
// (`polled`) set `offsetMs` after the core's first look at it. Prints "ready_ns N".
int runBootChild(bool polled, int offsetMs) {
    lm::bench::BenchHost host;
    for (int i = 0; i < kFeatures; ++i) {
        host.writeFile("vendor/etc/lm/res" + std::to_string(i) + ".xml", configText(i));
    }
    // Every library is open before the clock starts; the module's own opens then only count.
    const std::string libraries[] = {
        LM_BENCH_RESOURCE_PLUGIN,
        lm::bench::BenchHost::pluginDir() + "/libmeters.so",
        lm::bench::BenchHost::pluginDir() + "/libbenchfeature.so",
        lm::bench::BenchHost::modulePath(),
    };
    for (const std::string& library : libraries) {
        if (dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
            std::fprintf(stderr, "bench: %s\n", dlerror());
            return 1;
        }
    }
    Clock::time_point start;
    if (polled) {
        if (!host.load()) {
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));
        start = Clock::now();
        host.setBootProperty();
    } else {
        start = Clock::now();
        host.setBootProperty();
        if (!host.load()) {
            return 1;
        }
    }
    norv_msg_t probe = lm::bench::hostMessage(lm::bench::kUnusedHint);
    while (host.submit(probe) != 0) {
        if (Clock::now() - start > std::chrono::seconds(30)) {
            std::fprintf(stderr, "bench: the module did not become ready\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    std::printf("ready_ns %.0f\n", nanosSince(start));
    return 0;
}

// Child: the baseline of start-up. Prints "ready_ns N".
int runBareChild() {
    lm::bench::BenchHost host;  // a fresh root, as for the module
    std::vector<std::string> paths;
    for (int i = 0; i < kFeatures; ++i) {
        const std::string relative = "vendor/etc/lm/res" + std::to_string(i) + ".xml";
        host.writeFile(relative, configText(i));
        paths.push_back(host.root() + "/" + relative);
    }
    const std::string dataDir = host.root() + "/data/vendor/lm/";

    std::mutex mutex;
    std::condition_variable started;
    std::condition_variable stop;
    int running = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
    std::vector<sqlite3*> databases;
    const int threadCount = kFeatures * (1 + 2 * kMetersPerFeature);

    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kFeatures; ++i) {
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        if (document.LoadFile(paths[i].c_str()) != tinyxml2::XML_SUCCESS) {
            return 1;
        }
        sqlite3* db = lm::bench::openBareStateFile(dataDir, i);
        if (db == nullptr) {
            return 1;
        }
        databases.push_back(db);
        for (int t = 0; t < 1 + 2 * kMetersPerFeature; ++t) {
            threads.emplace_back([&, i, t] {
                char threadName[16];
                std::snprintf(threadName, sizeof threadName, "bare%d_%d", i, t);
                pthread_setname_np(pthread_self(), threadName);
                std::unique_lock<std::mutex> lock(mutex);
                ++running;
                started.notify_one();
                stop.wait(lock, [&] { return stopping; });
            });
        }
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        started.wait(lock, [&] { return running == threadCount; });
    }
    const double nanos = nanosSince(start);

    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    stop.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (sqlite3* db : databases) {
        sqlite3_close(db);
    }
    std::printf("ready_ns %.0f\n", nanos);
    return 0;
}

// Child: the limit of start-up: the ten files read, ten empty files created, the 70 threads
// started and blocked. Prints "ready_ns N".
int runLimitChild() {
    lm::bench::BenchHost host;  // a fresh root, as for the module
    std::vector<std::string> paths;
    for (int i = 0; i < kFeatures; ++i) {
        const std::string relative = "vendor/etc/lm/res" + std::to_string(i) + ".xml";
        host.writeFile(relative, configText(i));
        paths.push_back(host.root() + "/" + relative);
    }
    const std::string dataDir = host.root() + "/data/vendor/lm/";
    std::mutex mutex;
    std::condition_variable started;
    std::condition_variable stop;
    int running = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
    const int threadCount = kFeatures * (1 + 2 * kMetersPerFeature);

    const Clock::time_point start = Clock::now();
    readBytes(paths);
    for (int i = 0; i < kFeatures; ++i) {
        const int fd = open((dataDir + "Res" + std::to_string(i) + "State.db").c_str(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        if (fd < 0) {
            return 1;
        }
        close(fd);
    }
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            std::unique_lock<std::mutex> lock(mutex);
            ++running;
            started.notify_one();
            stop.wait(lock, [&] { return stopping; });
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        started.wait(lock, [&] { return running == threadCount; });
    }
    const double nanos = nanosSince(start);
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    stop.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::printf("ready_ns %.0f\n", nanos);
    return 0;
}

int runChildMode(const std::string& mode, int argc, char** argv) {
    const int offsetMs = argc > 3 ? std::atoi(argv[3]) : 0;
    if (mode == "boot") {
        return runBootChild(false, 0);
    }
    if (mode == "boot-polled") {
        return runBootChild(true, offsetMs);
    }
    if (mode == "boot-bare") {
        return runBareChild();
    }
    if (mode == "boot-limit") {
        return runLimitChild();
    }
    std::fprintf(stderr, "bench: unknown child mode %s\n", mode.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* mode = lm::bench::childMode(argc, argv)) {
        return runChildMode(mode, argc, argv);
    }
    // As start-up does before it reads a configuration: getFeatureInfo reads the target name.
    DynamicLoader::getInstance()->DynamicLoading();
    const lm::bench::Results results = lm::bench::run(argc, argv);
    using lm::bench::Goal;
    const char* parse = "BM_ParseConfigs/repeats:5";
    if (results.has(parse)) {
        lm::bench::report(
            {"start-up: parse 10 configurations", results.counter(parse, "ours") / 1e3,
             results.counter(parse, "plain") / 1e3, results.counter(parse, "limit") / 1e3, "us", 0,
             Goal::kRatioAtMost, 1.5});
    }
    const std::string boot = "BM_BootToReady/iterations:1/repeats:" + std::to_string(kBootRuns);
    if (results.has(boot)) {
        lm::bench::report({"start-up: boot property to ready, 10 features x 3 meters",
                           results.counter(boot, "ours"), results.counter(boot, "plain"),
                           results.counter(boot, "limit"), "ms", 0, Goal::kNone, 0});
        lm::bench::report({"start-up: the same, property set during the 100 ms poll",
                           results.counter(boot, "polled"), results.counter(boot, "plain"),
                           results.counter(boot, "limit"), "ms", 0, Goal::kNone, 0});
    }
    return 0;
}
