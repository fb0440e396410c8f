#include <lm/FeatureState.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "DbTestSupport.h"
#include "FailingAllocator.h"
#include "FeatureStatePeer.h"
#include "Subprocess.h"
#include "WithoutPermissionOverride.h"

namespace {

using lm::test::appRow;
using lm::test::blobState;
using lm::test::FeatureStatePeer;
using lm::test::SqlFile;
using lm::test::SqlTrace;
using lm::test::StoredRow;
using lm::test::WithoutPermissionOverride;
using Rows = std::vector<LMDBDataRow<AppState>*>;

// The transitions, read from the side of the current state.
const std::map<uint32_t, std::set<uint32_t>> kNextStates = {
    {0, {1, 98, 99}}, {1, {0, 2, 98, 99}}, {2, {3, 98, 99}}, {3, {0, 2, 4, 99}}, {4, {5, 99}},
    {5, {0}},         {98, {0, 2, 99}},    {99, {}},
};
// The eight states of the table, and 7, which is in no set above and so must be refused from
// everywhere.
const uint32_t kTargets[] = {0, 1, 2, 3, 4, 5, 98, 99, 7};

class FeatureStateTest : public lm::test::LmTest {
  public:
    void SetUp() override {
        LmTest::SetUp();
        // SQLite creates a missing file but not a missing directory, so the stores need this one
        // in advance.
        mRoot->makeDirs("data/vendor/lm");
    }

    // Public, because the Case lambdas of a test call it through a FeatureStateTest&, and the
    // derived class that TEST_F makes may not reach protected members that way.
    void writeFile(const std::string& relative, const std::string& content) {
        mRoot->writeFile(relative, content);
    }
    std::string dataDir() const { return root() + "/data/vendor/lm"; }
    std::string dbFile(const std::string& feature) const {
        return dataDir() + "/" + feature + "State.db";
    }

  protected:
    // The stored rows of `app` in table Foo.
    std::vector<StoredRow> rowsOf(SqlFile& file, const std::string& app) {
        std::vector<StoredRow> rows;
        for (const StoredRow& row : file.rows("Foo")) {
            if (row.appName == app) {
                rows.push_back(row);
            }
        }
        return rows;
    }

