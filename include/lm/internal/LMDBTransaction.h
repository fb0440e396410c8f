// Internal to the SDK, not part of the plug-in interface: installed only because the templates of
// LMDatabase.h use it. Plug-ins must not include it or name what it declares.
//
// One write transaction on a connection, for LMDatabase's write and delete passes.
//
// The owner calls begin() and commit() (and rollback() after either fails) and logs their failures
// under its own name; the calls return SQLite's result code. The guard's own work is the unwinding
// path: a transaction that is still open when the guard is destroyed (the pass left through an
// exception) is rolled back.
#pragma once

#include <sqlite3.h>

namespace lm {

inline constexpr char kSqlBegin[] = "BEGIN IMMEDIATE TRANSACTION;";
inline constexpr char kSqlCommit[] = "COMMIT TRANSACTION;";
inline constexpr char kSqlRollback[] = "ROLLBACK TRANSACTION;";

class LMDBTransaction {
  public:
    explicit LMDBTransaction(sqlite3* db) : mDb(db) {}
    ~LMDBTransaction() {
        if (mOpen) {
            sqlite3_exec(mDb, kSqlRollback, nullptr, nullptr, nullptr);
        }
    }
    LMDBTransaction(const LMDBTransaction&) = delete;
    LMDBTransaction& operator=(const LMDBTransaction&) = delete;

    int begin() {
        int rc = sqlite3_exec(mDb, kSqlBegin, nullptr, nullptr, nullptr);
        mOpen = mBegan = rc == SQLITE_OK;
        return rc;
    }
    // A failed commit is followed by the owner's rollback(), so either way the guard is done.
    int commit() {
        mOpen = false;
        return sqlite3_exec(mDb, kSqlCommit, nullptr, nullptr, nullptr);
    }
    int rollback() {
        mOpen = false;
        return sqlite3_exec(mDb, kSqlRollback, nullptr, nullptr, nullptr);
    }

    // True when begin() succeeded: the rows of the pass share one transaction.
    bool began() const { return mBegan; }

  private:
    sqlite3* mDb;
    bool mOpen = false;
    bool mBegan = false;
};

}  // namespace lm
