/*
 * Fills SQLite state tables and reads and writes single states in two ways: PlainStateDb prepares
 * and finalizes its statements inside each call, while KeptStateDb prepares them once and resets
 * them after each use. Both open their connection through the same helper; table names are quoted
 * into the SQL text, and application names, states and row ids are bound. A state travels as a
 * four-byte blob, and a blob of another size is ignored on reading. PlainStateDb needs a table
 * that already exists, whereas KeptStateDb populates its own first.
 */
#include "StateFiles.h"

#include <lm/LMDatabase.h>
#include <lm/internal/LMDBSql.h>
#include <lm/internal/LMDBTransaction.h>

#include <cstring>
#include <stdexcept>

namespace lm::bench {
namespace {

// Accepts three codes so that one helper serves sqlite3_exec and sqlite3_prepare_v2, which succeed
// with SQLITE_OK, and sqlite3_step, which succeeds with SQLITE_ROW or SQLITE_DONE. Without a
// connection the text comes from the code alone.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(std::string(what) + ": " +
                                 (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    }
}

sqlite3* openFile(const std::string& path) {
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, so it has to be closed here.
        // The check then gets a null connection, because the handle is gone.
        sqlite3_close(db);
        check(rc, nullptr, "open");
    }
    check(sqlite3_exec(db, lm::kSqlWalPragma, nullptr, nullptr, nullptr), db, "wal");
    return db;
}

// The caller owns the statement and must finalize it before closing `db`: sqlite3_close refuses a
// connection with live statements.
sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), db, "prepare");
    return statement;
}

}  // namespace