    // Every operation of a store without a database logs and returns its neutral result.
    void expectNoDatabasePaths(FeatureState& state) {
        ASSERT_FALSE(state.hasDatabase());
        const std::string name = state.mName.c_str();  // as printed
        EXPECT_EQ(state.readState("app"), kAppState0);
        EXPECT_EQ(mLog->count("FeatureState", "readState",
                              name + ": Fatal: StateDb is NULL, returning default State"),
                  1);
        EXPECT_EQ(state.writeState("app", kAppState1), -1);
        EXPECT_EQ(mLog->count("FeatureState", "writeState",
                              name + ": Fatal: StateDb is NULL, Can't writeState()!"),
                  1);
        state.deleteRow("app");
        EXPECT_EQ(mLog->count("FeatureState", "deleteRow", name + ":Fatal: StateDb is NULL"), 1);
        Rows rows;
        LMDBDataRowKey key;
        key.appName = "app";
        EXPECT_EQ(FeatureStatePeer::createGetUniqueDR(state, "app", rows, false), -1);
        EXPECT_EQ(FeatureStatePeer::createRow(state, key), -1);
        EXPECT_EQ(FeatureStatePeer::makeRowUnique(state, rows, key), -1);
        for (const char* step : {"createGetUniqueDR", "createRow", "makeRowUnique"}) {
            EXPECT_EQ(mLog->count("FeatureState", step, name + ": Fatal: StateDb is NULL"), 1)
                << step;
        }
        for (const auto& record : mLog->records()) {
            EXPECT_EQ(record.tag, "ANDR-PERF-LM") << record.text;
        }
    }
};

TEST_F(FeatureStateTest, FooKeepsItsStatesInFooStateDb) {
    {
        // The block destroys this store before the file is inspected, so `reopened` below has to
        // take the state from the file.
        FeatureState state("Foo");
        EXPECT_EQ(state.writeState("com.example.app", kAppState1), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(root() + "/data/vendor/lm/FooState.db"));
    {
        SqlFile file(dbFile("Foo"));
        // The single entry also shows that the store adds no index or second table.
        EXPECT_EQ(file.text("SELECT group_concat(type || ':' || name) FROM sqlite_master"),
                  "table:Foo");
        EXPECT_EQ(file.text("SELECT group_concat(name || ':' || type || ':' || \"notnull\", ' ') "
                            "FROM pragma_table_info('Foo')"),
                  "intcol1:INTEGER:0 appName:TEXT:1 rsvdName:TEXT:0 blob:BLOB:0");
        EXPECT_EQ(file.text("PRAGMA journal_mode"), "wal");
        const std::vector<StoredRow> rows = file.rows("Foo");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].appName, "com.example.app");
        EXPECT_EQ(rows[0].intcol1, std::nullopt);
        EXPECT_EQ(rows[0].rsvdName, std::nullopt);
        EXPECT_EQ(blobState(rows[0].blob), 1u);
    }
#ifdef LM_SQLITE3_CLI
    lm::test::ProcessResult cli = lm::test::runProcess(
        {LM_SQLITE3_CLI, "-batch", "-readonly", dbFile("Foo"),
         "SELECT appName, hex(blob), intcol1 IS NULL, rsvdName IS NULL FROM Foo;"});
    EXPECT_TRUE(cli.exited && cli.exitCode == 0) << cli.err;
    // The hex text fixes the byte order: state 1 is 01000000 on a little-endian machine. The two
    // 1s say that intcol1 and rsvdName are NULL.
    EXPECT_EQ(cli.out, "com.example.app|01000000|1|1\n");
#endif
    FeatureState reopened("Foo");
    EXPECT_EQ(reopened.readState("com.example.app"), kAppState1);
    EXPECT_EQ(mLog->records().size(), 0u) << mLog->dump();
}

TEST_F(FeatureStateTest, WriteStateFollowsTheTransitionTable) {
    FeatureState state("Foo");
    SqlFile file(dbFile("Foo"));
    auto appFor = [](uint32_t from, uint32_t to) {
        return "app-" + std::to_string(from) + "-" + std::to_string(to);
    };
    // Each pair gets its own application, 8 current states times 9 targets making 72 rows, so no
    // write changes the start state of another. Inserting directly avoids having to reach each
    // state by transitions.
    for (const auto& [from, next] : kNextStates) {
        for (uint32_t to : kTargets) {
            file.insert("Foo", appRow(appFor(from, to), from));
        }
    }
    for (const auto& [from, next] : kNextStates) {
        for (uint32_t to : kTargets) {
            const std::string app = appFor(from, to);
            // From 3, for example, 2 is accepted while 98 is refused; staying put, as 1 to 1, is
            // refused too.
            const bool accepted = next.count(to) != 0;
            EXPECT_EQ(state.writeState(app, static_cast<AppState>(to)), accepted ? 0 : -1) << app;
            // Read through the second connection, so an accepted state must be committed and not
            // just held in memory, and a refused write must leave the old one.
            const std::vector<StoredRow> rows = rowsOf(file, app);
            ASSERT_EQ(rows.size(), 1u) << app;
            EXPECT_EQ(blobState(rows[0].blob), accepted ? to : from) << app;
            EXPECT_EQ(state.readState(app), static_cast<AppState>(accepted ? to : from)) << app;
        }
    }
    EXPECT_EQ(mLog->records().size(), 0u) << mLog->dump();
}

