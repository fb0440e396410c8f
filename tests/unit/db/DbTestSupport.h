// Helpers of the state-store tests: a connection of the test's own to a database file, to set up
// and check what SQLite holds, a recorder of the statements a connection runs, and log checks by
// tag.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LmTestEnv.h"

namespace lm::test {

// One row of a state table as SQLite holds it; nullopt is NULL.
struct StoredRow {
    int64_t rowId = 0;
    std::optional<int64_t> intcol1;
    std::optional<std::string> appName;
    std::optional<std::string> rsvdName;
    std::optional<std::string> blob;  // the raw bytes
};

// The 4 bytes of a state as the store keeps it (native byte order).
std::string stateBlob(uint32_t state);

// The state a blob of 4 bytes holds; fails the test for another size.
uint32_t blobState(const std::optional<std::string>& blob);

// A connection to `path`, opened read-write and created when missing. Every failing call fails the
// test.
class SqlFile {
  public:
    explicit SqlFile(const std::string& path);
    ~SqlFile();
    SqlFile(const SqlFile&) = delete;
    SqlFile& operator=(const SqlFile&) = delete;

    void exec(const std::string& sql);
    // The first column of the first result row, as text ("" when there is none).
    std::string text(const std::string& sql);
    // Every row of `table` in row id order.
    std::vector<StoredRow> rows(const std::string& table);
    // Inserts `row` (its rowId is ignored); returns the new row id.
    int64_t insert(const std::string& table, const StoredRow& row);
    // Creates `table` with the state store's schema.
    void createStateTable(const std::string& table);

    sqlite3* handle() const { return mDb; }

  private:
    sqlite3* mDb = nullptr;
};

// A row of an application holding `state`, as FeatureState stores it.
StoredRow appRow(const std::string& appName, uint32_t state);

// Records the text of every statement run on `db` while it lives (from any thread).
class SqlTrace {
  public:
    explicit SqlTrace(sqlite3* db);
    ~SqlTrace();
    SqlTrace(const SqlTrace&) = delete;
    SqlTrace& operator=(const SqlTrace&) = delete;

    std::vector<std::string> statements() const;
    // Statements whose text begins with `head`.
    int countStarting(const std::string& head) const;

  private:
    static int onTrace(unsigned type, void* context, void* statement, void* text);

    sqlite3* mDb;
    mutable std::mutex mMutex;
    std::vector<std::string> mStatements;
};

// Replaces `log` by an empty capture (the old one goes first: it removes the sink as it goes).
void restartLog(std::unique_ptr<LogCapture>& log);

// As LogCapture::count, for the messages logged with `tag`.
int countTagged(const LogCapture& log, const std::string& tag, const std::string& component,
                const std::string& function, const std::string& message);

}  // namespace lm::test
