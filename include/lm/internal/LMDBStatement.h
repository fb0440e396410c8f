// Internal to the SDK, not part of the plug-in interface: installed only because the templates of
// LMDatabase.h use it. Plug-ins must not include it or name what it declares.
//
// A prepared SQLite statement that finalizes itself; the statement handle of LMDatabase's
// operations.
//
// Every call returns SQLite's result code and logs nothing: the operation that owns the statement
// logs under its own name. Text and blob parameters are bound without copying (SQLITE_STATIC), so
// the bound values must outlive the statement's next step. A statement that failed to prepare is
// inert: stepping it returns SQLITE_MISUSE and finalizing it returns SQLITE_OK.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace lm {

class LMDBStatement {
  public:
    LMDBStatement() = default;
    ~LMDBStatement() { finalize(); }
    LMDBStatement(const LMDBStatement&) = delete;
    LMDBStatement& operator=(const LMDBStatement&) = delete;

    int prepare(sqlite3* db, const std::string& sql) {
        finalize();
        return sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &mStatement,
                                  nullptr);
    }

    int bindInt(int index, int32_t value) { return sqlite3_bind_int(mStatement, index, value); }
    int bindInt64(int index, int64_t value) { return sqlite3_bind_int64(mStatement, index, value); }
    int bindNull(int index) { return sqlite3_bind_null(mStatement, index); }
    int bindText(int index, const std::string& text) {
        return sqlite3_bind_text(mStatement, index, text.data(), static_cast<int>(text.size()),
                                 SQLITE_STATIC);
    }
    // An empty text is bound as NULL.
    int bindTextOrNull(int index, const std::string& text) {
        return text.empty() ? bindNull(index) : bindText(index, text);
    }
    int bindBlob(int index, const void* data, int size) {
        return sqlite3_bind_blob(mStatement, index, data, size, SQLITE_STATIC);
    }

    int step() { return sqlite3_step(mStatement); }
    int reset() { return sqlite3_reset(mStatement); }

    // The result of finalizing (SQLITE_OK when nothing is prepared). Afterwards nothing is.
    int finalize() {
        int rc = sqlite3_finalize(mStatement);
        mStatement = nullptr;
        return rc;
    }

    sqlite3_stmt* get() const { return mStatement; }

  private:
    sqlite3_stmt* mStatement = nullptr;
};

}  // namespace lm
