/*
 * Sets up and shuts down SQLite for the whole process, each call returning 0 on success and 2 on
 * failure.
 */
#include <lm/LMDBGlobal.h>

#include <lm/Log.h>

#include <sqlite3.h>

namespace {
constexpr char kTag[] = "LMDB";
constexpr char kComponent[] = "LMDB";
constexpr int kFailed = 2;
}  // namespace

int LMDBGlobal::LMDBGlobalConfig() {
    // Must come before sqlite3_initialize: once the library is initialized, SQLite refuses this
    // option with SQLITE_MISUSE.
    if (sqlite3_config(SQLITE_CONFIG_SERIALIZED) != SQLITE_OK) {
        LM_LOGE_TAG(kTag, kComponent, "ERROR:sql config failed\n");
        return kFailed;
    }
    if (sqlite3_initialize() != SQLITE_OK) {
        LM_LOGE_TAG(kTag, kComponent, "ERROR:sql initialize failed\n");
        return kFailed;
    }
    return 0;
}

int LMDBGlobal::LMDBGlobalDeConfig() {
    if (sqlite3_shutdown() != SQLITE_OK) {
        LM_LOGE_TAG(kTag, kComponent, "ERROR:LMDBGlobalDeConfig failed\n");
        return kFailed;
    }
    return 0;
}
