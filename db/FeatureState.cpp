/*
 * Keeps one state per app name in a database file of the feature's own, and accepts a state change
 * only along a fixed transition table. The constructor opens the database; if that fails the
 * pointer stays null, and from then on reads give kAppState0 and writes give -1. Reading, writing
 * and deleting each hold mStateMutex for the whole database step, so a write's check of the
 * current state and its store cannot interleave with another call on the same object. Exceptions
 * derived from std::exception are logged here and turned into those same default results.
 */
#include <lm/FeatureState.h>

#include <lm/ForcedUnwind.h>
#include <lm/Log.h>

#include <exception>
#include <new>

#include "DevicePath.h"
#include "ModuleStats.h"
#include "TraceDetail.h"

namespace {

constexpr char kComponent[] = "FeatureState";
constexpr char kStateDirectory[] = "/data/vendor/lm/";
constexpr char kFileSuffix[] = "State.db";

using Rows = std::vector<LMDBDataRow<AppState>*>;

// Counts one writeState by how it ended: failed unless told otherwise, also by an exception. With
// the detailed trace on, each write is also an instant event.
class WriteCount {
  public:
    enum Outcome { kFailed, kRefused, kWritten };
    // Holds references to both strings, so they must outlive this object. The stats pointer is
    // null while the feature is not in the published index.
    WriteCount(const FeatureState* store, const std::string& feature, const std::string& appName,
               AppState state)
        : mStats(lm::ModuleStats::instance().of(store)),
          mFeature(feature),
          mAppName(appName),
          mState(state) {}
    ~WriteCount() {
        lm::TraceDetail::instantf("%s: state %u of %s %s", mFeature.c_str(),
                                  static_cast<unsigned>(mState), mAppName.c_str(),
                                  mOutcome == kWritten   ? "written"
                                  : mOutcome == kRefused ? "refused"
                                                         : "not written");
        // Without stats the write goes uncounted, but the trace event above has already been
        // offered.
        if (mStats == nullptr) {
            return;
        }
        std::atomic<uint64_t>& counter = mOutcome == kWritten   ? mStats->stateWrites
                                         : mOutcome == kRefused ? mStats->refusedTransitions
                                                                : mStats->failedWrites;
        counter.fetch_add(1, std::memory_order_relaxed);
    }
    WriteCount(const WriteCount&) = delete;
    WriteCount& operator=(const WriteCount&) = delete;
    void set(Outcome outcome) { mOutcome = outcome; }

