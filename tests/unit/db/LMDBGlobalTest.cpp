#include <lm/LMDBGlobal.h>

#include <sqlite3.h>

#include "DbTestSupport.h"

namespace {

class LMDBGlobalTest : public lm::test::LmTest {};

// Whether a connection opened now gets a mutex of its own, as in serialized mode.
bool connectionsAreSerialized() {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    bool serialized = sqlite3_db_mutex(db) != nullptr;
    sqlite3_close(db);
    return serialized;
}

TEST_F(LMDBGlobalTest, ConfiguresSerializedModeBeforeTheLibraryStarts) {
    // A mode without connection mutexes first, so that only the configuration can give them.
    ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_MULTITHREAD), SQLITE_OK);
    EXPECT_EQ(LMDBGlobal::LMDBGlobalConfig(), 0);
    EXPECT_TRUE(connectionsAreSerialized());
    EXPECT_EQ(mLog->records().size(), 0u) << mLog->dump();

    // Once the library runs, it cannot be configured again; initialisation is not attempted.
    EXPECT_EQ(LMDBGlobal::LMDBGlobalConfig(), 2);
    EXPECT_EQ(lm::test::countTagged(*mLog, "LMDB", "LMDB", "LMDBGlobalConfig",
                                    "ERROR:sql config failed\n"),
              1)
        << mLog->dump();
    EXPECT_EQ(mLog->records().size(), 1u);

    EXPECT_EQ(LMDBGlobal::LMDBGlobalDeConfig(), 0);
    EXPECT_EQ(LMDBGlobal::LMDBGlobalConfig(), 0);
    EXPECT_EQ(LMDBGlobal::LMDBGlobalDeConfig(), 0);
    EXPECT_EQ(mLog->records().size(), 1u) << mLog->dump();
}

}  // namespace
