/*
 * Sets up and inspects SQLite files through a connection of its own, so that a check sees what the
 * store under test has really committed. A SqlFile prepares, runs and finalizes its statements
 * within one call, and reports a failed open, prepare or step with ADD_FAILURE, so the test goes
 * on with a neutral result. StoredRow values travel both ways: rows() fills them and insert()
 * binds them. SqlTrace hooks into a connection it does not own and collects statement texts under
 * a mutex.
 */
#include "DbTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lm::test {

std::string stateBlob(uint32_t state) {
    std::string bytes(sizeof(state), '\0');
    std::memcpy(bytes.data(), &state, sizeof(state));
    return bytes;
}

uint32_t blobState(const std::optional<std::string>& blob) {
    uint32_t state = 0;
    // The size is checked before the copy, so a short blob is not read past its end. The 0
    // returned on failure is also a valid state; only the recorded failure tells the two apart.
    if (!blob.has_value() || blob->size() != sizeof(state)) {
        ADD_FAILURE() << "a state blob holds 4 bytes";
        return 0;
    }
    std::memcpy(&state, blob->data(), sizeof(state));
    return state;
}

StoredRow appRow(const std::string& appName, uint32_t state) {
    StoredRow row;
    row.appName = appName;
    row.blob = stateBlob(state);
    return row;
}

SqlFile::SqlFile(const std::string& path) {
    int rc =
        sqlite3_open_v2(path.c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errstr(rc);
    }
    // The store has its own connection to the same file, so a lock met here is waited for, up to
    // 5000 ms, instead of failing at once.
    sqlite3_busy_timeout(mDb, 5000);
}

SqlFile::~SqlFile() {
    // sqlite3_close refuses while a prepared statement is left, which is why text(), rows() and
    // insert() finalize theirs before they return.
    sqlite3_close(mDb);
}

void SqlFile::exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "?");
    }
    sqlite3_free(error);
}

std::string SqlFile::text(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(mDb);
        return "";
    }
    std::string result;
    int rc = sqlite3_step(statement);
    // A NULL value fails this test but is no error, so it gives "" just as an empty result does.
    if (rc == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
        result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(mDb);
    }
    sqlite3_finalize(statement);
    return result;
}

namespace {

std::optional<std::string> columnBytes(sqlite3_stmt* statement, int column, bool blob) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    const void* data =
        blob ? sqlite3_column_blob(statement, column) : sqlite3_column_text(statement, column);
    // The size is asked for after the value, because fetching text can convert the column and
    // change its byte count.
    int size = sqlite3_column_bytes(statement, column);
    return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

int bindOptional(sqlite3_stmt* statement, int index, const std::optional<std::string>& value,
                 bool blob) {
    if (!value.has_value()) {
        return sqlite3_bind_null(statement, index);
    }
    int size = static_cast<int>(value->size());
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the value need not outlive the call. The
    // explicit size keeps zero bytes, which a state blob contains.
    return blob ? sqlite3_bind_blob(statement, index, value->data(), size, SQLITE_TRANSIENT)
                : sqlite3_bind_text(statement, index, value->data(), size, SQLITE_TRANSIENT);
}

// Table names cannot be bound as parameters, so they are written as quoted identifiers with inner
// quotes doubled: a"b becomes "a""b".
std::string quoted(const std::string& name) {
    std::string result = "\"";
    for (char c : name) {
        result += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return result + "\"";
}

}  // namespace

std::vector<StoredRow> SqlFile::rows(const std::string& table) {
    std::vector<StoredRow> result;
    std::string sql =
        "SELECT rowid, intcol1, appName, rsvdName, blob FROM " + quoted(table) + " ORDER BY rowid";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(mDb);
        return result;
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        StoredRow row;
        row.rowId = sqlite3_column_int64(statement, 0);
        if (sqlite3_column_type(statement, 1) != SQLITE_NULL) {
            row.intcol1 = sqlite3_column_int64(statement, 1);
        }
        row.appName = columnBytes(statement, 2, false);
        row.rsvdName = columnBytes(statement, 3, false);
        row.blob = columnBytes(statement, 4, true);
        result.push_back(row);
    }
    if (rc != SQLITE_DONE) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(mDb);
    }
    sqlite3_finalize(statement);
    return result;
}

int64_t SqlFile::insert(const std::string& table, const StoredRow& row) {
    std::string sql =
        "INSERT INTO " + quoted(table) + " (intcol1, appName, rsvdName, blob) VALUES (?, ?, ?, ?)";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(mDb);
        return 0;
    }
    if (row.intcol1.has_value()) {
        sqlite3_bind_int64(statement, 1, *row.intcol1);
    }
    bindOptional(statement, 2, row.appName, false);
    bindOptional(statement, 3, row.rsvdName, false);
    bindOptional(statement, 4, row.blob, true);
    if (sqlite3_step(statement) != SQLITE_DONE) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(mDb);
    }
    sqlite3_finalize(statement);
    // SQLite keeps this id per connection, so inserts made meanwhile by the store do not change
    // it.
    return sqlite3_last_insert_rowid(mDb);
}

void SqlFile::createStateTable(const std::string& table) {
    exec("CREATE TABLE " + quoted(table) +
         "(intcol1 INTEGER, appName TEXT NOT null, rsvdName TEXT, blob BLOB)");
}

SqlTrace::SqlTrace(sqlite3* db) : mDb(db) {
    // SQLite keeps `this` as a raw pointer until the destructor clears the hook, so the trace must
    // be destroyed before the connection is closed.
    sqlite3_trace_v2(mDb, SQLITE_TRACE_STMT, &SqlTrace::onTrace, this);
}

SqlTrace::~SqlTrace() {
    sqlite3_trace_v2(mDb, 0, nullptr, nullptr);
}

// Runs on the thread that executes the statement, hence the lock. The text is the SQL before
// parameters are filled in, so bound values do not appear.
int SqlTrace::onTrace(unsigned, void* context, void*, void* text) {
    auto* self = static_cast<SqlTrace*>(context);
    std::lock_guard<std::mutex> lock(self->mMutex);
    self->mStatements.emplace_back(static_cast<const char*>(text));
    return 0;
}

std::vector<std::string> SqlTrace::statements() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStatements;
}

// Counts in the copy that statements() returns; holding mMutex here as well would lock it twice in
// one thread.
int SqlTrace::countStarting(const std::string& head) const {
    int n = 0;
    for (const std::string& statement : statements()) {
        n += statement.compare(0, head.size(), head) == 0 ? 1 : 0;
    }
    return n;
}

void restartLog(std::unique_ptr<LogCapture>& log) {
    log.reset();
    log = std::make_unique<LogCapture>();
}

int countTagged(const LogCapture& log, const std::string& tag, const std::string& component,
                const std::string& function, const std::string& message) {
    int n = 0;
    for (const auto& record : log.records()) {
        n += record.tag == tag && matchesLogLine(record.text, component, function, message) ? 1 : 0;
    }
    return n;
}

}  // namespace lm::test