TEST_F(FeatureStateTest, NewApplicationStartsAtZeroAndKeepsItsRowWhenRefused) {
    FeatureState state("Foo");
    SqlFile file(dbFile("Foo"));
    EXPECT_EQ(state.readState("never"), kAppState0);
    EXPECT_TRUE(file.rows("Foo").empty());

    for (uint32_t to : kTargets) {
        const std::string app = "new-" + std::to_string(to);
        const bool accepted = kNextStates.at(0).count(to) != 0;
        EXPECT_EQ(state.writeState(app, static_cast<AppState>(to)), accepted ? 0 : -1) << app;
        const std::vector<StoredRow> rows = rowsOf(file, app);
        // A refused first write still leaves a row holding 0: target 2 returns -1 and yet adds the
        // application.
        ASSERT_EQ(rows.size(), 1u) << app;
        EXPECT_EQ(blobState(rows[0].blob), accepted ? to : 0u) << app;
    }
}

TEST_F(FeatureStateTest, DuplicateRowsMergeIntoTheFirstWithStateZero) {
    struct Case {
        const char* name;
        int copies;
        std::function<int(FeatureState&, const std::string&)> run;
        int result;
        uint32_t stateAfter;
    };
    // The copies hold 3 and 4, and the two writes are chosen to tell these from the merged 0: 1
    // can be reached from 0 but from neither 3 nor 4, while 2 can be reached from 3 but not from
    // 0.
    const Case cases[] = {
        {"readState", 2, [](FeatureState& s, const std::string& app) { return s.readState(app); },
         0, 0},
        {"readState of three", 3,
         [](FeatureState& s, const std::string& app) { return s.readState(app); }, 0, 0},
        // The target is checked against the merged state 0.
        {"writeState accepted from 0", 2,
         [](FeatureState& s, const std::string& app) { return s.writeState(app, kAppState1); }, 0,
         1},
        {"writeState refused from 0", 2,
         [](FeatureState& s, const std::string& app) { return s.writeState(app, kAppState2); }, -1,
         0},
    };
    FeatureState state("Foo");
    SqlFile file(dbFile("Foo"));
    const int64_t bystander = file.insert("Foo", appRow("bystander", 3));
    for (const Case& c : cases) {
        const std::string app = std::string("dup ") + c.name;
        const int64_t first = file.insert("Foo", appRow(app, 3));
        for (int i = 1; i < c.copies; ++i) {
            file.insert("Foo", appRow(app, 4));
        }
        EXPECT_EQ(c.run(state, app), c.result) << c.name;
        const std::vector<StoredRow> rows = rowsOf(file, app);
        ASSERT_EQ(rows.size(), 1u) << c.name;
        // The surviving row must be the oldest copy, not a new row put in its place.
        EXPECT_EQ(rows[0].rowId, first) << c.name;
        EXPECT_EQ(blobState(rows[0].blob), c.stateAfter) << c.name;
    }
    const std::vector<StoredRow> others = rowsOf(file, "bystander");
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].rowId, bystander);
    EXPECT_EQ(blobState(others[0].blob), 3u);
}

TEST_F(FeatureStateTest, DeleteRowRemovesTheSingleRowOfAnApplication) {
    FeatureState state("Foo");
    SqlFile file(dbFile("Foo"));
    ASSERT_EQ(state.writeState("app", kAppState1), 0);
    state.deleteRow("app");
    EXPECT_TRUE(rowsOf(file, "app").empty());
    EXPECT_EQ(state.readState("app"), kAppState0);
    // The next write starts a fresh row from state 0.
    EXPECT_EQ(state.writeState("app", kAppState1), 0);
    ASSERT_EQ(rowsOf(file, "app").size(), 1u);
    EXPECT_EQ(blobState(rowsOf(file, "app")[0].blob), 1u);
    EXPECT_EQ(mLog->records().size(), 0u) << mLog->dump();

    state.deleteRow("nobody");
    EXPECT_EQ(mLog->count("FeatureState", "deleteRow", "Entry not found in db"), 1);

    // Duplicates are not deleted (the next lookup merges them).
    file.insert("Foo", appRow("twice", 1));
    file.insert("Foo", appRow("twice", 2));
    state.deleteRow("twice");
    // The log is not restarted in between, so the 2 is the message for "nobody" plus this one.
    EXPECT_EQ(mLog->count("FeatureState", "deleteRow", "Entry not found in db"), 2);
    EXPECT_EQ(rowsOf(file, "twice").size(), 2u);
}

