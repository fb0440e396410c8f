// State files for the benchmarks, with the plain SQLite programs that read and write them:
//
//   populateStateFile(path, "Bench0", 500);       // the store's schema, 500 apps in state 0
//   lm::bench::PlainStateDb plain(path, "Bench0"); // the store's statements, prepared per call
//   plain.read(appName(7));                        // count, then select: the store's readState
//   lm::bench::KeptStateDb kept(path2, "Kept", 500);  // the limit: indexed, statements kept
//   kept.read(appName(7));                         // one SELECT
//   kept.write(appName(7), 1);                     // one UPDATE in a WAL commit, synchronous=FULL
//
// Every object owns its connection; none is thread-safe. Failures throw std::runtime_error.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace lm::bench {

// The name of application `index` in the benchmarks' tables: "com.bench.application<index>".
inline std::string appName(int index) {
    return "com.bench.application" + std::to_string(index);
}

// Writes `path` holding the table `table` with `apps` applications (appName(0) ...) in state 0,
// laid out as the state store lays it out, in WAL mode.
void populateStateFile(const std::string& path, const std::string& table, int apps);

// A plain program running the state store's statements the same way: one connection, the texts
// built once, each statement prepared, bound, stepped and finalized per call.
class PlainStateDb {
  public:
    PlainStateDb(const std::string& path, const std::string& table);
    ~PlainStateDb();
    PlainStateDb(const PlainStateDb&) = delete;
    PlainStateDb& operator=(const PlainStateDb&) = delete;

    // The count, then (when there is a row) the read. Returns the state (0 without a row) and
    // sets `rowId` when there is a row.
    int32_t read(const std::string& app, int64_t* rowId = nullptr);
    // Reads the row, then stores `state` in it in one transaction.
    void write(const std::string& app, int32_t state);

  private:
    sqlite3* mDb = nullptr;
    std::string mCountSql;
    std::string mSelectSql;
    std::string mInsertSql;
    std::string mUpdateSql;
};

// What this machine can do at best for a state read and a state write: a table of `apps` with an
// index on appName, every statement prepared once and kept; a write is one UPDATE by row id in a
// transaction, committed to the write-ahead log with synchronous=FULL (the library's default, as
// the store uses it), so each commit waits for the disk.
class KeptStateDb {
  public:
    KeptStateDb(const std::string& path, const std::string& table, int apps);
    ~KeptStateDb();
    KeptStateDb(const KeptStateDb&) = delete;
    KeptStateDb& operator=(const KeptStateDb&) = delete;

    // One SELECT of the application's state and row id; 0 without a row.
    int32_t read(const std::string& app, int64_t* rowId = nullptr);
    // BEGIN, one UPDATE of the row `rowId`, COMMIT.
    void write(int64_t rowId, int32_t state);

  private:
    sqlite3* mDb = nullptr;
    sqlite3_stmt* mSelect = nullptr;
    sqlite3_stmt* mUpdate = nullptr;
    sqlite3_stmt* mBegin = nullptr;
    sqlite3_stmt* mCommit = nullptr;
};

}  // namespace lm::bench
