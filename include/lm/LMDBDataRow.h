// One row of a state table, as read from SQLite or about to be written to it.
//
// A row is always a heap object of its own, handled through pointers and owned by exactly one
// party at a time: the vector it was handed out in, or the pending list of its LMDBDataTable (see
// there for the rules). It carries no flags: a write inserts the row when rowId is 0 and updates
// the stored row with that id otherwise.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace lm {
// `intcol1` of a row or key that holds no value (stored as NULL, or not part of a key).
constexpr int32_t kIntcol1NotSet = std::numeric_limits<int32_t>::max();
}  // namespace lm

template <typename T>
class LMDBDataRow {
  public:
    int64_t rowId = 0;  // SQLite's row id; 0: never stored
    int32_t intcol1 = lm::kIntcol1NotSet;
    std::string appName;
    std::string rsvdName;  // empty: not set (stored as NULL)
    T payload{};           // the bytes of column `blob`
};