void populateStateFile(const std::string& path, const std::string& table, int apps) {
    sqlite3* db = openFile(path);
    try {
        const std::string quoted = lm::quoteIdentifier(table);
        check(sqlite3_exec(db, (lm::kSqlCreateHead + quoted + lm::kSqlCreateTail).c_str(), nullptr,
                           nullptr, nullptr),
              db, "create");
        // One transaction spans all the inserts, so the file is committed once rather than once
        // per application. If an insert throws, closing the connection rolls the rows back.
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
        sqlite3_stmt* insert = prepare(db, lm::kSqlInsertHead + quoted + lm::kSqlInsertTail);
        const int32_t state = 0;
        for (int i = 0; i < apps; ++i) {
            const std::string name = appName(i);
            sqlite3_bind_null(insert, 1);
            // A reset keeps the bindings, and `name` dies at the end of each pass, so SQLite takes
            // its own copy.
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_null(insert, 3);
            sqlite3_bind_blob(insert, 4, &state, sizeof state, SQLITE_TRANSIENT);
            const int rc = sqlite3_step(insert);
            // The statement must be reset before the next pass can bind to it again; the step's
            // result is saved first for the test below.
            sqlite3_reset(insert);
            if (rc != SQLITE_DONE) {
                // Finalized before the check throws, so that the handler's sqlite3_close can
                // succeed.
                sqlite3_finalize(insert);
                check(rc, db, "insert");
            }
        }
        sqlite3_finalize(insert);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

PlainStateDb::PlainStateDb(const std::string& path, const std::string& table)
    : mDb(openFile(path)) {
    const std::string quoted = lm::quoteIdentifier(table);
    const std::string where = " WHERE (appName) = (?) ";
    mCountSql = lm::kSqlCountHead + quoted + where;
    mSelectSql = lm::kSqlSelectHead + quoted + where;
    mInsertSql = lm::kSqlInsertHead + quoted + lm::kSqlInsertTail;
    mUpdateSql = lm::kSqlUpdateHead + quoted + lm::kSqlUpdateTail;
}

PlainStateDb::~PlainStateDb() {
    sqlite3_close(mDb);
}

// Without a row `*rowId` is left untouched, so a caller must preset it. SQLITE_STATIC is enough
// for the name because both statements are finalized before `app` can go away.
int32_t PlainStateDb::read(const std::string& app, int64_t* rowId) {
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(mDb, mCountSql.data(), static_cast<int>(mCountSql.size()), &count, nullptr);
    sqlite3_bind_text(count, 1, app.data(), static_cast<int>(app.size()), SQLITE_STATIC);
    const int rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : 0;
    sqlite3_finalize(count);
    if (rows == 0) {
        return 0;
    }
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(mDb, mSelectSql.data(), static_cast<int>(mSelectSql.size()), &select,
                       nullptr);
    sqlite3_bind_text(select, 1, app.data(), static_cast<int>(app.size()), SQLITE_STATIC);
    int32_t state = 0;
    // Runs through every matching row: with duplicates, the last blob of the right size gives the
    // state and the last row gives the id.
    while (sqlite3_step(select) == SQLITE_ROW) {
        const void* blob = sqlite3_column_blob(select, lm::kColBlob);
        if (blob != nullptr && sqlite3_column_bytes(select, lm::kColBlob) == sizeof state) {
            std::memcpy(&state, blob, sizeof state);
        }
        if (rowId != nullptr) {
            *rowId = sqlite3_column_int64(select, lm::kColRowId);
        }
    }
    sqlite3_reset(select);
    sqlite3_finalize(select);
    return state;
}

void PlainStateDb::write(const std::string& app, int32_t state) {
    int64_t rowId = 0;
    // This lookup runs before the transaction begins and supplies the row id bound as parameter 5
    // below.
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
    const int rc = sqlite3_step(update);
    sqlite3_reset(update);
    // The commit is attempted and the statements are finalized before either result is checked, so
    // a failed update throws without leaving a statement that would block closing.
    const int committed = sqlite3_exec(mDb, lm::kSqlCommit, nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_finalize(update);
    check(rc, mDb, "update");
    check(committed, mDb, "commit");
}

KeptStateDb::KeptStateDb(const std::string& path, const std::string& table, int apps) {
    populateStateFile(path, table, apps);
    mDb = openFile(path);
    const std::string quoted = lm::quoteIdentifier(table);
    // Lets the SELECT by appName search instead of scanning the whole table. The index is named
    // after the table: "Kept" gives "KeptByApp".
    check(sqlite3_exec(mDb,
                       ("CREATE INDEX IF NOT EXISTS " + lm::quoteIdentifier(table + "ByApp") +
                        " ON " + quoted + "(appName)")
                           .c_str(),
                       nullptr, nullptr, nullptr),
          mDb, "index");
    // The synchronous setting belongs to a connection, not to the file, so it is set on the one
    // that does the writes.
    check(sqlite3_exec(mDb, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), mDb,
          "synchronous");
    mSelect = prepare(mDb, "SELECT blob, rowid FROM " + quoted + " WHERE appName = ?");
    mUpdate = prepare(mDb, "UPDATE " + quoted + " SET blob = ? WHERE rowid = ?");
    // IMMEDIATE takes the write lock at the start, so a competing writer shows up as a failed
    // begin, not as a failed update.
    mBegin = prepare(mDb, "BEGIN IMMEDIATE");
    mCommit = prepare(mDb, "COMMIT");
}

KeptStateDb::~KeptStateDb() {
    for (sqlite3_stmt* statement : {mSelect, mUpdate, mBegin, mCommit}) {
        sqlite3_finalize(statement);
    }
    sqlite3_close(mDb);
}

int32_t KeptStateDb::read(const std::string& app, int64_t* rowId) {
    sqlite3_bind_text(mSelect, 1, app.data(), static_cast<int>(app.size()), SQLITE_STATIC);
    int32_t state = 0;
    // Steps once, so with duplicate names only the first row returned counts.
    if (sqlite3_step(mSelect) == SQLITE_ROW) {
        const void* blob = sqlite3_column_blob(mSelect, 0);
        if (blob != nullptr && sqlite3_column_bytes(mSelect, 0) == sizeof state) {
            std::memcpy(&state, blob, sizeof state);
        }
        if (rowId != nullptr) {
            *rowId = sqlite3_column_int64(mSelect, 1);
        }
    }
    // Ends the read and makes the statement bindable again. The binding still points at `app`
    // afterwards, which is harmless as the next call rebinds before stepping.
    sqlite3_reset(mSelect);
    return state;
}

void KeptStateDb::write(int64_t rowId, int32_t state) {
    const int begun = sqlite3_step(mBegin);
    sqlite3_reset(mBegin);
    // Checked at once, since without a transaction the update must not run. The two later results
    // wait until both statements are reset and the commit has been tried.
    check(begun, mDb, "begin");
    sqlite3_bind_blob(mUpdate, 1, &state, sizeof state, SQLITE_STATIC);
    // An id that matches no row changes nothing and raises no error: the step still ends in
    // SQLITE_DONE.
    sqlite3_bind_int64(mUpdate, 2, rowId);
    const int updated = sqlite3_step(mUpdate);
    sqlite3_reset(mUpdate);
    const int committed = sqlite3_step(mCommit);
    sqlite3_reset(mCommit);
    check(updated, mDb, "update");
    check(committed, mDb, "commit");
}

}  // namespace lm::bench
