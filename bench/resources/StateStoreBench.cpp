// The state store: FeatureState::readState and writeState on tables of 10, 500 and 10,000
// applications, beside a plain SQLite program that runs the same statements the same way (each
// prepared per call, the count before the read, one BEGIN IMMEDIATE ... COMMIT per write with the
// insert and update statements prepared for it), and beside the limit: one SELECT with a kept
// statement on a table indexed by application name for a read, one kept UPDATE by row id
// committed to the write-ahead log with synchronous=FULL for a write. Every write changes the
// stored value (0 <-> 1), so SQLite really writes.
//
// The three sides work on their own files with identical content in one fresh root, opened in
// WAL mode with the library's defaults otherwise (so each commit syncs the log, and writes take
// the disk's time). Each iteration makes one call on each side, in turns, so that all see the same
// load of this shared machine; the table sizes run one after the other, each repeated five times.
#include <lm/FeatureState.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "StateFiles.h"
#include "TurnTimer.h"

namespace {

constexpr int kAppCounts[] = {10, 500, 10000};
// The applications a case cycles through, spread over the table.
constexpr int kTouchedApps = 8;
constexpr int kRepetitions = 5;

// The applications a case reads or writes for a table of `apps`.
std::vector<std::string> touchedApps(int apps) {
    std::vector<std::string> names;
    for (int i = 0; i < kTouchedApps; ++i) {
        names.push_back(
            lm::bench::appName(static_cast<int>(static_cast<int64_t>(apps) * i / kTouchedApps)));
    }
    return names;
}

// The fresh root that FeatureState resolves /data/vendor/lm/ under; removed at exit.
class BenchRoot {
  public:
    BenchRoot() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lm-bench-state-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        mRoot = pattern;
        mDataDir = mRoot + "/data/vendor/lm/";
        std::filesystem::create_directories(mDataDir);
        setenv("LM_ROOT", mRoot.c_str(), 1);
    }
    ~BenchRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }
    const std::string& dataDir() const { return mDataDir; }

  private:
    std::string mRoot;
    std::string mDataDir;
};

BenchRoot& root() {
    static BenchRoot instance;
    return instance;
}

std::string statePath(const std::string& table) {
    return root().dataDir() + table + "State.db";
}

// The three sides of one table size, made on first use and kept for the program's life.
struct Sides {
    std::unique_ptr<FeatureState> ours;
    std::unique_ptr<lm::bench::PlainStateDb> plain;
    std::unique_ptr<lm::bench::KeptStateDb> limit;
};

Sides& sides(int apps) {
    static std::map<int, Sides> all;
    Sides& each = all[apps];
    if (each.ours == nullptr) {
        const std::string ours = "Ours" + std::to_string(apps);
        lm::bench::populateStateFile(statePath(ours), ours, apps);
        each.ours = std::make_unique<FeatureState>(ours);
        if (!each.ours->hasDatabase()) {
            throw std::runtime_error("the state database did not open");
        }
        const std::string plain = "Plain" + std::to_string(apps);
        lm::bench::populateStateFile(statePath(plain), plain, apps);
        each.plain = std::make_unique<lm::bench::PlainStateDb>(statePath(plain), plain);
        const std::string limit = "Kept" + std::to_string(apps);
        each.limit = std::make_unique<lm::bench::KeptStateDb>(statePath(limit), limit, apps);
    }
    return each;
}

// Each iteration makes one call on each side, in turns (TurnTimer). The counters "ours", "plain"
// and "limit" are the mean time of one call, in nanoseconds.
void BM_ReadState(benchmark::State& state) {
    const int apps = static_cast<int>(state.range(0));
    Sides& each = sides(apps);
    const std::vector<std::string> names = touchedApps(apps);
    size_t next = 0;
    lm::bench::TurnTimer timer;
    for (auto _ : state) {
        const std::string& name = names[next];
        timer.run([&] { benchmark::DoNotOptimize(each.ours->readState(name)); },
                  [&] { benchmark::DoNotOptimize(each.plain->read(name)); },
                  [&] { benchmark::DoNotOptimize(each.limit->read(name)); });
        next = (next + 1) % names.size();
    }
    timer.setCounters(state);
}

