// The persistent per-application state of one feature, guarded by a fixed table of transitions.
//
// Every Feature owns one, built from the feature's name: its states live in
// /data/vendor/lm/<name>State.db, in the table <name>, one row per application (appName set,
// intcol1 and rsvdName NULL, the state in blob). The database is opened by the constructor and
// closed by the destructor; when it cannot be opened (or the name is not usable as a file name) the
// object still works and every operation takes its no-database path; so it does when a symbolic
// link stands in place of the file, which is never followed. The file and its side files (-wal,
// -shm, -journal) are owner-only (0600) whatever the umask. Two stores of one name share the file:
// a write waits up to kBusyTimeoutMs (lm/internal/LMDBSql.h) for the other's lock. There is no
// in-memory copy: every operation reads the database.
//
// Plug-ins use readState, writeState and deleteRow (and mName); the steps they are built from, the
// mutex, the database and the transition table are private, so nothing reaches the states around
// the lock or changes the table.
//
// Thread-safety: readState, writeState and deleteRow may be called from any thread; each holds
// mStateMutex for its whole run, so a check-and-write is atomic against the others. The steps
// createGetUniqueDR, createRow and makeRowUnique take no lock: they run with mStateMutex held.
// The steps may throw std::bad_alloc (then every row is still with its owner); the three
// operations above catch and log every exception and return their failure result.
// mStateMutex is taken before the database's list mutex, never after it.
#pragma once

#include <lm/AppState.h>
#include <lm/Export.h>
#include <lm/LMDBDataRow.h>
#include <lm/LMDBDataRowKey.h>
#include <lm/LMDatabase.h>
#include <lm/internal/Mutex.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lm::test {
class FeatureStatePeer;
}

class LM_EXPORT FeatureState {
  public:
    explicit FeatureState(const std::string& name);
    ~FeatureState();
    FeatureState(const FeatureState&) = delete;
    FeatureState& operator=(const FeatureState&) = delete;

    // The application's state; 0 when it has none, for an empty name and without a database.
    // An application that was never written gets no row.
    AppState readState(const std::string& appName) LM_EXCLUDES(mStateMutex);

    // Changes the application's state to `state` when the transition table accepts the change
    // from its current state (an application without a row gets one, holding 0, which stays also
    // when the change is refused). 0 when the new state is stored; -1 when the change is refused,
    // the name is empty, there is no database, or the state could not be read or stored.
    int writeState(const std::string& appName, AppState state) LM_EXCLUDES(mStateMutex);

    // Deletes the application's row when it has exactly one; otherwise logs that it was not found.
    // An empty name deletes nothing.
    void deleteRow(const std::string& appName) LM_EXCLUDES(mStateMutex);

    // False when the database could not be created or opened: every operation takes its
    // no-database path.
    bool hasDatabase() const { return mStateDb != nullptr; }

    std::string mName;

  private:
    friend class lm::test::FeatureStatePeer;

    // Fills the empty vector `rows` with the application's rows, owned by the caller; creates a
    // row with state 0 when it has none, unless `noCreate`. Duplicate rows are merged into one
    // (state 0) first. 0 on success; -1 without a database, when the count failed, when the
    // application has no row and `noCreate` is set, or when `rows` was not empty.
    int createGetUniqueDR(const std::string& appName, std::vector<LMDBDataRow<AppState>*>& rows,
                          bool noCreate) LM_REQUIRES(mStateMutex);

    // Stores a new row with the key's fields and state 0. 0, also when the row could not be made
    // or stored (the caller's read then finds no row); -1 without a database.
    int createRow(LMDBDataRowKey& key) LM_REQUIRES(mStateMutex);

    // Keeps the first of the rows, rewritten with the key's fields and state 0, and deletes the
    // others. Afterwards the entries of `rows` refer to no live row: the caller drops them without
    // releasing them. 0; -1 without a database.
    int makeRowUnique(const std::vector<LMDBDataRow<AppState>*>& rows, LMDBDataRowKey& key)
        LM_REQUIRES(mStateMutex);

    lm::Mutex mStateMutex;
    // Null when no database could be opened; set only by the constructor.
    std::unique_ptr<LMDatabase<AppState>> mStateDb LM_PT_GUARDED_BY(mStateMutex);
    // For each target state, the current states from which a change to it is accepted.
    std::unordered_map<AppState, std::unordered_set<AppState>> mTransitions
        LM_GUARDED_BY(mStateMutex);
};
