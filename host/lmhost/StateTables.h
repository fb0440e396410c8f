// Reads the features' state databases that the module left in its data directory, for lmhost to
// print at the end of a run. Each `<name>State.db` holds one table `<name>` with a row per
// application; its `blob` column is the application's state as a 4-byte native-endian integer.
#pragma once

#include <string>
#include <vector>

namespace lm::host {

class StateTables {
  public:
    // One line per row, per database file in name order, each database opened read-only:
    //   "state <feature>: <appName> <number> (<name>)"
    // and "state <feature>: no rows" for an empty table, "state <feature>: cannot read ..." for a
    // file that is not a readable state database. Nothing at all when `dir` is missing or holds no
    // state database.
    static std::vector<std::string> describe(const std::string& dir);

    // What readState found.
    enum class Lookup { kFound, kNoRow, kNoDatabase, kNoTable, kUnreadable };

    // The state of `app` in the database of `feature` under `dir`, set only for kFound. For
    // kUnreadable (not a database, or a state that is not 4 bytes) `detail` says why. The
    // application name is bound, never spliced into the SQL.
    static Lookup readState(const std::string& dir, const std::string& feature,
                            const std::string& app, int& state, std::string& detail);

    // The database file of `feature` under `dir`.
    static std::string databasePath(const std::string& dir, const std::string& feature);

    // A reader's name for a state number: 0 "new", 1..5 "stage 1".."stage 5", 98 "reset pending",
    // 99 "blocked", any other "unknown".
    static std::string stateName(int state);
};

}  // namespace lm::host
