// One SQLite connection to one database file and the one state table in it: opening and closing,
// creating the table, counting and reading the rows that match a key, and writing and deleting
// rows, one transaction per pass.
//
// Calling order: construct (opens nothing), openLMdb, any number of data operations, destroy. While
// no connection is open every data operation runs no SQL and returns its neutral result. The
// destructor writes the rows still pending, then closes.
//
// Thread-safety: SQLite runs in serialized mode (LMDBGlobal), so one connection may be used from
// several threads, and rows may be handed over (cacheRow) while a pass runs. Whole operations are
// not serialized here: two write or delete passes on one connection at the same moment collide on
// the transaction, and callers with read-modify-write sequences (FeatureState) hold a lock of their
// own around them.
//
// The table name is spliced into statements as a quoted SQL identifier; every value is bound as a
// parameter. Rows move between owners as LMDBDataTable describes.
//
// Files: a file database and its side files are owner-only (0600) and are never opened through a
// symbolic link (LMDBFile.h); a link in place of the file is logged and leaves no connection. Each
// connection waits up to kBusyTimeoutMs for a lock that another connection holds (two stores of
// one name share a file) before a statement fails as busy.
#pragma once

#include <lm/ForcedUnwind.h>
#include <lm/LMDBDataRow.h>
#include <lm/LMDBDataRowKey.h>
#include <lm/LMDBDataTable.h>
#include <lm/Log.h>
#include <lm/internal/LMDBFile.h>
#include <lm/internal/LMDBSql.h>
#include <lm/internal/LMDBStatement.h>
#include <lm/internal/LMDBTransaction.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

static_assert(SQLITE_VERSION_NUMBER >= 3031000, "SQLITE_OPEN_NOFOLLOW needs SQLite 3.31 or later");

// Status of the LMDatabase operations: 0 success, -1 failure.
using lmdbError = int32_t;

// The ordering column of readAllocateDR.
enum lmdbOrderByCol : int32_t {
    kLmdbOrderByNone = 0,  // no ordering clause
    kLmdbOrderByAppName = 1,
    kLmdbOrderByRsvdName = 2,
    kLmdbOrderByIntcol1 = 3,
};

// The ordering direction of readAllocateDR.
enum lmdbOrderByDir : int32_t {
    kLmdbOrderDirNone = 0,  // no direction word (SQLite's default, ascending)
    kLmdbOrderDirAsc = 1,
    kLmdbOrderDirDesc = 2,
};

// Instantiated with the single payload type AppState: LMDatabase<AppState>. The payload is stored
// as its bytes, so it must be trivially copyable.
template <typename... Ts>
class LMDatabase : public LMDBDataTable<Ts>... {
    static_assert(sizeof...(Ts) == 1, "LMDatabase keeps one table of one payload type");
    static_assert((std::is_trivially_copyable_v<Ts> && ...), "payloads are stored as bytes");

  public:
    // `directory` ends in a slash; an empty `fileName` means the in-memory database ":memory:".
    LMDatabase(const std::string& tableName, const std::string& directory,
               const std::string& fileName)
        : LMDBDataTable<Ts>(tableName)..., mDbDir(directory), mDbFile(fileName) {}

    ~LMDatabase() {
        (writeCachedDRToDisk<Ts>(), ...);
        closeLMdb();
    }

    LMDatabase(const LMDatabase&) = delete;
    LMDatabase& operator=(const LMDatabase&) = delete;

