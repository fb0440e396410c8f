/*
 * Turns per-feature SQLite files into either printable lines or a single state number. One path
 * scans a directory, sorts the matching files and prints each row; the other looks up one
 * application and sorts the result into a Lookup value, which ScriptRunner polls while it waits
 * for a state. Both derive the table name from the file naming rule, open the database read-only
 * and accept a state only if it is exactly 4 bytes wide. No handle is kept between calls, so each
 * call reads the file afresh.
 */
#include "StateTables.h"

#include <lm/LMDatabase.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace lm::host {
namespace {

constexpr char kFileSuffix[] = "State.db";
// sizeof counts the terminating NUL, hence the minus one: 8 characters.
constexpr size_t kSuffixLength = sizeof(kFileSuffix) - 1;
constexpr int kLastStage = 5;
constexpr int kResetPending = 98;
constexpr int kBlocked = 99;

// The table name is quoted as an identifier: feature names are free text.
constexpr char kSqlSelectHead[] = "SELECT appName, blob FROM ";
// Rows of one application come out in rowid order, so the first line printed for it is the row
// that readState picks with its LIMIT 1.
constexpr char kSqlSelectTail[] = " ORDER BY appName, rowid";
constexpr char kSqlHasTable[] = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1";
constexpr char kSqlStateHead[] = "SELECT blob FROM ";
constexpr char kSqlStateTail[] = " WHERE appName = ?1 ORDER BY rowid LIMIT 1";

// sqlite3_close refuses to close a connection that still has unfinalized statements. The functions
// below therefore declare the database pointer before any statement pointer, so that destruction
// runs in the right order.
struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

std::string stateOf(sqlite3_stmt* statement) {
    // The width is checked before the copy: a shorter blob would be read past its end, and an
    // empty one has a null pointer.
    if (sqlite3_column_bytes(statement, 1) != static_cast<int>(sizeof(int32_t))) {
        return "blob of " + std::to_string(sqlite3_column_bytes(statement, 1)) + " bytes";
    }
    int32_t state = 0;
    std::memcpy(&state, sqlite3_column_blob(statement, 1), sizeof(state));
    return std::to_string(state) + " (" + StateTables::stateName(state) + ")";
}

void describeFile(const fs::path& file, const std::string& feature,
                  std::vector<std::string>& lines) {
    const std::string prefix = "state " + feature + ": ";
    sqlite3* raw = nullptr;
    int result = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // SQLite usually returns a handle even when opening fails, and it must still be closed, so it
    // is owned before the result is looked at.
    std::unique_ptr<sqlite3, CloseDatabase> db(raw);
    sqlite3_stmt* rawStatement = nullptr;
    if (result == SQLITE_OK) {
        std::string sql = kSqlSelectHead + lm::quoteIdentifier(feature) + kSqlSelectTail;
        result = sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &rawStatement, nullptr);
    }
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(rawStatement);
    size_t rows = 0;
    // Entered with SQLITE_OK only if both open and prepare succeeded. Rows read before a failing
    // step stay in the output, followed by the error line.
    while (result == SQLITE_OK || result == SQLITE_ROW) {
        result = sqlite3_step(statement.get());
        if (result == SQLITE_ROW) {
            const unsigned char* app = sqlite3_column_text(statement.get(), 0);
            lines.push_back(prefix + (app ? reinterpret_cast<const char*>(app) : "") + " " +
                            stateOf(statement.get()));
            ++rows;
        }
    }
    if (result != SQLITE_DONE) {
        lines.push_back(prefix + "cannot read " + file.string() + ": " +
                        (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(result)));
    } else if (rows == 0) {
        lines.push_back(prefix + "no rows");
    }
}

}  // namespace

