// Internal to the SDK, not part of the plug-in interface: installed only because the templates of
// LMDatabase.h use it. Plug-ins must not include it or name what it declares.
//
// The SQL texts of LMDatabase, one named constant per statement part, and the small helpers its
// operations share: quoting the table name, binding a key, releasing a list of rows.
#pragma once

#include <lm/LMDBDataRow.h>
#include <lm/LMDBDataRowKey.h>
#include <lm/internal/LMDBStatement.h>

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <string>

namespace lm {

// The values of lmdbError (LMDatabase.h).
inline constexpr int32_t kLmdbOk = 0;
inline constexpr int32_t kLmdbFailed = -1;

// How long a statement waits for a lock held by another connection to the same file before it
// fails with SQLITE_BUSY (then a write pass returns -1 as for any failed write). SQLite's busy
// handler sleeps between tries, so a writer that keeps losing the lock to a busy peer needs some
// seconds of slack; Android's own database connections wait as long.
inline constexpr int kBusyTimeoutMs = 2500;

// The most rows one readAllocateDR call returns.
inline constexpr unsigned long kMaxRowsPerRead = 10000;

inline constexpr char kSqlMemoryPath[] = ":memory:";
inline constexpr char kSqlWalPragma[] = "PRAGMA journal_mode=WAL";
// Each statement text is the head, the quoted table name, then the tail.
inline constexpr char kSqlCreateHead[] = "CREATE TABLE IF NOT EXISTS ";
inline constexpr char kSqlCreateTail[] =
    "(intcol1 INTEGER, appName TEXT NOT null, rsvdName TEXT, blob BLOB)";
inline constexpr char kSqlCountHead[] = "SELECT COUNT(*) FROM ";
inline constexpr char kSqlSelectHead[] = "SELECT intcol1, appName, rsvdName, blob, rowid FROM ";
inline constexpr char kSqlOrderBy[] = " ORDER BY ";
inline constexpr char kSqlInsertHead[] = "INSERT INTO ";
inline constexpr char kSqlInsertTail[] = "(intcol1, appName, rsvdName, blob) VALUES (?,?,?,?)";
inline constexpr char kSqlUpdateHead[] = "UPDATE ";
inline constexpr char kSqlUpdateTail[] =
    " SET (intcol1, appName, rsvdName, blob) = (?,?,?,?) WHERE (rowid) = (?)";
inline constexpr char kSqlDeleteHead[] = "DELETE FROM ";
inline constexpr char kSqlDeleteTail[] = " WHERE (rowid) = (?)";

// Columns of the select statement, in its order.
enum SelectColumn : int { kColIntcol1, kColAppName, kColRsvdName, kColBlob, kColRowId };

// Indexed by lmdbOrderByCol and lmdbOrderByDir.
inline constexpr const char* kOrderColumnWords[] = {"", "appName", "rsvdName", "intcol1"};
inline constexpr const char* kOrderDirectionWords[] = {"", "ASC", "DESC"};

// `name` as an SQL identifier: in double quotes, each embedded double quote doubled.
inline std::string quoteIdentifier(const std::string& name) {
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted.push_back('"');
    for (char c : name) {
        if (c == '"') {
            quoted.push_back('"');
        }
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

// Binds the present fields of `key` from parameter 1 on, in the order of the key clause
// (LMDatabase::build_query_for_where_clause). Returns the first failing result code.
inline int bindKey(LMDBStatement& statement, const LMDBDataRowKey& key) {
    int index = 1;
    int rc = SQLITE_OK;
    if (!key.appName.empty()) {
        rc = statement.bindText(index++, key.appName);
    }
    if (rc == SQLITE_OK && !key.rsvdName.empty()) {
        rc = statement.bindText(index++, key.rsvdName);
    }
    if (rc == SQLITE_OK && key.intcol1 != kIntcol1NotSet) {
        rc = statement.bindInt(index++, key.intcol1);
    }
    return rc;
}

template <typename T>
void releaseRows(std::list<LMDBDataRow<T>*>& rows) {
    for (LMDBDataRow<T>* row : rows) {
        delete row;
    }
    rows.clear();
}

}  // namespace lm
