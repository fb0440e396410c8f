// The state store: FeatureState::readState and writeState on tables of 10, 1,000 and 10,000
// applications, beside a plain SQLite program that runs the same statements the same way (each
// prepared per call, the count before the read, one BEGIN IMMEDIATE ... COMMIT per write with the
// insert and update statements prepared for it). Every write changes the stored value (0 <-> 1),
// so SQLite really writes.
//
// Both sides work on their own file with identical content in one fresh root, opened in WAL mode
// with the library's defaults otherwise (so each commit syncs the log, and writes take the disk's
// time). Each iteration makes one call on each side, in turns, so that both see the same load of
// this shared machine; the table sizes run one after the other, each repeated three times.
#include <lm/FeatureState.h>

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "TurnTimer.h"

namespace {

constexpr int kAppCounts[] = {10, 1000, 10000};
// The applications a case cycles through, spread over the table.
constexpr int kTouchedApps = 8;

std::string appName(int index) {
    return "com.bench.application" + std::to_string(index);
}

// The applications a case reads or writes for a table of `apps`.
std::vector<std::string> touchedApps(int apps) {
    std::vector<std::string> names;
    for (int i = 0; i < kTouchedApps; ++i) {
        names.push_back(appName(static_cast<int>(static_cast<int64_t>(apps) * i / kTouchedApps)));
    }
    return names;
}

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
    }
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

