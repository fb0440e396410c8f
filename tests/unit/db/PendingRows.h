// What a row table holds for its next write pass, read under its list mutex.
#pragma once

#include <lm/LMDBDataTable.h>

#include <cstddef>
#include <string>
#include <vector>

namespace lm::test {

// How many rows wait in `table` for a write pass, counted under its list mutex; allocates nothing.
template <typename T>
size_t pendingCount(LMDBDataTable<T>& table) {
    lm::LockGuard lock(table.mListMutex);
    return table.mPendingRows.size();
}

// The application names of the rows waiting in `table`, oldest first.
template <typename T>
std::vector<std::string> pendingApps(LMDBDataTable<T>& table) {
    lm::LockGuard lock(table.mListMutex);
    std::vector<std::string> apps;
    for (const LMDBDataRow<T>* row : table.mPendingRows) {
        apps.push_back(row->appName);
    }
    return apps;
}

}  // namespace lm::test