std::vector<std::string> StateTables::describe(const std::string& dir) {
    std::vector<fs::path> files;
    std::error_code code;
    for (fs::directory_iterator it(dir, code), end; !code && it != end; it.increment(code)) {
        std::string name = it->path().filename().string();
        // The strict comparison skips a file named just like the suffix, which would leave an
        // empty feature name. "abcState.db" has 11 characters and gives "abc".
        if (name.size() > kSuffixLength &&
            name.compare(name.size() - kSuffixLength, kSuffixLength, kFileSuffix) == 0 &&
            it->is_regular_file(code)) {
            files.push_back(it->path());
        }
    }
    // Directory iteration has no defined order.
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const fs::path& file : files) {
        std::string name = file.filename().string();
        describeFile(file, name.substr(0, name.size() - kSuffixLength), lines);
    }
    return lines;
}

std::string StateTables::databasePath(const std::string& dir, const std::string& feature) {
    return (fs::path(dir) / (feature + kFileSuffix)).string();
}

StateTables::Lookup StateTables::readState(const std::string& dir, const std::string& feature,
                                           const std::string& app, int& state,
                                           std::string& detail) {
    const std::string file = databasePath(dir, feature);
    std::error_code code;
    // Tested before opening, so that a missing file is reported as kNoDatabase and not as an open
    // error.
    if (!fs::is_regular_file(file, code)) {
        return Lookup::kNoDatabase;
    }
    sqlite3* raw = nullptr;
    int result = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, CloseDatabase> db(raw);
    // Captures by reference, so it reports the latest error on the connection. The result code is
    // used only when open produced no handle.
    auto unreadable = [&db, &detail, &result] {
        detail = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(result);
        return Lookup::kUnreadable;
    };
    if (result != SQLITE_OK) {
        return unreadable();
    }
    sqlite3_stmt* rawStatement = nullptr;
    // SQLite reads the file lazily: one that is not a database can pass the open and fail only
    // here.
    result = sqlite3_prepare_v2(db.get(), kSqlHasTable, -1, &rawStatement, nullptr);
    if (result != SQLITE_OK) {
        return unreadable();
    }
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> hasTable(rawStatement);
    sqlite3_bind_text(hasTable.get(), 1, feature.c_str(), -1, SQLITE_TRANSIENT);
    result = sqlite3_step(hasTable.get());
    // Asking the schema first separates a missing table from other failures; the SELECT below
    // would fail to prepare in both cases.
    if (result == SQLITE_DONE) {
        return Lookup::kNoTable;
    }
    if (result != SQLITE_ROW) {
        return unreadable();
    }
    std::string sql = kSqlStateHead + lm::quoteIdentifier(feature) + kSqlStateTail;
    rawStatement = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &rawStatement, nullptr) != SQLITE_OK) {
        return unreadable();
    }
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(rawStatement);
    if (sqlite3_bind_text(statement.get(), 1, app.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK) {
        return unreadable();
    }
    result = sqlite3_step(statement.get());
    if (result == SQLITE_DONE) {
        return Lookup::kNoRow;
    }
    // No busy timeout is set, so a lock held by a writer also ends up as kUnreadable; expectState
    // simply tries again until its deadline.
    if (result != SQLITE_ROW) {
        return unreadable();
    }
    const int bytes = sqlite3_column_bytes(statement.get(), 0);
    if (bytes != static_cast<int>(sizeof(int32_t))) {
        detail = "a state of " + std::to_string(bytes) + " bytes";
        return Lookup::kUnreadable;
    }
    int32_t value = 0;
    // Copied because the blob pointer need not be aligned for an int32_t.
    std::memcpy(&value, sqlite3_column_blob(statement.get(), 0), sizeof(value));
    state = value;
    return Lookup::kFound;
}

std::string StateTables::stateName(int state) {
    if (state == 0) {
        return "new";
    }
    // 5 gives "stage 5", while 6 falls through to "unknown".
    if (state >= 1 && state <= kLastStage) {
        return "stage " + std::to_string(state);
    }
    if (state == kResetPending) {
        return "reset pending";
    }
    return state == kBlocked ? "blocked" : "unknown";
}

}  // namespace lm::host
