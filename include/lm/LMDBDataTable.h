// The in-memory side of one state table: allocation and release of row records, and the pending
// list of rows handed over for writing. LMDatabase derives from it and drains the list into SQL.
//
// Ownership of rows:
// - A vector returned by getRow (or LMDatabase's allocateDR and readAllocateDR) owns its rows. The
//   caller passes each row on exactly once: to cacheRow or writeDeallocateDR (the table takes it),
//   to deleteDeallocateDR (deleted from the database and released), or to freeRow or deallocateDR
//   (released). Each of these leaves the vector empty.
// - Rows in the pending list belong to the table until a write pass takes and releases them; the
//   destructor releases (and reports) any that are left.
// The pending list is not a read cache: queries always read the database.
//
// Thread-safety: any thread may hand rows over while another runs a write pass. mListMutex guards
// mPendingRows and nothing else; it is held only while a row is put on or taken off the list.
// Callers that hold a lock of their own (FeatureState's state mutex) take it before this one.
#pragma once

#include <lm/LMDBDataRow.h>
#include <lm/Log.h>
#include <lm/internal/Mutex.h>

#include <algorithm>
#include <list>
#include <new>
#include <string>
#include <vector>

template <typename T>
class LMDBDataTable {
  public:
    using vecT = std::vector<LMDBDataRow<T>*>;

    // The most rows one getRow call makes.
    static constexpr unsigned long kMaxRowsPerAllocation = 100;

    explicit LMDBDataTable(const std::string& tableName) : mTableName(tableName) {}

    ~LMDBDataTable() {
        lm::LockGuard lock(mListMutex);
        if (!mPendingRows.empty()) {
            LM_LOGE("LMDB", "ERROR:Dbt=%s blstSz=%d, clstSz=%d\n", mTableName.c_str(), 0,
                    static_cast<int>(mPendingRows.size()));
        }
        for (LMDBDataRow<T>* row : mPendingRows) {
            delete row;
        }
        mPendingRows.clear();
    }

    LMDBDataTable(const LMDBDataTable&) = delete;
    LMDBDataTable& operator=(const LMDBDataTable&) = delete;

    // Fresh rows (row id 0, intcol1 not set, empty names, zero payload), at most
    // kMaxRowsPerAllocation. Never throws: when memory runs out it logs and returns the rows made
    // so far, so the caller checks the size.
    vecT getRow(unsigned long count) {
        vecT rows;
        const unsigned long wanted = std::min(count, kMaxRowsPerAllocation);
        bool outOfMemory = false;
        try {
            rows.reserve(wanted);  // so that push_back below cannot throw
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        while (!outOfMemory && rows.size() < wanted) {
            auto* row = new (std::nothrow) LMDBDataRow<T>();
            if (row == nullptr) {
                outOfMemory = true;
            } else {
                rows.push_back(row);
            }
        }
        if (outOfMemory) {
            LM_LOGE_TAG("ANDR-PERF", "LMDB", "ERROR:Dbt=%s new operator failure, allocated=%zu\n",
                        mTableName.c_str(), rows.size());
        }
        return rows;
    }

    // Appends every non-null row to the back of the pending list and empties `rows`; returns the
    // number of entries `rows` held. Runs no SQL. If memory for a list entry runs out, throws
    // std::bad_alloc with the rows not yet handed over still in `rows` (the others set to null).
    int cacheRow(vecT& rows) LM_EXCLUDES(mListMutex) {
        const int held = static_cast<int>(rows.size());
        for (LMDBDataRow<T>*& row : rows) {
            if (row == nullptr) {
                continue;
            }
            std::list<LMDBDataRow<T>*> entry(1, row);  // allocated outside the lock
            {
                lm::LockGuard lock(mListMutex);
                mPendingRows.splice(mPendingRows.end(), entry);
            }
            row = nullptr;
        }
        rows.clear();
        return held;
    }

    // Releases every non-null row and empties `rows`; returns the number of entries it held.
    int freeRow(vecT& rows) {
        const int held = static_cast<int>(rows.size());
        for (LMDBDataRow<T>* row : rows) {
            delete row;
        }
        rows.clear();
        return held;
    }

    std::list<LMDBDataRow<T>*> mPendingRows LM_GUARDED_BY(mListMutex);  // oldest first
    lm::Mutex mListMutex;
    std::string mTableName;  // the SQL table's name, unquoted; also printed in messages
};