// Each application alternates between state 0 and 1, both accepted by the transition table.
void BM_WriteState(benchmark::State& state) {
    const int apps = static_cast<int>(state.range(0));
    Sides& each = sides(apps);
    const std::vector<std::string> names = touchedApps(apps);
    std::vector<AppState> oursCurrent;
    std::vector<int32_t> plainCurrent;
    std::vector<int32_t> limitCurrent;
    std::vector<int64_t> limitRows;
    for (const std::string& name : names) {
        oursCurrent.push_back(each.ours->readState(name));
        plainCurrent.push_back(each.plain->read(name));
        int64_t rowId = 0;
        limitCurrent.push_back(each.limit->read(name, &rowId));
        limitRows.push_back(rowId);
    }
    size_t next = 0;
    lm::bench::TurnTimer timer;
    bool refused = false;
    for (auto _ : state) {
        const std::string& name = names[next];
        timer.run(
            [&] {
                const AppState target = oursCurrent[next] == kAppState0 ? kAppState1 : kAppState0;
                refused = refused || each.ours->writeState(name, target) != 0;
                oursCurrent[next] = target;
            },
            [&] {
                const int32_t target = plainCurrent[next] == 0 ? 1 : 0;
                each.plain->write(name, target);
                plainCurrent[next] = target;
            },
            [&] {
                const int32_t target = limitCurrent[next] == 0 ? 1 : 0;
                each.limit->write(limitRows[next], target);
                limitCurrent[next] = target;
            });
        next = (next + 1) % names.size();
    }
    if (refused) {
        state.SkipWithError("writeState refused a change");
    }
    timer.setCounters(state);
}

void registerCases() {
    for (int apps : kAppCounts) {
        for (auto* bench : {
                 benchmark::RegisterBenchmark("BM_ReadState", BM_ReadState),
                 benchmark::RegisterBenchmark("BM_WriteState", BM_WriteState),
             }) {
            bench->ArgName("apps")
                ->Arg(apps)
                ->Repetitions(kRepetitions)
                ->MinTime(0.2)
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

std::string caseName(const char* base, int apps) {
    return std::string(base) + "/apps:" + std::to_string(apps) +
           "/min_time:0.200/repeats:" + std::to_string(kRepetitions);
}

}  // namespace

int main(int argc, char** argv) {
    // As the core's start-up does before any database is opened.
    if (sqlite3_config(SQLITE_CONFIG_SERIALIZED) != SQLITE_OK ||
        sqlite3_initialize() != SQLITE_OK) {
        std::fprintf(stderr, "bench: SQLite could not be configured\n");
        return 1;
    }
    root();  // made first, so that it is removed after every store has closed its file
    // Every table is made and read a while before the first case runs, so that no side pays for
    // a cold start (file creation, first page reads, the processor's clock ramping up).
    for (int apps : kAppCounts) {
        Sides& each = sides(apps);
        for (int i = 0; i < 200; ++i) {
            for (const std::string& name : touchedApps(apps)) {
                benchmark::DoNotOptimize(each.ours->readState(name));
                benchmark::DoNotOptimize(each.plain->read(name));
                benchmark::DoNotOptimize(each.limit->read(name));
            }
            if (apps > 1000 && i >= 10) {
                break;
            }
        }
    }
    registerCases();
    const lm::bench::Results results = lm::bench::run(argc, argv);
    using lm::bench::Goal;
    const struct {
        const char* label;
        const char* name;
    } operations[] = {{"readState", "BM_ReadState"}, {"writeState", "BM_WriteState"}};
    for (const auto& operation : operations) {
        for (int apps : kAppCounts) {
            const std::string name = caseName(operation.name, apps);
            if (!results.has(name)) {
                continue;  // filtered out
            }
            lm::bench::report(
                {std::string("state ") + operation.label + ", " + std::to_string(apps) + " apps",
                 results.counter(name, "ours") / 1e3, results.counter(name, "plain") / 1e3,
                 results.counter(name, "limit") / 1e3, "us", 0, Goal::kRatioAtMost, 1.2});
        }
        const int smallest = kAppCounts[0];
        const int largest = kAppCounts[std::size(kAppCounts) - 1];
        const std::string first = caseName(operation.name, smallest);
        const std::string last = caseName(operation.name, largest);
        if (results.has(first) && results.has(last)) {
            auto growth = [&](const char* side) {
                return lm::bench::Spread::one(results.counter(last, side).median /
                                              results.counter(first, side).median);
            };
            lm::bench::report(
                {std::string("state ") + operation.label + " growth " + std::to_string(smallest) +
                     " -> " + std::to_string(largest) + " apps",
                 growth("ours"), growth("plain"), growth("limit"), "x", 0, Goal::kNone, 0});
        }
    }
    return 0;
}
