// Test access to FeatureState's private parts: the database (to trace or fault its connection)
// and the steps that the three state operations are built from. Each step takes the state mutex
// here, as the operations do around it.
#pragma once

#include <lm/FeatureState.h>

#include <mutex>
#include <string>
#include <vector>

namespace lm::test {

class FeatureStatePeer {
  public:
    using Rows = std::vector<LMDBDataRow<AppState>*>;

    static LMDatabase<AppState>* database(FeatureState& state) { return state.mStateDb.get(); }
    // The open connection; null without a database.
    static sqlite3* handle(FeatureState& state) {
        lm::LockGuard lock(state.mStateMutex);
        return state.mStateDb ? state.mStateDb->mDbHandle : nullptr;
    }

    static int createGetUniqueDR(FeatureState& state, const std::string& appName, Rows& rows,
                                 bool noCreate) {
        lm::LockGuard lock(state.mStateMutex);
        return state.createGetUniqueDR(appName, rows, noCreate);
    }
    static int createRow(FeatureState& state, LMDBDataRowKey& key) {
        lm::LockGuard lock(state.mStateMutex);
        return state.createRow(key);
    }
    static int makeRowUnique(FeatureState& state, const Rows& rows, LMDBDataRowKey& key) {
        lm::LockGuard lock(state.mStateMutex);
        return state.makeRowUnique(rows, key);
    }
};

}  // namespace lm::test