TEST_F(FeatureStateTest, EmptyApplicationNameRunsNoSql) {
    FeatureState state("Foo");
    SqlFile file(dbFile("Foo"));
    file.insert("Foo", appRow("only", 1));
    SqlTrace trace(FeatureStatePeer::handle(state));
    EXPECT_EQ(state.readState(""), kAppState0);
    EXPECT_EQ(state.writeState("", kAppState1), -1);
    state.deleteRow("");  // would select, and delete, the only row of the table
    EXPECT_TRUE(trace.statements().empty());
    EXPECT_EQ(file.rows("Foo").size(), 1u);
    EXPECT_EQ(mLog->records().size(), 0u) << mLog->dump();
}

TEST_F(FeatureStateTest, NamesAreStoredExactly) {
    const std::string feature = "My \"odd\" feature";
    {
        FeatureState state(feature);
        ASSERT_TRUE(state.hasDatabase()) << mLog->dump();
        EXPECT_EQ(state.writeState("it's", kAppState1), 0);
        EXPECT_EQ(state.readState("it's"), kAppState1);
        EXPECT_EQ(state.readState("its"), kAppState0);
    }
    SqlFile file(dbFile(feature));
    EXPECT_EQ(file.text("SELECT group_concat(name) FROM sqlite_master"), feature);
    const std::vector<StoredRow> rows = file.rows(feature);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].appName, "it's");
}

