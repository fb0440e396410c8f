/*
 * Runs LMDatabase against SQLite databases, mostly in files, and checks rows, return values, SQL
 * statements and log messages. Rows go in through the database and are checked with SqlFile, a
 * second connection to the same file, or the other way round. A row is allocated by the database
 * and stays valid until it is handed to a write, a delete or deallocateDR. Written rows wait in a
 * pending list until a pass takes them, and the destructor runs a last pass. Faults come from
 * SQLite hooks, a lock held by the second connection, or failing allocations.
 */
#include <lm/AppState.h>
#include <lm/LMDatabase.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "DbTestSupport.h"
#include "FailingAllocator.h"
#include "PendingRows.h"

namespace {

using Database = LMDatabase<AppState>;
using Rows = LMDBDataTable<AppState>::vecT;
using lm::test::appRow;
using lm::test::blobState;
using lm::test::countTagged;
using lm::test::pendingCount;
using lm::test::SqlFile;
using lm::test::SqlTrace;
using lm::test::StoredRow;

constexpr char kTable[] = "Foo";
constexpr char kFile[] = "Foo.db";

// The defaults mean "field not given": an empty string for the names and INT_MAX for intcol1. 0
// and negative numbers are real values of intcol1 and do select rows, so they cannot stand for
// absence.
LMDBDataRowKey key(const std::string& appName, const std::string& rsvdName = "",
                   int32_t intcol1 = INT_MAX) {
    LMDBDataRowKey k;
    k.appName = appName;
    k.rsvdName = rsvdName;
    k.intcol1 = intcol1;
    return k;
}

// Returns a set because a read without ORDER BY promises no order, so such reads are compared by
// membership alone.
std::set<int64_t> rowIds(const Rows& rows) {
    std::set<int64_t> ids;
    for (const auto* row : rows) {
        ids.insert(row->rowId);
    }
    return ids;
}

// Keeps the order of the rows, which is what the ordering test compares.
std::vector<std::string> appNames(const Rows& rows) {
    std::vector<std::string> names;
    for (const auto* row : rows) {
        names.push_back(row->appName);
    }
    return names;
}

class DatabaseTest : public lm::test::LmTest {
  protected:
    void SetUp() override {
        LmTest::SetUp();
        // The trailing slash is needed because the directory and the file name are joined as they
        // stand, as path() does.
        mDir = root() + "/db/";
        mRoot->makeDirs("db");
    }

    std::string path() const { return mDir + kFile; }

    // A database on the file of this test, opened.
    std::unique_ptr<Database> open(const std::string& table = kTable) {
        auto db = std::make_unique<Database>(table, mDir, kFile);
        // EXPECT and not ASSERT, since the fatal form returns without a value and does not compile
        // in a function that returns one. A failed open therefore still hands back the database,
        // and the test goes on.
        EXPECT_EQ(db->openLMdb(), 0) << mLog->dump();
        return db;
    }

    // A fresh row with these fields; `rowId` 0 inserts it.
    static LMDBDataRow<AppState>* row(Database& db, const std::string& appName, AppState state,
                                      int64_t rowId = 0) {
        // The vector dies on return but the row does not: it belongs to the database's allocator,
        // and the caller must pass it to a write, a delete, cacheRow or deallocateDR.
        Rows rows = db.allocateDR<AppState>(1);
        rows[0]->appName = appName;
        rows[0]->payload = state;
        rows[0]->rowId = rowId;
        return rows[0];
    }

    // Messages of the SQL layer, without the allocation and leftover reports.
    int sqlErrors(const std::string& function) const {
        return mLog->countPrefix("", function, "sql:ERROR:") +
               mLog->countPrefix("", function, "ERROR:");
    }