    // Opens the connection (read-write, created owner-only when missing, never through a link),
    // sets the busy timeout, puts a file database into write-ahead-log mode and creates the table.
    // 0 on success; -1 when the file is a link or the open or the table creation failed, and then
    // no connection stays open. On an open database it does nothing. Throws std::bad_alloc only
    // when the path cannot be built.
    int openLMdb() {
        if (mDbHandle != nullptr) {
            return 0;
        }
        const std::string path = dbPath();
        std::string openPath = path;
        bool link = !mDbFile.empty() &&
                    lm::prepareDbFile(mDbDir, mDbFile, openPath) == lm::DbFileCheck::kLink;
        int rc = SQLITE_CANTOPEN;
        if (!link) {
            rc = sqlite3_open_v2(openPath.c_str(), &mDbHandle,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                                 nullptr);
            // A link planted after the file was prepared.
            link = rc != SQLITE_OK && !mDbFile.empty() && lm::isLink(openPath);
        }
        if (rc != SQLITE_OK) {
            if (link) {
                LM_LOGE("LMDB", "ERROR:Db=%s is a symbolic link, not opened\n", path.c_str());
            } else {
                LM_LOGE("LMDB", "ERROR:Db=%s sql open failed, err=%d\n", path.c_str(), rc);
            }
            closeLMdb();  // SQLite hands out a handle also when the open fails
            return -1;
        }
        sqlite3_busy_timeout(mDbHandle, lm::kBusyTimeoutMs);
        if (!mDbFile.empty() &&
            sqlite3_exec(mDbHandle, lm::kSqlWalPragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
            LM_LOGE_BARE(LM_LOG_TAG, "sql:ERROR:Dbt=%s info=%s\n", path.c_str(),
                         sqlite3_errmsg(mDbHandle));
        }
        if (((createLMdbTables<Ts>() != lm::kLmdbOk) || ...)) {
            closeLMdb();
            return -1;
        }
        return 0;
    }

    int LMDatabaseInit() { return openLMdb(); }

    // 0 when no connection is open or it closed; -1 (keeping the handle) when SQLite refused.
    int closeLMdb() {
        if (mDbHandle == nullptr) {
            return 0;
        }
        int rc = sqlite3_close(mDbHandle);
        if (rc != SQLITE_OK) {
            // The path in two parts: this also runs from the destructor, where nothing may throw.
            LM_LOGE("LMDB", "ERROR:Db=%s%s sql close failed, err=%d\n",
                    mDbFile.empty() ? "" : mDbDir.c_str(),
                    mDbFile.empty() ? lm::kSqlMemoryPath : mDbFile.c_str(), rc);
            return -1;
        }
        mDbHandle = nullptr;
        return 0;
    }

    template <typename T>
    lmdbError createLMdbTables() {
        if (mDbHandle == nullptr) {
            return lm::kLmdbOk;
        }
        LMDBDataTable<T>& table = *this;
        try {
            const std::string sql =
                lm::kSqlCreateHead + lm::quoteIdentifier(table.mTableName) + lm::kSqlCreateTail;
            if (sqlite3_exec(mDbHandle, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                LM_LOGE_BARE(LM_LOG_TAG, "ERROR:Dbt=%s info=%s\n", table.mTableName.c_str(),
                             sqlite3_errmsg(mDbHandle));
                return lm::kLmdbFailed;
            }
        } catch (const std::exception& e) {
            LM_LOGE_CAUGHT("LMDB", lm::kCaughtException, e.what(), __func__);
        } catch (...) {
            LM_RETHROW_FORCED_UNWIND();
            LM_LOGE_CAUGHT("LMDB", lm::kCaughtException, nullptr, __func__);
        }
        return lm::kLmdbOk;
    }

    // Appends to `text` the condition that selects the rows matching `key`:
    // "WHERE (<present columns>) = (<one ? each>) ", or nothing when no field is present.
    void build_query_for_where_clause(LMDBDataRowKey& key, std::string& text) {
        try {
            const char* columns[3];
            int present = 0;
            if (!key.appName.empty()) {
                columns[present++] = "appName";
            }
            if (!key.rsvdName.empty()) {
                columns[present++] = "rsvdName";
            }
            if (key.intcol1 != lm::kIntcol1NotSet) {
                columns[present++] = "intcol1";
            }
            if (present == 0) {
                return;
            }
            text += "WHERE (";
            for (int i = 0; i < present; ++i) {
                text += i == 0 ? "" : ",";
                text += columns[i];
            }
            text += ") = (";
            for (int i = 0; i < present; ++i) {
                text += i == 0 ? "?" : ",?";
            }
            text += ") ";
        } catch (const std::exception& e) {
            LM_LOGE_CAUGHT("LMDB", lm::kCaughtException, e.what(), nullptr);
        } catch (...) {
            LM_RETHROW_FORCED_UNWIND();
            LM_LOGE("LMDB", "Error in std::string operations");
        }
    }

    // The number of rows matching `key`; -1 when the count failed; 0 without a connection.
    template <typename T>
    int getCountDR(LMDBDataRowKey& key) {
        if (mDbHandle == nullptr) {
            return 0;
        }
        LMDBDataTable<T>& table = *this;
        const char* name = table.mTableName.c_str();
        try {
            std::string sql = lm::kSqlCountHead + lm::quoteIdentifier(table.mTableName) + " ";
            build_query_for_where_clause(key, sql);
            lm::LMDBStatement statement;
            if (statement.prepare(mDbHandle, sql) != SQLITE_OK) {
                LM_LOGE_BARE("ANDR-PERF", "sql:ERROR:Dbt=%s info=%s\n", name,
                             sqlite3_errmsg(mDbHandle));
                return -1;
            }
            int count = -1;
            int rc = lm::bindKey(statement, key);
            if (rc == SQLITE_OK) {
                if (statement.step() == SQLITE_ROW) {
                    count = sqlite3_column_int(statement.get(), 0);
                }
                rc = statement.finalize();  // after a failed step: that step's error
            }
            if (rc != SQLITE_OK) {
                LM_LOGE_BARE("ANDR-PERF", "sql:ERROR:Dbt=%s info=%d\n", name, rc);
            }
            return count;
        } catch (const std::exception& e) {
            LM_LOGE_CAUGHT_AS("ANDR-PERF", __func__, "LMDB", lm::kCaughtException, e.what(),
                              __func__, "");
        } catch (...) {
            LM_RETHROW_FORCED_UNWIND();
            LM_LOGE_CAUGHT_AS("ANDR-PERF", __func__, "LMDB", lm::kCaughtException, nullptr,
                              __func__, "");
        }
        return -1;
    }

    // Newly allocated copies of the rows matching `key`, owned by the caller: at most `limit`
    // rows, and at most kMaxRowsPerRead (also when `limit` is 0), ordered by `column` and
    // `direction` (kLmdbOrderByNone: in SQLite's order). A failure ends the read early: the rows
    // read so far are returned. Values outside the enumerations give no ordering or direction.
    template <typename T>
    typename LMDBDataTable<T>::vecT readAllocateDR(LMDBDataRowKey& key, unsigned long limit,
                                                   lmdbOrderByCol column,
                                                   lmdbOrderByDir direction) {
        typename LMDBDataTable<T>::vecT rows;
        if (mDbHandle == nullptr) {
            return rows;
        }
        LMDBDataTable<T>& table = *this;
        const char* name = table.mTableName.c_str();
        try {
            unsigned long budget =
                limit == 0 || limit > lm::kMaxRowsPerRead ? lm::kMaxRowsPerRead : limit;
            std::string sql = lm::kSqlSelectHead + lm::quoteIdentifier(table.mTableName) + " ";
            build_query_for_where_clause(key, sql);
            if (column > kLmdbOrderByNone && column <= kLmdbOrderByIntcol1) {
                sql += lm::kSqlOrderBy;
                sql += lm::kOrderColumnWords[column];
                sql += " ";
                if (direction > kLmdbOrderDirNone && direction <= kLmdbOrderDirDesc) {
                    sql += lm::kOrderDirectionWords[direction];
                }
            }
            lm::LMDBStatement statement;
            if (statement.prepare(mDbHandle, sql) != SQLITE_OK) {
                LM_LOGE_BARE("ANDR-PERF", "sql:ERROR:Dbt=%s info=%s\n", name,
                             sqlite3_errmsg(mDbHandle));
                return rows;
            }
            int rc = lm::bindKey(statement, key);
            while (rc == SQLITE_OK && budget > 0) {
                if (statement.step() != SQLITE_ROW) {
                    rc = statement.reset();  // after a failed step: that step's error
                    break;
                }
                rows.push_back(nullptr);  // room first: a row, once allocated, is always owned
                typename LMDBDataTable<T>::vecT fresh = table.getRow(1);
                if (fresh.empty()) {
                    rows.pop_back();
                    break;
                }
                LMDBDataRow<T>* row = rows.back() = fresh.front();
                fillRow(statement.get(), *row);
                --budget;
            }
            // The end of the read (failed bind or reset) and the finalize, each when it failed.
            const int results[] = {rc, statement.finalize()};
            for (int result : results) {
                if (result != SQLITE_OK) {
                    LM_LOGE_BARE("ANDR-PERF", "sql:ERROR:Dbt=%s info=%d\n", name, result);
                }
            }
        } catch (const std::exception& e) {
            LM_LOGE_CAUGHT_AS("ANDR-PERF", __func__, "LMDB", lm::kCaughtException, e.what(),
                              __func__, "");
        } catch (...) {
            LM_RETHROW_FORCED_UNWIND();
            LM_LOGE_TAG("ANDR-PERF", "LMDB", "Error in std::string operations in %s", __func__);
        }
        return rows;
    }

    // The write pass, the only operation that stores rows: takes the pending rows off the list
    // one by one (also rows appended while it runs), inserts those with row id 0 and updates the
    // others by row id, all in one transaction, and releases them. Returns -1 when the statements
    // did not prepare (the rows stay pending), when any row failed to bind or step (that change is
    // lost), or when the transaction failed to commit (all its changes are lost); else 0.
    template <typename T>
    lmdbError writeCachedDRToDisk() {
        if (mDbHandle == nullptr) {
            return lm::kLmdbOk;
        }
        LMDBDataTable<T>& table = *this;
        const char* name = table.mTableName.c_str();
        std::list<LMDBDataRow<T>*> taken;  // off the pending list, released when the pass ends
        lmdbError result = lm::kLmdbFailed;
        try {
            const std::string quoted = lm::quoteIdentifier(table.mTableName);
            lm::LMDBStatement insert;
            lm::LMDBStatement update;
            if (insert.prepare(mDbHandle, lm::kSqlInsertHead + quoted + lm::kSqlInsertTail) !=
                    SQLITE_OK ||
                update.prepare(mDbHandle, lm::kSqlUpdateHead + quoted + lm::kSqlUpdateTail) !=
                    SQLITE_OK) {
                LM_LOGE_BARE(LM_LOG_TAG, "ERROR:Dbt=%s info=%s\n", name, sqlite3_errmsg(mDbHandle));
                return lm::kLmdbFailed;
            }
            lm::LMDBTransaction transaction(mDbHandle);
            if (transaction.begin() != SQLITE_OK) {
                // The rows are then written one by one, each in a transaction of its own.
                LM_LOGE_BARE(LM_LOG_TAG, "sql:ERROR:Dbt=%s info=%s\n", name,
                             sqlite3_errmsg(mDbHandle));
                if (transaction.rollback() != SQLITE_OK) {
                    LM_LOGE_BARE(LM_LOG_TAG, "sql:ERROR:Dbt=%s info=%s\n", name,
                                 sqlite3_errmsg(mDbHandle));
                }
            }
            bool rowFailed = false;
            for (;;) {
                LMDBDataRow<T>* row = nullptr;
                {
                    lm::LockGuard lock(table.mListMutex);
                    if (table.mPendingRows.empty()) {
                        break;
                    }
                    taken.splice(taken.end(), table.mPendingRows, table.mPendingRows.begin());
                    row = taken.back();
                }
                // Bindings outlive a reset: a row whose bind failed is not stepped, so that it
                // cannot store the previous row's values.
                lm::LMDBStatement& statement = row->rowId == 0 ? insert : update;
                int results[7];
                results[0] = row->intcol1 == lm::kIntcol1NotSet
                                 ? statement.bindNull(1)
                                 : statement.bindInt(1, row->intcol1);
                results[1] = statement.bindTextOrNull(2, row->appName);
                results[2] = statement.bindTextOrNull(3, row->rsvdName);
                results[3] = statement.bindBlob(4, &row->payload, static_cast<int>(sizeof(T)));
                results[4] = row->rowId == 0 ? SQLITE_OK : statement.bindInt64(5, row->rowId);
                const bool bound =
                    std::all_of(results, results + 5, [](int rc) { return rc == SQLITE_OK; });
                const int stepped = bound ? statement.step() : SQLITE_DONE;
                results[5] = stepped == SQLITE_DONE ? SQLITE_OK : stepped;
                results[6] = statement.reset();
                for (int rc : results) {
                    if (rc != SQLITE_OK) {
                        LM_LOGE_BARE(LM_LOG_TAG, "sql:ERROR:Dbt=%s info=%d\n", name, rc);
                        rowFailed = true;
                    }
                }
            }
            lm::releaseRows(taken);
            bool commitFailed = false;
            if (transaction.commit() != SQLITE_OK) {
                LM_LOGE_BARE(LM_LOG_TAG, "sql:ERROR:Dbt=%s info=%s\n", name,
                             sqlite3_errmsg(mDbHandle));
                // Without a transaction of its own, each row was stored (or not) by its step.
                commitFailed = transaction.began();
                if (transaction.rollback() != SQLITE_OK) {
                    LM_LOGE_BARE(LM_LOG_TAG, "sql:ERROR:Dbt=%s info=%s\n", name,
                                 sqlite3_errmsg(mDbHandle));
                }
            }
            bool finalizeFailed = false;
            const int finalized[] = {insert.finalize(), update.finalize()};
            for (int rc : finalized) {
                if (rc != SQLITE_OK) {
                    LM_LOGE_BARE(LM_LOG_TAG, "sql:ERROR:Dbt=%s info=%d\n", name, rc);
                    finalizeFailed = true;
                }
            }
            result = rowFailed || commitFailed || finalizeFailed ? lm::kLmdbFailed : lm::kLmdbOk;
        } catch (const std::exception& e) {
            LM_LOGE_CAUGHT("LMDB", lm::kCaughtException, e.what(), __func__);
        } catch (...) {
            LM_RETHROW_FORCED_UNWIND();
            LM_LOGE_CAUGHT("LMDB", lm::kCaughtException, nullptr, __func__);
        }
        lm::releaseRows(taken);
        return result;
    }

    // 0 when the write pass returned 0, else -1.
    int LMDatabaseWriteCachedToDisk() {
        return writeCachedDRToDisk<Ts...>() == lm::kLmdbOk ? 0 : -1;
    }

    // Hands `rows` over (cacheRow) and, when it held any entry, runs a write pass. Returns the
    // number of entries `rows` held, not the status of the write.
    template <typename T>
    int writeDeallocateDR(typename LMDBDataTable<T>::vecT& rows) {
        const int held = LMDBDataTable<T>::cacheRow(rows);
        if (held > 0) {
            writeCachedDRToDisk<T>();
        }
        return held;
    }

    // Deletes the stored rows of `rows` by row id in one transaction (rows with row id 0 were
    // never stored and are skipped), then releases every row and empties `rows`. Returns the
    // number of entries released, or 0 when the statement failed to prepare or to finalize.
    template <typename T>
    int deleteDeallocateDR(typename LMDBDataTable<T>::vecT& rows) {
        LMDBDataTable<T>& table = *this;
        if (mDbHandle == nullptr) {
            return table.freeRow(rows);
        }
        const char* name = table.mTableName.c_str();
        try {
            lm::LMDBStatement statement;
            if (statement.prepare(mDbHandle, lm::kSqlDeleteHead +
                                                 lm::quoteIdentifier(table.mTableName) +
                                                 lm::kSqlDeleteTail) != SQLITE_OK) {
                LM_LOGE_BARE("ANDR-PERF", "sql:ERROR:Dbt=%s info=%s\n", name,
                             sqlite3_errmsg(mDbHandle));
                table.freeRow(rows);
                return 0;
            }
            lm::LMDBTransaction transaction(mDbHandle);
            if (transaction.begin() != SQLITE_OK) {
                LM_LOGE_BARE("ANDR-PERF", "sql:ERROR:Dbt=%s info=%s\n", name,
                             sqlite3_errmsg(mDbHandle));
                if (transaction.rollback() != SQLITE_OK) {
                    LM_LOGE_BARE("ANDR-PERF", "sql:ERROR:Dbt=%s info=%s\n", name,
                                 sqlite3_errmsg(mDbHandle));
                }
            }
            for (LMDBDataRow<T>* row : rows) {
                if (row == nullptr || row->rowId == 0) {
                    continue;
                }
                int results[3];
                results[0] = statement.bindInt64(1, row->rowId);
                const int stepped = results[0] == SQLITE_OK ? statement.step() : SQLITE_DONE;
                results[1] = stepped == SQLITE_DONE ? SQLITE_OK : stepped;
                results[2] = statement.reset();
                for (int rc : results) {
                    if (rc != SQLITE_OK) {
                        LM_LOGE_BARE("ANDR-PERF", "sql:ERROR:Dbt=%s info=%d\n", name, rc);
                    }
                }
            }
            if (transaction.commit() != SQLITE_OK) {
                LM_LOGE_BARE("ANDR-PERF", "sql:ERROR:Dbt=%s info=%s\n", name,
                             sqlite3_errmsg(mDbHandle));
                if (transaction.rollback() != SQLITE_OK) {
                    LM_LOGE_BARE("ANDR-PERF", "sql:ERROR:Dbt=%s info=%s\n", name,
                                 sqlite3_errmsg(mDbHandle));
                }
            }
            int rc = statement.finalize();
            if (rc != SQLITE_OK) {
                LM_LOGE_BARE("ANDR-PERF", "sql:ERROR:Dbt=%s info=%d\n", name, rc);
                table.freeRow(rows);
                return 0;
            }
        } catch (const std::exception& e) {
            LM_LOGE_CAUGHT_AS("ANDR-PERF", __func__, "LMDB", lm::kCaughtException, e.what(),
                              __func__, "");
        } catch (...) {
            LM_RETHROW_FORCED_UNWIND();
            LM_LOGE_TAG("ANDR-PERF", "LMDB", "Error in std::string operations in %s", __func__);
        }
        return table.freeRow(rows);
    }

    // Copies the smaller of the two sizes from `source` to `destination`; returns that count.
    static unsigned long LMDB_memscpy(void* destination, unsigned long destinationSize,
                                      void const* source, unsigned long sourceSize) {
        const unsigned long count = std::min(destinationSize, sourceSize);
        if (count == 0 || destination == nullptr || source == nullptr) {
            return 0;
        }
        std::memcpy(destination, source, count);
        return count;
    }

    template <typename T>
    typename LMDBDataTable<T>::vecT allocateDR(unsigned long count) {
        return LMDBDataTable<T>::getRow(count);
    }

    template <typename T>
    int deallocateDR(typename LMDBDataTable<T>::vecT& rows) {
        return LMDBDataTable<T>::freeRow(rows);
    }

    // The path SQLite opens: the directory followed by the file name, or ":memory:".
    std::string dbPath() const { return mDbFile.empty() ? lm::kSqlMemoryPath : mDbDir + mDbFile; }

    sqlite3* mDbHandle = nullptr;  // null while no connection is open
    std::string mDbDir;
    std::string mDbFile;

  private:
    // Fills `row` from the current result row of the select statement.
    template <typename T>
    static void fillRow(sqlite3_stmt* statement, LMDBDataRow<T>& row) {
        if (sqlite3_column_type(statement, lm::kColIntcol1) != SQLITE_NULL) {
            row.intcol1 = sqlite3_column_int(statement, lm::kColIntcol1);
        }
        row.appName = columnText(statement, lm::kColAppName);
        if (sqlite3_column_type(statement, lm::kColRsvdName) != SQLITE_NULL) {
            row.rsvdName = columnText(statement, lm::kColRsvdName);
        }
        const void* blob = sqlite3_column_blob(statement, lm::kColBlob);
        LMDB_memscpy(&row.payload, sizeof(T), blob,
                     static_cast<unsigned long>(sqlite3_column_bytes(statement, lm::kColBlob)));
        row.rowId = sqlite3_column_int64(statement, lm::kColRowId);
    }

    // The column as text; empty when it is NULL.
    static std::string columnText(sqlite3_stmt* statement, int column) {
        const unsigned char* text = sqlite3_column_text(statement, column);
        if (text == nullptr) {
            return std::string();
        }
        return std::string(reinterpret_cast<const char*>(text),
                           static_cast<size_t>(sqlite3_column_bytes(statement, column)));
    }
};