// Whether this thread may create a file in `directory` (access() would answer for root's
// permitted rights, not the effective ones).
bool canCreateFileIn(const std::string& directory) {
    const std::string probe = directory + "/probe";
    int fd = open(probe.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

TEST_F(FeatureStateTest, UnusableDatabaseLeavesTheStoreWithoutOne) {
    struct Case {
        const char* name;
        std::function<void(FeatureStateTest&)> prepare;
        bool readOnlyDirectory;
        std::string openMessage;  // of LMDB/openLMdb, or empty
    };
    // An empty openMessage skips the LMDB check below; the report from the FeatureState
    // constructor is required in each case that runs.
    const Case cases[] = {
        {"the data directory is missing",
         [](FeatureStateTest& t) { std::filesystem::remove_all(t.dataDir()); }, false,
         " sql open failed, err=14\n"},
        {"the file is not a database",
         [](FeatureStateTest& t) {
             t.writeFile("data/vendor/lm/FooState.db", std::string(4096, '\x5a'));
         },
         false, ""},
        {"the directory is not writable", [](FeatureStateTest&) {}, true,
         " sql open failed, err=14\n"},
        {"the directory of an existing database is not writable",
         [](FeatureStateTest&) { FeatureState("Foo").writeState("app", kAppState1); }, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case removes the directory and others leave a database in it, so each round
        // rebuilds and empties it.
        mRoot->makeDirs("data/vendor/lm");
        for (const auto& entry : std::filesystem::directory_iterator(dataDir())) {
            std::filesystem::remove(entry.path());
        }
        c.prepare(*this);
        std::string before;
        // Taken after prepare(), so it holds what the failing store will find. With no file it
        // stays empty, and the comparison at the end is skipped.
        if (std::filesystem::exists(dbFile("Foo"))) {
            std::ifstream in(dbFile("Foo"), std::ios::binary);
            before.assign(std::istreambuf_iterator<char>(in), {});
        }
        // prepare() may use a working store, so the log starts anew here and holds only messages
        // of the store under test.
        lm::test::restartLog(mLog);
        {
            // A pointer, so that the restriction begins only when a case needs it and can be ended
            // early by reset(). `state` is declared later, so it is destroyed while the
            // restriction still holds.
            std::unique_ptr<WithoutPermissionOverride> restricted;
            if (c.readOnlyDirectory) {
                chmod(dataDir().c_str(), 0555);
                restricted = std::make_unique<WithoutPermissionOverride>();
                // Permission bits alone do not stop a process with override rights, so the probe
                // confirms that the directory is really closed to writing. Otherwise the store
                // would open normally and the checks below would mean nothing.
                if (canCreateFileIn(dataDir())) {
                    restricted.reset();
                    chmod(dataDir().c_str(), 0755);
                    ADD_FAILURE() << "cannot take away the write permission here";
                    continue;
                }
            }
            FeatureState state("Foo");
            EXPECT_EQ(mLog->count("FeatureState", "FeatureState",
                                  "Foo: Fatal: Error in DBinit - StateDb error=-1"),
                      1)
                << mLog->dump();
            if (!c.openMessage.empty()) {
                EXPECT_EQ(
                    mLog->count("LMDB", "openLMdb", "ERROR:Db=" + dbFile("Foo") + c.openMessage), 1)
                    << mLog->dump();
            }
            expectNoDatabasePaths(state);
        }
        // The next round has to delete files in this directory, which needs the write permission
        // back.
        chmod(dataDir().c_str(), 0755);
        if (!before.empty()) {
            std::ifstream in(dbFile("Foo"), std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
        }
    }
}

TEST_F(FeatureStateTest, NameThatIsNoFileNameInTheDataDirectoryGetsNoDatabase) {
    // The explicit length 3 keeps the zero byte and the b; a plain literal would end at the a.
    const std::string names[] = {"", ".", "..", "a/b", "../Foo", "/abs", std::string("a\0b", 3)};
    for (const std::string& name : names) {
        SCOPED_TRACE("name '" + name + "'");
        lm::test::restartLog(mLog);
        FeatureState state(name);
        EXPECT_EQ(mLog->count("FeatureState", "FeatureState",
                              std::string(name.c_str()) +
                                  ": Fatal: Error in DBinit - unusable name for a state database"),
                  1)
            << mLog->dump();
        expectNoDatabasePaths(state);
    }
    // Nothing was created anywhere under the root.
    std::vector<std::string> entries;
    // Covers the whole root, not just the data directory: "../Foo" would end up as
    // data/vendor/FooState.db. Parents come before their children and each directory listed has at
    // most one entry, so the order is fixed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
        entries.push_back(std::filesystem::relative(entry.path(), root()).string());
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"data", "data/vendor", "data/vendor/lm"}));
}

// The authorizer sees a function call as (SQLITE_FUNCTION, NULL, function name).
int denyCount(void*, int action, const char*, const char* function, const char*, const char*) {
    // The action is tested first because the names can be null for other actions. SQLite passes
    // the function's name in lower case, although the expected message shows COUNT.
    return action == SQLITE_FUNCTION && std::strcmp(function, "count") == 0 ? SQLITE_DENY
                                                                            : SQLITE_OK;
}
int denyReadingRows(void*, int action, const char*, const char* column, const char*, const char*) {
    // Denying one column makes preparing a SELECT that names it fail, while counting the rows
    // still works.
    return action == SQLITE_READ && std::strcmp(column, "rsvdName") == 0 ? SQLITE_DENY : SQLITE_OK;
}
int denyUpdates(void*, int action, const char*, const char*, const char*, const char*) {
    return action == SQLITE_UPDATE ? SQLITE_DENY : SQLITE_OK;
}
int interrupt(void*) {
    // A result other than 0 interrupts the running statement.
    return 1;
}
int refuseCommit(void*) {
    // A result other than 0 turns the commit into a rollback.
    return 1;
}

TEST_F(FeatureStateTest, WriteStateFailsWhenTheStateIsNotStored) {
    struct Case {
        const char* name;
        std::function<void(sqlite3*)> inject;
        const char* function;  // the one that reports the failure
        std::string message;
    };
    const Case cases[] = {
        {"the count does not prepare",
         [](sqlite3* db) { sqlite3_set_authorizer(db, denyCount, nullptr); }, "getCountDR",
         "sql:ERROR:Dbt=Foo info=not authorized to use function: COUNT\n"},
        {"the count does not step",
         [](sqlite3* db) { sqlite3_progress_handler(db, 1, interrupt, nullptr); }, "getCountDR",
         "sql:ERROR:Dbt=Foo info=9\n"},
        {"the row cannot be read",
         [](sqlite3* db) { sqlite3_set_authorizer(db, denyReadingRows, nullptr); },
         "readAllocateDR", "sql:ERROR:Dbt=Foo info=access to Foo.rsvdName is prohibited\n"},
        {"the update does not prepare",
         [](sqlite3* db) { sqlite3_set_authorizer(db, denyUpdates, nullptr); },
         "writeCachedDRToDisk", "ERROR:Dbt=Foo info=not authorized\n"},
        {"the commit fails", [](sqlite3* db) { sqlite3_commit_hook(db, refuseCommit, nullptr); },
         "writeCachedDRToDisk", "sql:ERROR:Dbt=Foo info=constraint failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dataDir());
        mRoot->makeDirs("data/vendor/lm");
        FeatureState state("Foo");
        SqlFile file(dbFile("Foo"));
        const int64_t stored = file.insert("Foo", appRow("app", 1));
        lm::test::restartLog(mLog);
        sqlite3* db = FeatureStatePeer::handle(state);
        c.inject(db);

        EXPECT_EQ(state.writeState("app", kAppState2), -1);  // 1 to 2 is accepted
        EXPECT_EQ(state.writeState("newcomer", kAppState1), -1);
        EXPECT_GE(mLog->count("", c.function, c.message), 1) << mLog->dump();

        sqlite3_set_authorizer(db, nullptr, nullptr);
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        sqlite3_commit_hook(db, nullptr, nullptr);
        // The application keeps its one row and its state; no write was half done.
        const std::vector<StoredRow> rows = rowsOf(file, "app");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].rowId, stored);
        EXPECT_EQ(blobState(rows[0].blob), 1u);
        EXPECT_LE(rowsOf(file, "newcomer").size(), 1u);
    }
}

