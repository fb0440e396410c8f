// The resource baselines' state file of feature "Res" + index: an SQLite connection to
// <dataDir>Res<index>State.db in WAL mode, with the feature's table, as the module's store makes
// it.
#pragma once

#include <sqlite3.h>

#include <string>

namespace lm::bench {

// The open connection, or null when the file cannot be opened.
inline sqlite3* openBareStateFile(const std::string& dataDir, int index) {
    const std::string name = "Res" + std::to_string(index);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dataDir + name + "State.db").c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    const std::string create = "CREATE TABLE IF NOT EXISTS \"" + name +
                               "\"(intcol1 INTEGER, appName TEXT NOT null, rsvdName TEXT, "
                               "blob BLOB)";
    sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
    return db;
}

}  // namespace lm::bench