    std::string mDir;
};

TEST_F(DatabaseTest, FileDatabaseHasTheSchemaAndRunsInWalMode) {
    auto db = open();
    // The second connection sees what is in the file itself, not what the tested database believes
    // about it.
    SqlFile file(path());
    EXPECT_EQ(file.text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(file.text("SELECT group_concat(name || ':' || type || ':' || \"notnull\", ' ') FROM "
                        "pragma_table_info('Foo')"),
              "intcol1:INTEGER:0 appName:TEXT:1 rsvdName:TEXT:0 blob:BLOB:0");
    // sqlite_master has one line per table, index, view or trigger, so this also shows that
    // opening created no index.
    EXPECT_EQ(file.text("SELECT group_concat(type || ':' || name) FROM sqlite_master"),
              "table:Foo");

    // Opening an existing database keeps its rows.
    file.insert(kTable, appRow("kept", 1));
    // Closes the first database before the second one opens. The assignment alone would evaluate
    // open() first and have both open on the file at once.
    db.reset();
    db = open();
    EXPECT_EQ(file.rows(kTable).size(), 1u);
    EXPECT_EQ(mLog->records().size(), 0u) << mLog->dump();
}

TEST_F(DatabaseTest, EmptyFileNameOpensAPrivateMemoryDatabase) {
    // With an empty file name the directory is ignored as well, and the path becomes SQLite's name
    // for a database in memory.
    Database db(kTable, mDir, "");
    EXPECT_EQ(db.dbPath(), ":memory:");
    ASSERT_EQ(db.openLMdb(), 0);
    Rows rows{row(db, "app", kAppState2)};
    db.writeDeallocateDR<AppState>(rows);
    LMDBDataRowKey all;
    EXPECT_EQ(db.getCountDR<AppState>(all), 1);
    EXPECT_TRUE(std::filesystem::is_empty(mDir));
    // Each connection to ":memory:" gets a database of its own, so this one has no tables and
    // cannot see the row written above.
    SqlFile other(":memory:");
    EXPECT_EQ(other.text("SELECT count(*) FROM sqlite_master"), "0");
}

// SQLite creates a missing file but not a missing directory, so the open fails with 14,
// SQLITE_CANTOPEN. The inner scope makes the destructor run before the last check, which finds the
// one message of the failed open and nothing from the destruction.
TEST_F(DatabaseTest, FailedOpenLeavesTheDatabaseClosed) {
    const std::string missing = root() + "/absent/";
    {
        Database db(kTable, missing, kFile);
        EXPECT_EQ(db.openLMdb(), -1);
        EXPECT_EQ(db.mDbHandle, nullptr);
        EXPECT_EQ(countTagged(*mLog, "ANDR-PERF-LM", "LMDB", "openLMdb",
                              "ERROR:Db=" + missing + kFile + " sql open failed, err=14\n"),
                  1)
            << mLog->dump();
    }
    // Destroying it ran no SQL and closed nothing.
    EXPECT_EQ(mLog->records().size(), 1u) << mLog->dump();
}

// SQLite reads the file header lazily, so opening the handle succeeds and the first statements
// that touch the file fail. That is why the messages come from running SQL in openLMdb and
// createLMdbTables, and why the handle must be closed again and reset to null.
TEST_F(DatabaseTest, FileThatIsNotADatabaseFailsToOpenAndStaysUntouched) {
    const std::string garbage(4096, '\x5a');
    mRoot->writeFile(std::string("db/") + kFile, garbage);
    {
        Database db(kTable, mDir, kFile);
        EXPECT_EQ(db.openLMdb(), -1);
        EXPECT_EQ(db.mDbHandle, nullptr);
    }
    EXPECT_EQ(countTagged(*mLog, "ANDR-PERF-LM", "", "openLMdb",
                          "sql:ERROR:Dbt=" + path() + " info=file is not a database\n"),
              1);
    EXPECT_EQ(countTagged(*mLog, "ANDR-PERF-LM", "", "createLMdbTables",
                          "ERROR:Dbt=Foo info=file is not a database\n"),
              1);
    EXPECT_EQ(mLog->records().size(), 2u) << mLog->dump();
    // Compares all 4096 bytes, read in binary mode, to show that the failed open neither replaced
    // nor repaired the file.
    std::ifstream in(path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

TEST_F(DatabaseTest, CloseRefusedByTheLibraryKeepsTheHandle) {
    auto db = open();
    // A prepared statement that is not finalized makes sqlite3_close refuse with 5, SQLITE_BUSY,
    // and leaves the connection open. The handle must survive that refusal, or the connection
    // could not be closed later.
    sqlite3_stmt* busy = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db->mDbHandle, "SELECT 1", -1, &busy, nullptr), SQLITE_OK);
    EXPECT_EQ(db->closeLMdb(), -1);
    EXPECT_NE(db->mDbHandle, nullptr);
    EXPECT_EQ(countTagged(*mLog, "ANDR-PERF-LM", "LMDB", "closeLMdb",
                          "ERROR:Db=" + path() + " sql close failed, err=5\n"),
              1)
        << mLog->dump();
    sqlite3_finalize(busy);
    EXPECT_EQ(db->closeLMdb(), 0);
    EXPECT_EQ(db->mDbHandle, nullptr);
    // Closing a database that is already closed does nothing and reports success.
    EXPECT_EQ(db->closeLMdb(), 0);
}

TEST_F(DatabaseTest, KeyClauseNamesThePresentFieldsInOrder) {
    struct Case {
        LMDBDataRowKey key;
        const char* clause;
    };
    // The fields keep the order appName, rsvdName, intcol1, and there is one placeholder per
    // present field. For example, "a" with -5 skips rsvdName and gives two columns and two
    // placeholders. A key without fields adds no text, which selects the whole table.
    const Case cases[] = {
        {key(""), ""},
        {key("a"), "WHERE (appName) = (?) "},
        {key("", "r"), "WHERE (rsvdName) = (?) "},
        {key("", "", 0), "WHERE (intcol1) = (?) "},
        {key("a", "", -5), "WHERE (appName,intcol1) = (?,?) "},
        {key("", "r", 7), "WHERE (rsvdName,intcol1) = (?,?) "},
        {key("a", "r", 7), "WHERE (appName,rsvdName,intcol1) = (?,?,?) "},
    };
    // The database is never opened here, as building the clause needs no connection. The function
    // appends to the text it is given, so the leading "SELECT 1 " must still be there afterwards.
    Database db(kTable, mDir, kFile);
    for (const Case& c : cases) {
        LMDBDataRowKey k = c.key;
        std::string text = "SELECT 1 ";
        db.build_query_for_where_clause(k, text);
        EXPECT_EQ(text, std::string("SELECT 1 ") + c.clause);
    }
}

TEST_F(DatabaseTest, CountAndReadSelectTheRowsOfAKey) {
    auto db = open();
    SqlFile file(path());
    // The rows overlap on purpose: "a" occurs twice, and intcol1 7 with rsvdName "r" occurs under
    // both "a" and "b". One field alone then matches two rows, and a combination is needed to
    // narrow it to one.
    StoredRow plain = appRow("a", 1);
    StoredRow full = appRow("a", 2);
    full.intcol1 = 7;
    full.rsvdName = "r";
    StoredRow other = appRow("b", 3);
    other.intcol1 = 7;
    other.rsvdName = "r";
    StoredRow negative = appRow("c", 5);
    negative.intcol1 = -1;
    const int64_t a = file.insert(kTable, plain);
    const int64_t aFull = file.insert(kTable, full);
    const int64_t b = file.insert(kTable, other);
    const int64_t quote = file.insert(kTable, appRow("it's", 4));
    const int64_t c = file.insert(kTable, negative);

    struct Case {
        LMDBDataRowKey key;
        std::set<int64_t> rows;
    };
    // "A" finds nothing because text compares case-sensitively, and "it's" shows that a quote in a
    // value does no harm to the statement. The last key matches row b in two of its three fields,
    // which is not enough, since the fields are joined by AND.
    const Case cases[] = {
        {key(""), {a, aFull, b, quote, c}},
        {key("a"), {a, aFull}},
        {key("A"), {}},
        {key("it's"), {quote}},
        {key("", "r"), {aFull, b}},
        {key("", "", 7), {aFull, b}},
        {key("", "", -1), {c}},
        {key("a", "", 7), {aFull}},
        {key("a", "r", 7), {aFull}},
        {key("b", "r", 8), {}},
    };
    for (const Case& k : cases) {
        LMDBDataRowKey selection = k.key;
        SCOPED_TRACE("key " + selection.appName + "/" + selection.rsvdName + "/" +
                     std::to_string(selection.intcol1));
        // The count and the read are given the same key and must agree on it.
        EXPECT_EQ(db->getCountDR<AppState>(selection), static_cast<int>(k.rows.size()));
        Rows rows = db->readAllocateDR<AppState>(selection, 0, kLmdbOrderByNone, kLmdbOrderDirNone);
        EXPECT_EQ(rowIds(rows), k.rows);
        db->deallocateDR<AppState>(rows);
    }
    EXPECT_EQ(mLog->records().size(), 0u) << mLog->dump();
}

TEST_F(DatabaseTest, ReadFillsEachRowFromItsColumns) {
    auto db = open();
    SqlFile file(path());
    StoredRow full = appRow("full", 3);
    full.intcol1 = 42;
    full.rsvdName = "reserved";
    // Blobs of an unexpected length: the two bytes 05 01 fill the low end of a zeroed payload and
    // read as 0x0105 on a little-endian machine. In the long one the state 98 comes first and the
    // extra "tail" is ignored.
    StoredRow shortBlob = appRow("short", 0);
    shortBlob.blob = std::string("\x05\x01", 2);
    StoredRow longBlob = appRow("long", 0);
    longBlob.blob = lm::test::stateBlob(98) + "tail";
    StoredRow noBlob = appRow("none", 0);
    noBlob.blob.reset();

    struct Case {
        StoredRow stored;
        int32_t intcol1;
        const char* rsvdName;
        uint32_t payload;
    };
    // NULL columns come back as the same values that mark an absent key field, INT_MAX and the
    // empty string, and a NULL blob gives payload 0.
    const Case cases[] = {
        {full, 42, "reserved", 3},        {appRow("nulls", 4), INT_MAX, "", 4},
        {shortBlob, INT_MAX, "", 0x0105}, {longBlob, INT_MAX, "", 98},
        {noBlob, INT_MAX, "", 0},
    };
    for (const Case& c : cases) {
        const int64_t id = file.insert(kTable, c.stored);
        // Each case has an appName of its own, so the key finds just the row inserted in this
        // round although the earlier ones are still in the table.
        LMDBDataRowKey k = key(*c.stored.appName);
        Rows rows = db->readAllocateDR<AppState>(k, 0, kLmdbOrderByNone, kLmdbOrderDirNone);
        ASSERT_EQ(rows.size(), 1u) << *c.stored.appName;
        EXPECT_EQ(rows[0]->rowId, id);
        EXPECT_EQ(rows[0]->intcol1, c.intcol1);
        EXPECT_EQ(rows[0]->appName, *c.stored.appName);
        EXPECT_EQ(rows[0]->rsvdName, c.rsvdName);
        EXPECT_EQ(static_cast<uint32_t>(rows[0]->payload), c.payload) << *c.stored.appName;
        db->deallocateDR<AppState>(rows);
    }
}

TEST_F(DatabaseTest, ReadOrdersAndLimits) {
    auto db = open();
    SqlFile file(path());
    struct Seed {
        const char* app;
        const char* rsvd;
        std::optional<int64_t> intcol1;
    };
    // The insertion order c, a, d, b differs from each sorted order expected below, so a missing
    // ORDER BY shows up. Row a has no intcol1, and SQLite sorts NULL before numbers, so it comes
    // first ascending and last descending.
    for (const Seed& seed : {Seed{"c", "2", 30}, Seed{"a", "4", std::nullopt}, Seed{"d", "1", 10},
                             Seed{"b", "3", 20}}) {
        StoredRow stored = appRow(seed.app, 1);
        stored.rsvdName = seed.rsvd;
        stored.intcol1 = seed.intcol1;
        file.insert(kTable, stored);
    }

    struct Case {
        unsigned long limit;
        lmdbOrderByCol column;
        lmdbOrderByDir direction;
        const char* orderClause;  // the end of the statement; empty: no ORDER BY at all
        std::vector<std::string> apps;
    };
    // A limit of 0 means that the caller sets none, and a direction without a column is ignored.
    // With limit 2 the statement still ends in the ORDER BY clause with no LIMIT after it: the
    // read stops after enough rows, here "a" and "b".
    const Case cases[] = {
        {0, kLmdbOrderByNone, kLmdbOrderDirNone, "", {"c", "a", "d", "b"}},
        {0, kLmdbOrderByNone, kLmdbOrderDirDesc, "", {"c", "a", "d", "b"}},
        {0, kLmdbOrderByAppName, kLmdbOrderDirNone, " ORDER BY appName ", {"a", "b", "c", "d"}},
        {0, kLmdbOrderByAppName, kLmdbOrderDirAsc, " ORDER BY appName ASC", {"a", "b", "c", "d"}},
        {0, kLmdbOrderByAppName, kLmdbOrderDirDesc, " ORDER BY appName DESC", {"d", "c", "b", "a"}},
        {0, kLmdbOrderByRsvdName, kLmdbOrderDirAsc, " ORDER BY rsvdName ASC", {"d", "c", "b", "a"}},
        {0, kLmdbOrderByIntcol1, kLmdbOrderDirAsc, " ORDER BY intcol1 ASC", {"a", "d", "b", "c"}},
        {0, kLmdbOrderByIntcol1, kLmdbOrderDirDesc, " ORDER BY intcol1 DESC", {"c", "b", "d", "a"}},
        {2, kLmdbOrderByAppName, kLmdbOrderDirAsc, " ORDER BY appName ASC", {"a", "b"}},
        {3, kLmdbOrderByAppName, kLmdbOrderDirDesc, " ORDER BY appName DESC", {"d", "c", "b"}},
        {20000,
         kLmdbOrderByAppName,
         kLmdbOrderDirAsc,
         " ORDER BY appName ASC",
         {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + " column " + std::to_string(c.column) +
                     " direction " + std::to_string(c.direction));
        // Attached to the connection of the tested database and created anew for each case, so it
        // holds the one statement of this read.
        SqlTrace trace(db->mDbHandle);
        LMDBDataRowKey all;
        Rows rows = db->readAllocateDR<AppState>(all, c.limit, c.column, c.direction);
        EXPECT_EQ(appNames(rows), c.apps);
        db->deallocateDR<AppState>(rows);
        ASSERT_EQ(trace.statements().size(), 1u);
        const std::string statement = trace.statements()[0];
        const std::string clause = c.orderClause;
        // An empty clause needs a check of its own, because a comparison of the end of the
        // statement with an empty string would succeed for any statement.
        if (clause.empty()) {
            EXPECT_EQ(statement.find("ORDER BY"), std::string::npos) << statement;
        } else {
            // Must be fatal: with a shorter statement the unsigned subtraction on the next line
            // would wrap around and substr would throw.
            ASSERT_GE(statement.size(), clause.size());
            EXPECT_EQ(statement.substr(statement.size() - clause.size()), clause) << statement;
        }
    }
}

TEST_F(DatabaseTest, ReadReturnsAtMostTenThousandRows) {
    auto db = open();
    SqlFile file(path());
    // One transaction around the 10005 inserts, since otherwise each of them would commit on its
    // own and the test would be much slower.
    file.exec("BEGIN");
    for (int i = 0; i < 10005; ++i) {
        file.insert(kTable, appRow("app" + std::to_string(i), 1));
    }
    file.exec("COMMIT");
    struct Case {
        unsigned long limit;
        size_t rows;
    };
    // The cap of 10000 rows holds for no limit (0) and for limits above it, such as 10001 and
    // 20000. Limits up to the cap are taken as given.
    for (const Case& c : {Case{0, 10000}, Case{20000, 10000}, Case{10001, 10000},
                          Case{10000, 10000}, Case{3, 3}, Case{1, 1}}) {
        LMDBDataRowKey all;
        Rows rows = db->readAllocateDR<AppState>(all, c.limit, kLmdbOrderByNone, kLmdbOrderDirNone);
        EXPECT_EQ(rows.size(), c.rows) << "limit " << c.limit;
        db->deallocateDR<AppState>(rows);
    }
    LMDBDataRowKey all;
    // The cap belongs to reading, and the count still reports the 10005 rows in the table.
    EXPECT_EQ(db->getCountDR<AppState>(all), 10005);
}

TEST_F(DatabaseTest, WritePassInsertsAndUpdatesInOneTransaction) {
    auto db = open();
    SqlFile file(path());
    const int64_t stored = file.insert(kTable, appRow("stored", 1));

    LMDBDataRow<AppState>* full = row(*db, "it's new", kAppState2);
    full->intcol1 = 5;
    full->rsvdName = "r";
    // The row id decides the statement: the middle row carries the id of a stored row and becomes
    // an UPDATE, while the other two have 0 and become INSERTs. The update sits between the
    // inserts, so the pass has to switch statements within one transaction.
    Rows rows{full, row(*db, "stored", kAppState3, stored), row(*db, "bare", kAppState4)};
    SqlTrace trace(db->mDbHandle);
    EXPECT_EQ(db->writeDeallocateDR<AppState>(rows), 3);
    // The vector is emptied because its rows now belong to the database, and none may stay pending
    // after a pass that took them.
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(pendingCount(*db), 0u);

    EXPECT_EQ(trace.countStarting("BEGIN IMMEDIATE TRANSACTION;"), 1);
    EXPECT_EQ(trace.countStarting("INSERT INTO "), 2);
    EXPECT_EQ(trace.countStarting("UPDATE "), 1);
    EXPECT_EQ(trace.countStarting("COMMIT TRANSACTION;"), 1);
    // One BEGIN, two INSERTs, one UPDATE and one COMMIT make five, so the pass ran no other
    // statement.
    EXPECT_EQ(trace.statements().size(), 5u);

    const std::vector<StoredRow> table = file.rows(kTable);
    ASSERT_EQ(table.size(), 3u);
    // The updated row keeps its row id, so it was changed in place and not deleted and inserted
    // again.
    EXPECT_EQ(table[0].rowId, stored);
    EXPECT_EQ(table[0].appName, "stored");
    EXPECT_EQ(blobState(table[0].blob), 3u);
    EXPECT_EQ(table[1].appName, "it's new");
    EXPECT_EQ(table[1].intcol1, 5);
    EXPECT_EQ(table[1].rsvdName, "r");
    EXPECT_EQ(blobState(table[1].blob), 2u);
    // A row without intcol1 and rsvdName stores NULLs, also after a row that had both.
    EXPECT_EQ(table[2].appName, "bare");
    EXPECT_EQ(table[2].intcol1, std::nullopt);
    EXPECT_EQ(table[2].rsvdName, std::nullopt);
    EXPECT_EQ(blobState(table[2].blob), 4u);
    EXPECT_EQ(mLog->records().size(), 0u) << mLog->dump();
}

TEST_F(DatabaseTest, EmptyWritePassCommitsAnEmptyTransaction) {
    auto db = open();
    SqlTrace trace(db->mDbHandle);
    // Both ways to start a pass open and commit a transaction even with nothing pending, and both
    // report 0.
    EXPECT_EQ(db->writeCachedDRToDisk<AppState>(), 0);
    EXPECT_EQ(db->LMDatabaseWriteCachedToDisk(), 0);
    EXPECT_EQ(trace.statements(),
              (std::vector<std::string>{"BEGIN IMMEDIATE TRANSACTION;", "COMMIT TRANSACTION;",
                                        "BEGIN IMMEDIATE TRANSACTION;", "COMMIT TRANSACTION;"}));
}

// A commit hook that returns a value other than 0 makes SQLite turn the COMMIT into a ROLLBACK.
// The transaction is then already over, so the pass's own rollback finds none and logs a second
// message.
int refuseCommit(void*) {
    return 1;
}

TEST_F(DatabaseTest, WritePassReportsEveryChangeThatWasNotStored) {
    // Each case injects its fault into a freshly opened database, hands over the rows, runs one
    // pass and compares its result, what is still pending, the log and the table. inject gets the
    // tested database and a second connection to its file.
    struct Case {
        const char* name;
        std::function<void(Database&, SqlFile&)> inject;
        std::vector<std::string> apps;  // "" makes a row that violates NOT NULL
        int result;
        std::vector<std::string> stored;
        size_t pendingAfter;
        std::vector<std::string> messages;  // of writeCachedDRToDisk
    };
    // The numbers in the messages are SQLite result codes. A failed step is logged twice, with 19
    // for the NOT NULL violation and 5 for the held write lock; a failed bind is logged once with
    // 18, SQLITE_TOOBIG. That bind fails because the name has 28 characters and the limit is 20,
    // while "good" fits. The pass goes on after a failed row, so "good" is stored although the
    // result is -1.
    const Case cases[] = {
        {"a row fails to step",
         [](Database&, SqlFile&) {},
         {"good", ""},
         -1,
         {"good"},
         0,
         {"sql:ERROR:Dbt=Foo info=19\n", "sql:ERROR:Dbt=Foo info=19\n"}},
        // Bindings outlast a reset: a row whose bind failed must not be stored with the values of
        // the row before it.
        {"a value does not bind",
         [](Database& db, SqlFile&) { sqlite3_limit(db.mDbHandle, SQLITE_LIMIT_LENGTH, 20); },
         {"good", "a name longer than the limit"},
         -1,
         {"good"},
         0,
         {"sql:ERROR:Dbt=Foo info=18\n"}},
        {"the commit fails",
         [](Database& db, SqlFile&) { sqlite3_commit_hook(db.mDbHandle, refuseCommit, nullptr); },
         {"lost"},
         -1,
         {},
         0,
         {"sql:ERROR:Dbt=Foo info=constraint failed\n",
          "sql:ERROR:Dbt=Foo info=cannot rollback - no transaction is active\n"}},
        {"the statements do not prepare",
         [](Database& db, SqlFile&) {
             // With the table gone the statements cannot be prepared, and the pass gives up before
             // it takes the row. This is the one case that leaves the row pending; in the others
             // the rows are released even if they were not stored.
             sqlite3_exec(db.mDbHandle, "DROP TABLE Foo", nullptr, nullptr, nullptr);
         },
         {"pending"},
         -1,
         {},
         1,
         {"ERROR:Dbt=Foo info=no such table: Foo\n"}},
        {"another connection holds the write lock",
         [](Database&, SqlFile& other) { other.exec("BEGIN IMMEDIATE"); },
         {"lost"},
         -1,
         {},
         0,
         {"sql:ERROR:Dbt=Foo info=database is locked\n",
          "sql:ERROR:Dbt=Foo info=cannot rollback - no transaction is active\n",
          "sql:ERROR:Dbt=Foo info=5\n", "sql:ERROR:Dbt=Foo info=5\n",
          "sql:ERROR:Dbt=Foo info=cannot commit - no transaction is active\n",
          "sql:ERROR:Dbt=Foo info=cannot rollback - no transaction is active\n"}},
        // Its BEGIN fails and its rollback ends the open transaction, so each row commits alone.
        {"a transaction is already open",
         [](Database& db, SqlFile&) {
             // The open transaction makes the pass's BEGIN IMMEDIATE fail. The result is still 0,
             // as the row itself was stored; the three messages show how the pass ran without a
             // transaction around it.
             sqlite3_exec(db.mDbHandle, "BEGIN", nullptr, nullptr, nullptr);
         },
         {"stored"},
         0,
         {"stored"},
         0,
         {"sql:ERROR:Dbt=Foo info=cannot start a transaction within a transaction\n",
          "sql:ERROR:Dbt=Foo info=cannot commit - no transaction is active\n",
          "sql:ERROR:Dbt=Foo info=cannot rollback - no transaction is active\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In WAL mode recent commits live in the "-wal" file and its index in "-shm", so both go
        // with the main file. The database of the previous round is already closed here, and each
        // case starts with an empty table.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(path() + suffix);
        }
        lm::test::restartLog(mLog);
        auto db = open();
        SqlFile other(path());
        // A timeout of 0 makes the second connection fail at once on a lock instead of waiting for
        // it.
        sqlite3_busy_timeout(other.handle(), 0);
        c.inject(*db, other);
        Rows rows;
        for (const std::string& app : c.apps) {
            rows.push_back(row(*db, app, kAppState1));
        }
        // Handing rows over only makes them pending, so the pass can be started separately and its
        // own result checked.
        db->cacheRow(rows);
        EXPECT_EQ(db->writeCachedDRToDisk<AppState>(), c.result);
        EXPECT_EQ(pendingCount(*db), c.pendingAfter);

        std::vector<std::string> messages;
        for (const auto& record : mLog->records()) {
            EXPECT_EQ(record.tag, "ANDR-PERF-LM");
            const std::string head = "writeCachedDRToDisk() ";
            ASSERT_EQ(record.text.compare(0, head.size(), head), 0) << record.text;
            // Cuts off the function name and whatever follows it up to the first colon with a
            // space. The colons in "sql:ERROR:Dbt=Foo" have no space after them, so the message
            // itself stays whole.
            messages.push_back(record.text.substr(record.text.find(": ") + 2));
        }
        EXPECT_EQ(messages, c.messages);

        // Takes the fault away before the table is read and before the database is destroyed,
        // since the destructor runs a pass of its own that the hook would refuse as well.
        sqlite3_commit_hook(db->mDbHandle, nullptr, nullptr);
        // Releases the write lock of the case that took one. In the other cases the statement
        // fails, and its result is ignored.
        sqlite3_exec(other.handle(), "ROLLBACK", nullptr, nullptr, nullptr);  // when it has one
        lm::test::restartLog(mLog);
        if (c.pendingAfter == 0) {
            std::vector<std::string> stored;
            for (const StoredRow& r : other.rows(kTable)) {
                stored.push_back(*r.appName);
            }
            EXPECT_EQ(stored, c.stored);
        } else {
            // The table no longer exists, so there are no rows to compare. The last pass of the
            // destructor fails in the same way, and the row that is still pending is released and
            // reported as clstSz=1.
            db.reset();
            EXPECT_EQ(countTagged(*mLog, "ANDR-PERF-LM", "LMDB", "~LMDBDataTable",
                                  "ERROR:Dbt=Foo blstSz=0, clstSz=1\n"),
                      1)
                << mLog->dump();
        }
    }
}

TEST_F(DatabaseTest, DeleteRemovesStoredRowsAndReleasesAll) {
    auto db = open();
    SqlFile file(path());
    const int64_t gone = file.insert(kTable, appRow("gone", 1));
    const int64_t kept = file.insert(kTable, appRow("kept", 1));
    // The second row has id 0 and so no counterpart in the table. It is released without a DELETE
    // but still counts: the result is 2 with a single DELETE in the trace.
    Rows rows{row(*db, "gone", kAppState1, gone), row(*db, "never stored", kAppState1)};
    SqlTrace trace(db->mDbHandle);
    EXPECT_EQ(db->deleteDeallocateDR<AppState>(rows), 2);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(trace.countStarting("BEGIN IMMEDIATE TRANSACTION;"), 1);
    EXPECT_EQ(trace.countStarting("DELETE FROM "), 1);
    EXPECT_EQ(trace.countStarting("COMMIT TRANSACTION;"), 1);
    const std::vector<StoredRow> table = file.rows(kTable);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].rowId, kept);

    // A delete statement that does not prepare releases the rows and reports 0.
    sqlite3_exec(db->mDbHandle, "DROP TABLE Foo", nullptr, nullptr, nullptr);
    // The vector was emptied by the first delete and is filled again with a row whose id is still
    // valid, so the missing table is what makes this delete fail.
    rows = {row(*db, "kept", kAppState1, kept)};
    EXPECT_EQ(db->deleteDeallocateDR<AppState>(rows), 0);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(countTagged(*mLog, "ANDR-PERF", "", "deleteDeallocateDR",
                          "sql:ERROR:Dbt=Foo info=no such table: Foo\n"),
              1)
        << mLog->dump();
}

TEST_F(DatabaseTest, DeleteThatCannotWriteReportsEachFailureAndReleasesTheRows) {
    auto db = open();
    SqlFile other(path());
    const int64_t stored = other.insert(kTable, appRow("stays", 1));
    // The second connection holds the write lock while the delete runs. BEGIN IMMEDIATE is
    // refused, and the DELETE then runs without a transaction and is refused too.
    other.exec("BEGIN IMMEDIATE");
    Rows rows{row(*db, "stays", kAppState1, stored)};
    // The result counts the row that was handled and released, not one removed from the table; the
    // row is still there once the lock is gone.
    EXPECT_EQ(db->deleteDeallocateDR<AppState>(rows), 1);
    EXPECT_TRUE(rows.empty());
    other.exec("COMMIT");
    EXPECT_EQ(other.rows(kTable).size(), 1u);

    std::vector<std::string> messages;
    for (const auto& record : mLog->records()) {
        EXPECT_EQ(record.tag, "ANDR-PERF");
        const std::string head = "deleteDeallocateDR() ";
        ASSERT_EQ(record.text.compare(0, head.size(), head), 0) << record.text;
        messages.push_back(record.text.substr(record.text.find(": ") + 2));
    }
    // In order: the refused BEGIN and the rollback that follows it, the failed step logged twice
    // with 5, SQLITE_BUSY, then the COMMIT and its rollback, neither of which finds a transaction.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "sql:ERROR:Dbt=Foo info=database is locked\n",
                            "sql:ERROR:Dbt=Foo info=cannot rollback - no transaction is active\n",
                            "sql:ERROR:Dbt=Foo info=5\n",
                            "sql:ERROR:Dbt=Foo info=5\n",
                            "sql:ERROR:Dbt=Foo info=cannot commit - no transaction is active\n",
                            "sql:ERROR:Dbt=Foo info=cannot rollback - no transaction is active\n",
                        }));
}