TEST_F(FeatureStateTest, ExceptionsStayInsideTheOperations) {
    // Long enough that copying it allocates.
    const std::string app = "com.example.an.application.with.a.long.name";
    struct Case {
        const char* function;
        std::function<void(FeatureState&)> run;
    };
    // Each lambda arms the failure itself, right before the call, because 0 means the very next
    // allocation and restartLog() allocates too.
    const Case cases[] = {
        {"readState",
         [&](FeatureState& s) {
             lm::test::failAllocationAfter(0);
             // The stored state is 1, so a 0 cannot have come from the row.
             EXPECT_EQ(s.readState(app), kAppState0);  // the default
         }},
        {"writeState",
         [&](FeatureState& s) {
             lm::test::failAllocationAfter(0);
             // 1 to 2 is an accepted transition, so the -1 comes from the failed allocation.
             EXPECT_EQ(s.writeState(app, kAppState2), -1);
         }},
        {"deleteRow",
         [&](FeatureState& s) {
             lm::test::failAllocationAfter(0);
             s.deleteRow(app);
         }},
    };
    FeatureState state("Foo");
    ASSERT_EQ(state.writeState(app, kAppState1), 0);
    for (const Case& c : cases) {
        lm::test::restartLog(mLog);
        c.run(state);
        EXPECT_EQ(
            mLog->count("FeatureState", c.function,
                        std::string("Foo: Caught exception: std::bad_alloc in ") + c.function),
            1)
            << mLog->dump();
    }
    // None of the three failed calls may have changed the row: the write did not store 2 and the
    // delete did not remove it.
    EXPECT_EQ(state.readState(app), kAppState1);
}

}  // namespace