// Writes `tableName`State.db holding `apps` applications in state 0, as the store lays it out.
void populate(const std::string& tableName, int apps) {
    const std::string path = root().dataDir() + tableName + "State.db";
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
          db, "open");
    const std::string quoted = lm::quoteIdentifier(tableName);
    check(sqlite3_exec(db, lm::kSqlWalPragma, nullptr, nullptr, nullptr), db, "wal");
    check(sqlite3_exec(db, (lm::kSqlCreateHead + quoted + lm::kSqlCreateTail).c_str(), nullptr,
                       nullptr, nullptr),
          db, "create");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, (lm::kSqlInsertHead + quoted + lm::kSqlInsertTail).c_str(), -1,
                             &insert, nullptr),
          db, "prepare");
    const int32_t state = 0;
    for (int i = 0; i < apps; ++i) {
        const std::string name = appName(i);
        sqlite3_bind_null(insert, 1);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_null(insert, 3);
        sqlite3_bind_blob(insert, 4, &state, sizeof state, SQLITE_TRANSIENT);
        check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

// The plain program: one connection, the statement texts built once, every statement prepared,
// bound, stepped and finalized per call as the store does.
class PlainStateDb {
  public:
    PlainStateDb(const std::string& tableName, int apps) {
        populate(tableName, apps);
        const std::string path = root().dataDir() + tableName + "State.db";
        check(sqlite3_open_v2(path.c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              mDb, "open");
        check(sqlite3_exec(mDb, lm::kSqlWalPragma, nullptr, nullptr, nullptr), mDb, "wal");
        const std::string quoted = lm::quoteIdentifier(tableName);
        const std::string where = " WHERE (appName) = (?) ";
        mCountSql = lm::kSqlCountHead + quoted + where;
        mSelectSql = lm::kSqlSelectHead + quoted + where;
        mInsertSql = lm::kSqlInsertHead + quoted + lm::kSqlInsertTail;
        mUpdateSql = lm::kSqlUpdateHead + quoted + lm::kSqlUpdateTail;
    }
    ~PlainStateDb() { sqlite3_close(mDb); }

    // The count, then (when there is a row) the read. Returns the state; 0 without a row.
    int32_t read(const std::string& app, int64_t* rowId) {
        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(mDb, mCountSql.data(), static_cast<int>(mCountSql.size()), &count,
                           nullptr);
        sqlite3_bind_text(count, 1, app.data(), static_cast<int>(app.size()), SQLITE_STATIC);
        int rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : 0;
        sqlite3_finalize(count);
        if (rows == 0) {
            return 0;
        }
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(mDb, mSelectSql.data(), static_cast<int>(mSelectSql.size()), &select,
                           nullptr);
        sqlite3_bind_text(select, 1, app.data(), static_cast<int>(app.size()), SQLITE_STATIC);
        int32_t state = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            const void* blob = sqlite3_column_blob(select, 3);
            if (blob != nullptr && sqlite3_column_bytes(select, 3) == sizeof state) {
                std::memcpy(&state, blob, sizeof state);
            }
            *rowId = sqlite3_column_int64(select, 4);
        }
        sqlite3_reset(select);
        sqlite3_finalize(select);
        return state;
    }

    // Reads the row, then stores `state` in it in one transaction.
    void write(const std::string& app, int32_t state) {
        int64_t rowId = 0;
        read(app, &rowId);
        sqlite3_stmt* insert = nullptr;
        sqlite3_stmt* update = nullptr;
        sqlite3_prepare_v2(mDb, mInsertSql.data(), static_cast<int>(mInsertSql.size()), &insert,
                           nullptr);
        sqlite3_prepare_v2(mDb, mUpdateSql.data(), static_cast<int>(mUpdateSql.size()), &update,
                           nullptr);
        sqlite3_exec(mDb, lm::kSqlBegin, nullptr, nullptr, nullptr);
        sqlite3_bind_null(update, 1);
        sqlite3_bind_text(update, 2, app.data(), static_cast<int>(app.size()), SQLITE_STATIC);
        sqlite3_bind_null(update, 3);
        sqlite3_bind_blob(update, 4, &state, sizeof state, SQLITE_STATIC);
        sqlite3_bind_int64(update, 5, rowId);
        check(sqlite3_step(update), mDb, "update");
        sqlite3_reset(update);
        check(sqlite3_exec(mDb, lm::kSqlCommit, nullptr, nullptr, nullptr), mDb, "commit");
        sqlite3_finalize(insert);
        sqlite3_finalize(update);
    }

  private:
    sqlite3* mDb = nullptr;
    std::string mCountSql;
    std::string mSelectSql;
    std::string mInsertSql;
    std::string mUpdateSql;
};

// One store per table size and side, made on first use and kept for the program's life.
FeatureState& featureState(int apps) {
    static std::map<int, std::unique_ptr<FeatureState>> stores;
    auto& store = stores[apps];
    if (store == nullptr) {
        const std::string name = "Ours" + std::to_string(apps);
        populate(name, apps);
        store = std::make_unique<FeatureState>(name);
        if (store->mStateDb == nullptr) {
            throw std::runtime_error("the state database did not open");
        }
    }
    return *store;
}

PlainStateDb& plainStateDb(int apps) {
    static std::map<int, std::unique_ptr<PlainStateDb>> stores;
    auto& store = stores[apps];
    if (store == nullptr) {
        store = std::make_unique<PlainStateDb>("Plain" + std::to_string(apps), apps);
    }
    return *store;
}

// Each iteration makes one call on our store and the same call on the plain program, in turns
// (TurnTimer). The counters "ours" and "plain" are the mean time of one call, in nanoseconds.
void BM_ReadState(benchmark::State& state) {
    const int apps = static_cast<int>(state.range(0));
    FeatureState& store = featureState(apps);
    PlainStateDb& db = plainStateDb(apps);
    const std::vector<std::string> names = touchedApps(apps);
    size_t next = 0;
    lm::bench::TurnTimer timer;
    int64_t rowId = 0;
    for (auto _ : state) {
        const std::string& name = names[next];
        timer.run([&] { benchmark::DoNotOptimize(store.readState(name)); },
                  [&] { benchmark::DoNotOptimize(db.read(name, &rowId)); });
        next = (next + 1) % names.size();
    }
    timer.setCounters(state);
}

// Each application alternates between state 0 and 1, both accepted by the transition table.
void BM_WriteState(benchmark::State& state) {
    const int apps = static_cast<int>(state.range(0));
    FeatureState& store = featureState(apps);
    PlainStateDb& db = plainStateDb(apps);
    const std::vector<std::string> names = touchedApps(apps);
    std::vector<AppState> oursCurrent;
    std::vector<int32_t> plainCurrent;
    int64_t rowId = 0;
    for (const std::string& name : names) {
        oursCurrent.push_back(store.readState(name));
        plainCurrent.push_back(db.read(name, &rowId));
    }
    size_t next = 0;
    lm::bench::TurnTimer timer;
    bool refused = false;
    for (auto _ : state) {
        const std::string& name = names[next];
        timer.run(
            [&] {
                const AppState target = oursCurrent[next] == kAppState0 ? kAppState1 : kAppState0;
                refused = refused || store.writeState(name, target) != 0;
                oursCurrent[next] = target;
            },
            [&] {
                const int32_t target = plainCurrent[next] == 0 ? 1 : 0;
                db.write(name, target);
                plainCurrent[next] = target;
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
                ->Repetitions(3)
                ->ReportAggregatesOnly(true)
                ->MinTime(0.2)
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

std::string caseName(const char* base, int apps) {
    return std::string(base) + "/apps:" + std::to_string(apps) + "/min_time:0.200/repeats:3";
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
    // Every table is made and read a while before the first case runs, so that neither side pays
    // for a cold start (file creation, first page reads, the processor's clock ramping up).
    for (int apps : kAppCounts) {
        FeatureState& store = featureState(apps);
        PlainStateDb& db = plainStateDb(apps);
        int64_t rowId = 0;
        for (int i = 0; i < 200; ++i) {
            for (const std::string& name : touchedApps(apps)) {
                benchmark::DoNotOptimize(store.readState(name));
                benchmark::DoNotOptimize(db.read(name, &rowId));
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
                 results.counter(name, "ours") / 1e3, results.counter(name, "plain") / 1e3, "us",
                 Goal::kRatioAtMost, 1.2});
        }
        const std::string smallest = caseName(operation.name, kAppCounts[0]);
        const std::string largest = caseName(operation.name, kAppCounts[std::size(kAppCounts) - 1]);
        if (results.has(smallest) && results.has(largest)) {
            lm::bench::report(
                {std::string("state ") + operation.label + " growth " +
                     std::to_string(kAppCounts[0]) + " -> " +
                     std::to_string(kAppCounts[std::size(kAppCounts) - 1]) + " apps",
                 results.counter(largest, "ours") / results.counter(smallest, "ours"),
                 results.counter(largest, "plain") / results.counter(smallest, "plain"), "x",
                 Goal::kNone, 0});
        }
    }
    return 0;
}