TEST_F(DatabaseTest, ClosedDatabaseRunsNoSql) {
    {
        // Constructed but never opened, so there is no connection. The operations must notice
        // that, run no SQL and log nothing, and still keep their promises about who owns the rows.
        Database db(kTable, mDir, kFile);
        LMDBDataRowKey all;
        EXPECT_EQ(db.createLMdbTables<AppState>(), 0);
        EXPECT_EQ(db.writeCachedDRToDisk<AppState>(), 0);
        EXPECT_EQ(db.getCountDR<AppState>(all), 0);
        EXPECT_TRUE(
            db.readAllocateDR<AppState>(all, 0, kLmdbOrderByNone, kLmdbOrderDirNone).empty());
        Rows doomed{row(db, "a", kAppState1, 1), row(db, "b", kAppState1)};
        // Both rows are released and counted, the one with a row id as well, although no DELETE
        // could run for it.
        EXPECT_EQ(db.deleteDeallocateDR<AppState>(doomed), 2);
        EXPECT_TRUE(doomed.empty());
        Rows kept{row(db, "c", kAppState1)};
        // The result 1 says that the row was taken over. Without a connection it cannot be stored,
        // so it stays pending.
        EXPECT_EQ(db.writeDeallocateDR<AppState>(kept), 1);
        EXPECT_EQ(pendingCount(db), 1u);
        EXPECT_EQ(mLog->records().size(), 0u) << mLog->dump();
    }
    // The row handed over stays pending until the destructor releases it.
    EXPECT_EQ(countTagged(*mLog, "ANDR-PERF-LM", "LMDB", "~LMDBDataTable",
                          "ERROR:Dbt=Foo blstSz=0, clstSz=1\n"),
              1);
    // Neither the constructor nor the operations create the file; that takes openLMdb.
    EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(DatabaseTest, DestructorWritesPendingRows) {
    auto db = open();
    Rows rows{row(*db, "late", kAppState5)};
    db->cacheRow(rows);
    // No pass was started by hand, so the row read from the file below can only have come from the
    // destructor. It must run the pass before it closes the connection.
    db.reset();
    SqlFile file(path());
    const std::vector<StoredRow> table = file.rows(kTable);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(blobState(table[0].blob), 5u);
    EXPECT_EQ(mLog->records().size(), 0u) << mLog->dump();
}

// The authorizer sees a function call as (SQLITE_FUNCTION, NULL, function name).
int denyCount(void*, int action, const char*, const char* function, const char*, const char*) {
    // The action is tested first because the strings passed for other actions may be null, and
    // strcmp must not see a null pointer. For SQLITE_FUNCTION the name is always present.
    return action == SQLITE_FUNCTION && std::strcmp(function, "count") == 0 ? SQLITE_DENY
                                                                            : SQLITE_OK;
}

// A progress handler that returns a value other than 0 aborts the running statement with 9,
// SQLITE_INTERRUPT.
int interrupt(void*) {
    return 1;
}

TEST_F(DatabaseTest, CountAndReadFailuresAreReported) {
    auto db = open();
    SqlFile file(path());
    file.insert(kTable, appRow("app", 1));
    struct Case {
        const char* name;
        std::function<void(sqlite3*)> inject;
        std::string countMessage;
    };
    // The authorizer acts while a statement is prepared and the progress handler while it runs, so
    // the first two cases fail at different stages. Dropping the table cannot be undone and has to
    // come last, because the cases share one database.
    const Case cases[] = {
        {"count does not prepare",
         [](sqlite3* h) { sqlite3_set_authorizer(h, denyCount, nullptr); },
         "sql:ERROR:Dbt=Foo info=not authorized to use function: COUNT\n"},
        {"count does not step",
         [](sqlite3* h) { sqlite3_progress_handler(h, 1, interrupt, nullptr); },
         "sql:ERROR:Dbt=Foo info=9\n"},
        {"no table",
         [](sqlite3* h) { sqlite3_exec(h, "DROP TABLE Foo", nullptr, nullptr, nullptr); },
         "sql:ERROR:Dbt=Foo info=no such table: Foo\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lm::test::restartLog(mLog);
        c.inject(db->mDbHandle);
        LMDBDataRowKey k = key("app");
        // A failed count gives -1, which keeps it apart from 0, the count of a key without rows.
        EXPECT_EQ(db->getCountDR<AppState>(k), -1);
        EXPECT_EQ(countTagged(*mLog, "ANDR-PERF", "", "getCountDR", c.countMessage), 1)
            << mLog->dump();
        // Removes both hooks whichever one was set, so that the next case meets its own fault
        // alone.
        sqlite3_set_authorizer(db->mDbHandle, nullptr, nullptr);
        sqlite3_progress_handler(db->mDbHandle, 0, nullptr, nullptr);
    }
    // The table is gone: reading reports it and returns nothing.
    LMDBDataRowKey k = key("app");
    EXPECT_TRUE(db->readAllocateDR<AppState>(k, 0, kLmdbOrderByNone, kLmdbOrderDirNone).empty());
    EXPECT_EQ(countTagged(*mLog, "ANDR-PERF", "", "readAllocateDR",
                          "sql:ERROR:Dbt=Foo info=no such table: Foo\n"),
              1);
}

TEST_F(DatabaseTest, ReadThatFailsMidwayReturnsTheRowsReadSoFar) {
    auto db = open();
    SqlFile file(path());
    for (int i = 0; i < 50; ++i) {
        file.insert(kTable, appRow("app", 1));
    }
    // Interrupts the read after a few hundred virtual-machine steps.
    int calls = 0;
    // The handler is called about every 200 virtual-machine steps. It lets the first call pass and
    // stops the statement at the second, so the read ends after some 400 steps, with a part of the
    // 50 rows delivered.
    sqlite3_progress_handler(
        db->mDbHandle, 200, [](void* count) { return ++*static_cast<int*>(count) > 1 ? 1 : 0; },
        &calls);
    LMDBDataRowKey k = key("app");
    Rows rows = db->readAllocateDR<AppState>(k, 0, kLmdbOrderByNone, kLmdbOrderDirNone);
    // The rows read before the interruption are returned and belong to the caller, who must
    // release them as after a full read. The log is the sign that the result is incomplete.
    EXPECT_GT(rows.size(), 0u);
    EXPECT_LT(rows.size(), 50u);
    EXPECT_EQ(countTagged(*mLog, "ANDR-PERF", "", "readAllocateDR", "sql:ERROR:Dbt=Foo info=9\n"),
              1)
        << mLog->dump();
    db->deallocateDR<AppState>(rows);
}

TEST_F(DatabaseTest, ExceptionsAreCaughtInsideEachOperation) {
    struct Case {
        const char* function;
        const char* tag;
        std::function<void(Database&)> run;
    };
    const Case cases[] = {
        {"getCountDR", "ANDR-PERF",
         [](Database& db) {
             // The key is built before the fault is armed, so that the failing allocation falls
             // into the operation and not into this helper.
             LMDBDataRowKey k = key("app");
             lm::test::failAllocationAfter(0);
             EXPECT_EQ(db.getCountDR<AppState>(k), -1);
         }},
        {"readAllocateDR", "ANDR-PERF",
         [](Database& db) {
             LMDBDataRowKey k = key("app");
             lm::test::failAllocationAfter(0);
             EXPECT_TRUE(
                 db.readAllocateDR<AppState>(k, 0, kLmdbOrderByNone, kLmdbOrderDirNone).empty());
         }},
        {"writeCachedDRToDisk", "ANDR-PERF-LM",
         [](Database& db) {
             Rows rows{row(db, "app", kAppState1)};
             db.cacheRow(rows);
             lm::test::failAllocationAfter(0);
             EXPECT_EQ(db.writeCachedDRToDisk<AppState>(), -1);
             // The exception came before the row was taken from the pending list, so nothing is
             // lost and a later pass can store it.
             EXPECT_EQ(pendingCount(db), 1u);  // written by the destructor
         }},
        {"deleteDeallocateDR", "ANDR-PERF",
         [](Database& db) {
             // The null entry shows that a delete tolerates one and counts it. The result is 2 and
             // the vector is emptied although the exception cut the delete short.
             Rows rows{row(db, "app", kAppState1, 1), nullptr};
             lm::test::failAllocationAfter(0);
             EXPECT_EQ(db.deleteDeallocateDR<AppState>(rows), 2);
             EXPECT_TRUE(rows.empty());
         }},
        {"createLMdbTables", "ANDR-PERF-LM",
         [](Database& db) {
             lm::test::failAllocationAfter(0);
             EXPECT_EQ(db.createLMdbTables<AppState>(), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        auto db = open();
        lm::test::restartLog(mLog);
        c.run(*db);  // arms the fault right before the operation
        // Disarms the fault before the checks, which allocate strings of their own.
        lm::test::failAllocationAfter(-1);
        EXPECT_EQ(countTagged(*mLog, c.tag, "LMDB", c.function,
                              std::string("Caught exception: std::bad_alloc in ") + c.function),
                  1)
            << mLog->dump();
    }
    SqlFile file(path());
    // The one row is "app" from the write case, stored when the database of that round was
    // destroyed. It was the first insert and so has row id 1, the id the delete case used, which
    // shows that the interrupted delete removed nothing.
    EXPECT_EQ(file.rows(kTable).size(), 1u);
}

TEST_F(DatabaseTest, TableNamesAreQuotedIdentifiers) {
    // The name holds quotes, a semicolon and a comment mark, which would end the name or start a
    // new statement if it were pasted into SQL unquoted. Creating, writing, counting, reading and
    // deleting each build a statement with it.
    const std::string odd = "odd \"name\"; DROP TABLE x; --";
    {
        auto db = open(odd);
        Rows rows{row(*db, "app", kAppState1)};
        db->writeDeallocateDR<AppState>(rows);
        LMDBDataRowKey k = key("app");
        EXPECT_EQ(db->getCountDR<AppState>(k), 1);
        rows = db->readAllocateDR<AppState>(k, 0, kLmdbOrderByAppName, kLmdbOrderDirAsc);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(db->deleteDeallocateDR<AppState>(rows), 1);
        EXPECT_EQ(db->getCountDR<AppState>(k), 0);
    }
    SqlFile file(path());
    // A single table with exactly this name shows that the inner quotes were kept and that no part
    // of the name ran as SQL.
    EXPECT_EQ(file.text("SELECT group_concat(name, '|') FROM sqlite_master"), odd);
    EXPECT_EQ(mLog->records().size(), 0u) << mLog->dump();
}

TEST_F(DatabaseTest, ReadsTablesCreatedWithoutQuotes) {
    {
        // Creates the table with an unquoted name, and the scope closes this connection before the
        // database opens the same file.
        SqlFile file(path());
        file.exec(
            "CREATE TABLE Foo(intcol1 INTEGER, appName TEXT NOT null, rsvdName TEXT, blob "
            "BLOB)");
        file.insert(kTable, appRow("old", 2));
    }
    auto db = open();
    LMDBDataRowKey k = key("old");
    Rows rows = db->readAllocateDR<AppState>(k, 0, kLmdbOrderByNone, kLmdbOrderDirNone);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->payload, kAppState2);
    db->deallocateDR<AppState>(rows);
    SqlFile file(path());
    // Still one entry: opening recognised the existing table under its quoted name and did not
    // create a second one.
    EXPECT_EQ(file.text("SELECT count(*) FROM sqlite_master"), "1");
}

TEST_F(DatabaseTest, RowsHandedOverDuringPassesAreEachStoredOnce) {
    auto db = open();
    constexpr int kThreads = 4;
    constexpr int kRowsPerThread = 100;
    std::atomic<int> finished{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kRowsPerThread; ++i) {
                Rows rows = db->allocateDR<AppState>(1);
                // Each name is unique, from "t0-0" to "t3-99", so a row stored twice can be told
                // from two different rows.
                rows[0]->appName = "t" + std::to_string(t) + "-" + std::to_string(i);
                db->cacheRow(rows);
            }
            // The release here pairs with the acquire in the loop below: once that loop reads 4,
            // the rows handed over by each producer are visible to the pass that follows.
            finished.fetch_add(1, std::memory_order_release);
        });
    }
    // Only this thread runs passes; it stops after a pass that began when every producer was done.
    bool lastPass = false;
    while (!lastPass) {
        // Read before the pass and not after it. A producer could hand over its last row while a
        // pass is running and then count itself finished, and that row would need one more pass.
        lastPass = finished.load(std::memory_order_acquire) == kThreads;
        EXPECT_EQ(db->writeCachedDRToDisk<AppState>(), 0);
    }
    for (auto& producer : producers) {
        producer.join();
    }
    EXPECT_EQ(pendingCount(*db), 0u);
    SqlFile file(path());
    // Expects 4 times 100 rows. A lost row would lower both numbers, for example to 399/399, while
    // a row stored twice would raise the first alone, to 401/400.
    EXPECT_EQ(file.text("SELECT count(*) || '/' || count(DISTINCT appName) FROM Foo"), "400/400");
}

TEST_F(DatabaseTest, MemscpyCopiesTheSmallerSize) {
    struct Case {
        unsigned long destination;
        unsigned long source;
        unsigned long copied;
    };
    for (const Case& c : {Case{4, 2, 2}, Case{2, 4, 2}, Case{4, 4, 4}, Case{4, 0, 0}}) {
        // The target starts as zeros and the source has none, so a byte copied too many is
        // visible. For a destination of 2 and a source of 4 the result is 1, 2, 0, 0 and the
        // returned count is 2.
        unsigned char to[4] = {0, 0, 0, 0};
        const unsigned char from[4] = {1, 2, 3, 4};
        EXPECT_EQ(Database::LMDB_memscpy(to, c.destination, from, c.source), c.copied);
        for (unsigned long i = 0; i < 4; ++i) {
            EXPECT_EQ(to[i], i < c.copied ? from[i] : 0) << c.destination << "/" << c.source;
        }
    }
}

}  // namespace