  private:
    lm::FeatureStats* mStats;
    const std::string& mFeature;
    const std::string& mAppName;
    const AppState mState;
    // Starting as failed means that early returns and exceptions need no call to set().
    Outcome mOutcome = kFailed;
};

// For each target state, the current states from which a change to it is accepted. Never
// destroyed: a process may exit while start-up still creates features, which copy it.
const std::unordered_map<AppState, std::unordered_set<AppState>>& transitionTable() {
    // Read each entry as target, then allowed current states: kAppState1 to kAppState2 is
    // accepted, kAppState1 to kAppState3 is not. No target lists itself, so writing the current
    // state again is refused. kAppState99 is in no set, so no write leads out of it.
    static const auto* const table = new std::unordered_map<AppState, std::unordered_set<AppState>>{
        {kAppState98, {kAppState0, kAppState1, kAppState2}},
        {kAppState0, {kAppState98, kAppState1, kAppState3, kAppState5}},
        {kAppState1, {kAppState0}},
        {kAppState2, {kAppState98, kAppState1, kAppState3}},
        {kAppState3, {kAppState2}},
        {kAppState4, {kAppState3}},
        {kAppState99, {kAppState98, kAppState0, kAppState1, kAppState2, kAppState3, kAppState4}},
        {kAppState5, {kAppState4}},
    };
    return *table;
}

// The name becomes a file name in the data directory: it must name a file, and one inside it.
bool usableAsFileStem(const std::string& name) {
    // The explicit length 2 puts the NUL character into the search set; without it the literal
    // would end after the slash. A name such as "a/b" is refused.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

LMDBDataRowKey keyFor(const std::string& appName) {
    LMDBDataRowKey key;
    key.appName = appName;
    return key;
}

// Releases the rows left in `rows` when the scope ends, also when it ends with an exception.
class RowsGuard {
  public:
    RowsGuard(LMDatabase<AppState>& db, Rows& rows) : mDb(db), mRows(rows) {}
    // Works on the caller's vector by reference, so rows assigned after the guard was made are
    // released too. Declare the guard after the vector and the lock, so that it runs while both
    // still exist.
    ~RowsGuard() { mDb.deallocateDR<AppState>(mRows); }
    RowsGuard(const RowsGuard&) = delete;
    RowsGuard& operator=(const RowsGuard&) = delete;

  private:
    LMDatabase<AppState>& mDb;
    Rows& mRows;
};

// True when the database file was removed or replaced since it was opened: what is written
// through the connection then reaches no file that a later open finds.
bool fileGone(sqlite3* db) {
    int moved = 0;
    // A null handle or a failed query counts as "not gone"; only a definite answer from SQLite
    // makes this true.
    return db != nullptr &&
           sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
           moved != 0;
}

void setFields(LMDBDataRow<AppState>& row, const LMDBDataRowKey& key) {
    row.intcol1 = key.intcol1;
    row.appName = key.appName;
    row.rsvdName = key.rsvdName;
    // New rows and merged duplicates both pass through here, so both start again from kAppState0.
    row.payload = kAppState0;
}

}  // namespace

FeatureState::FeatureState(const std::string& name) {
    try {
        mTransitions = transitionTable();
        mName = name;
        // Checked before the name is made part of a path; on refusal mStateDb stays null.
        if (!usableAsFileStem(mName)) {
            LM_LOGE(kComponent, "%s: Fatal: Error in DBinit - unusable name for a state database",
                    mName.c_str());
            return;
        }
        mStateDb.reset(new (std::nothrow) LMDatabase<AppState>(
            mName, lm::devicePath(kStateDirectory), mName + kFileSuffix));
        if (mStateDb == nullptr) {
            return;
        }
        int rc = mStateDb->openLMdb();
        if (rc != 0) {
            LM_LOGE(kComponent, "%s: Fatal: Error in DBinit - StateDb error=%d", mName.c_str(), rc);
            // Dropped so that the null checks in the other methods also cover a database that did
            // not open.
            mStateDb.reset();
        }
    } catch (const std::exception& e) {
        // Logs the parameter, because the exception may have come before mName was assigned.
        LM_LOGE(kComponent, "%s: Caught exception: %s in %s", name.c_str(), e.what(), __func__);
        mStateDb.reset();
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        LM_LOGE(kComponent, "%s: Caught Exception in %s", name.c_str(), __func__);
        mStateDb.reset();
    }
}

FeatureState::~FeatureState() = default;

AppState FeatureState::readState(const std::string& appName) {
    // Counted before the checks, so reads that fall back to the default are included.
    if (lm::FeatureStats* stats = lm::ModuleStats::instance().of(this)) {
        stats->stateReads.fetch_add(1, std::memory_order_relaxed);
    }
    if (mStateDb == nullptr) {
        LM_LOGE(kComponent, "%s: Fatal: StateDb is NULL, returning default State", mName.c_str());
        return kAppState0;
    }
    if (appName.empty()) {
        return kAppState0;
    }
    try {
        lm::LockGuard lock(mStateMutex);
        Rows rows;
        RowsGuard guard(*mStateDb, rows);
        // With noCreate set, asking about an unknown app adds no row. The return value is not
        // needed, since the row count below tells whether a state was found.
        createGetUniqueDR(appName, rows, true);
        return rows.size() == 1 ? rows.front()->payload : kAppState0;
    } catch (const std::exception& e) {
        LM_LOGE(kComponent, "%s: Caught exception: %s in %s", mName.c_str(), e.what(), __func__);
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        LM_LOGE(kComponent, "%s: Caught Exception in %s", mName.c_str(), __func__);
    }
    return kAppState0;
}

int FeatureState::writeState(const std::string& appName, AppState state) {
    // Declared outside the try block, so its destructor runs after the mutex is released and also
    // covers the returns from the handlers.
    WriteCount count(this, mName, appName, state);
    if (mStateDb == nullptr) {
        LM_LOGE(kComponent, "%s: Fatal: StateDb is NULL, Can't writeState()!", mName.c_str());
        return -1;
    }
    if (appName.empty()) {
        return -1;
    }
    try {
        lm::LockGuard lock(mStateMutex);
        Rows rows;
        RowsGuard guard(*mStateDb, rows);
        // Creates a missing row with kAppState0, so the transition check has a current state to
        // start from. For an unknown app, writing kAppState1 is accepted, while kAppState4 is
        // refused and the new row stays at kAppState0.
        createGetUniqueDR(appName, rows, false);
        if (rows.size() != 1) {
            return -1;  // the current state could not be read
        }
        auto accepted = mTransitions.find(state);
        // A target without an entry in the table is refused just like a forbidden change.
        if (accepted == mTransitions.end() || accepted->second.count(rows.front()->payload) == 0) {
            count.set(WriteCount::kRefused);
            return -1;
        }
        rows.front()->payload = state;
        mStateDb->cacheRow(rows);
        if (mStateDb->writeCachedDRToDisk<AppState>() != lm::kLmdbOk) {
            return -1;
        }
        // SQLite can report success while writing to a file that has been unlinked, so the result
        // above is not enough. The outcome stays failed here.
        if (fileGone(mStateDb->mDbHandle)) {
            LM_LOGE(kComponent, "%s: Fatal: StateDb file is gone, state not stored", mName.c_str());
            return -1;
        }
        count.set(WriteCount::kWritten);
        return 0;
    } catch (const std::exception& e) {
        LM_LOGE(kComponent, "%s: Caught exception: %s in %s", mName.c_str(), e.what(), __func__);
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        LM_LOGE(kComponent, "%s: Caught Exception in %s", mName.c_str(), __func__);
    }
    return -1;
}

// Removes the app's stored state, and only when exactly one row matches. After a successful
// delete, the next read gives kAppState0 and the next write starts from that state.
void FeatureState::deleteRow(const std::string& appName) {
    if (mStateDb == nullptr) {
        LM_LOGE(kComponent, "%s:Fatal: StateDb is NULL", mName.c_str());
        return;
    }
    if (appName.empty()) {
        return;  // its key would select every row of the table
    }
    try {
        lm::LockGuard lock(mStateMutex);
        LMDBDataRowKey key = keyFor(appName);
        Rows rows = mStateDb->readAllocateDR<AppState>(key, 0, kLmdbOrderByNone, kLmdbOrderDirNone);
        RowsGuard guard(*mStateDb, rows);
        if (rows.size() == 1) {
            mStateDb->deleteDeallocateDR<AppState>(rows);
        } else {
            LM_LOGE(kComponent, "Entry not found in db");
        }
    } catch (const std::exception& e) {
        LM_LOGE(kComponent, "%s: Caught exception: %s in %s", mName.c_str(), e.what(), __func__);
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        LM_LOGE(kComponent, "%s: Caught Exception in %s", mName.c_str(), __func__);
    }
}

// Fills an empty `rows` with the app's row, creating it if allowed and merging duplicates. Callers
// hold mStateMutex, must release the rows, and must check the row count, because 0 is also
// returned when the final read found nothing.
int FeatureState::createGetUniqueDR(const std::string& appName, Rows& rows, bool noCreate) {
    if (mStateDb == nullptr) {
        LM_LOGE(kComponent, "%s: Fatal: StateDb is NULL", mName.c_str());
        return -1;
    }
    if (!rows.empty()) {
        return -1;  // the rows it holds would be lost or merged
    }
    LMDBDataRowKey key = keyFor(appName);
    int count = mStateDb->getCountDR<AppState>(key);
    if (count < 0) {
        return -1;
    }
    if (count == 0) {
        if (noCreate) {
            return -1;
        }
        // The result is not checked here; a row that was not stored shows up as an empty read
        // below.
        createRow(key);
    }
    rows = mStateDb->readAllocateDR<AppState>(key, 0, kLmdbOrderByNone, kLmdbOrderDirNone);
    // With three matching rows, the first is rewritten, the other two are passed for deletion, and
    // a second read fetches what is left.
    if (rows.size() >= 2) {
        makeRowUnique(rows, key);
        rows.clear();  // makeRowUnique has disposed of those rows
        rows = mStateDb->readAllocateDR<AppState>(key, 0, kLmdbOrderByNone, kLmdbOrderDirNone);
    }
    return 0;
}

// Stores a row for `key` with kAppState0. It returns 0 even when no row could be allocated, so
// success shows only on reading back.
int FeatureState::createRow(LMDBDataRowKey& key) {
    if (mStateDb == nullptr) {
        LM_LOGE(kComponent, "%s: Fatal: StateDb is NULL", mName.c_str());
        return -1;
    }
    Rows rows = mStateDb->allocateDR<AppState>(1);
    RowsGuard guard(*mStateDb, rows);
    if (rows.size() != 1) {
        return 0;
    }
    setFields(*rows.front(), key);
    mStateDb->writeDeallocateDR<AppState>(rows);
    return 0;
}

// Disposes of the rows behind `rows` although the vector is const, so the caller must not use or
// release its pointers after a normal return. The kept row's earlier state is not preserved.
int FeatureState::makeRowUnique(const Rows& rows, LMDBDataRowKey& key) {
    if (mStateDb == nullptr) {
        LM_LOGE(kComponent, "%s: Fatal: StateDb is NULL", mName.c_str());
        return -1;
    }
    if (rows.empty() || rows.front() == nullptr) {
        return 0;
    }
    // Everything that can run out of memory happens before a row changes hands, so that an
    // exception leaves every row with the caller.
    Rows others(rows.begin() + 1, rows.end());
    Rows kept(1, rows.front());
    setFields(*kept.front(), key);
    mStateDb->writeDeallocateDR<AppState>(kept);
    mStateDb->deleteDeallocateDR<AppState>(others);
    return 0;
}
