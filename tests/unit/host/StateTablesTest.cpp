#include <LmTestEnv.h>
#include <StateTables.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lm::host {
namespace {

struct Row {
    std::string appName;
    std::vector<unsigned char> blob;
};

// Copies the integer from memory, so the blob is four bytes in the byte order of the machine
// running the test.
std::vector<unsigned char> stateBlob(int32_t state) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&state);
    return {bytes, bytes + sizeof(state)};
}

// A state database as the module writes it: table `table` with the module's columns.
void writeDatabase(const std::string& file, const std::string& table,
                   const std::vector<Row>& rows) {
    sqlite3* db = nullptr;
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with what
    // was written so far.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // SQLite cannot bind an identifier, so the table name is joined into the text; the row values
    // go through placeholders.
    std::string create = "CREATE TABLE \"" + table +
                         "\" (intcol1 INTEGER, appName TEXT NOT null, rsvdName TEXT, blob BLOB)";
    ASSERT_EQ(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    std::string insert = "INSERT INTO \"" + table + "\" (appName, blob) VALUES (?, ?)";
    for (const Row& row : rows) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr), SQLITE_OK);
        // Parameters count from 1, and SQLITE_TRANSIENT makes SQLite take its own copy. The two
        // columns not named in the INSERT stay NULL.
        sqlite3_bind_text(statement, 1, row.appName.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(statement, 2, row.blob.data(), static_cast<int>(row.blob.size()),
                          SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        // Must precede sqlite3_close, which refuses to close a connection that still has open
        // statements.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}

TEST(StateTablesTest, DescribesEveryStateDatabaseOfADirectory) {
    struct Database {
        std::string file;
        std::string table;
        std::vector<Row> rows;
    };
    struct Case {
        const char* name;
        std::vector<Database> databases;
        std::vector<std::pair<std::string, std::string>> otherFiles;  // name, content
        std::vector<std::string> lines;
    };
    // Rows go in unsorted (com.b before com.a) to show that the output is sorted. com.g has two
    // bytes where a state needs four, so its size is reported instead of a state. "State.db" has
    // nothing before the suffix and gives no line.
    const Case cases[] = {
        {"empty directory", {}, {}, {}},
        {"no state databases", {}, {{"notes.txt", "x"}, {"State.db", "x"}}, {}},
        {"every state name",
         {{"LaunchState.db",
           "Launch",
           {{"com.b", stateBlob(1)},
            {"com.a", stateBlob(0)},
            {"com.c", stateBlob(5)},
            {"com.d", stateBlob(98)},
            {"com.e", stateBlob(99)},
            {"com.f", stateBlob(7)},
            {"com.g", {1, 0}}}}},
         {},
         {"state Launch: com.a 0 (new)", "state Launch: com.b 1 (stage 1)",
          "state Launch: com.c 5 (stage 5)", "state Launch: com.d 98 (reset pending)",
          "state Launch: com.e 99 (blocked)", "state Launch: com.f 7 (unknown)",
          "state Launch: com.g blob of 2 bytes"}},
        {"files in name order, an empty table, a file that is no database",
         {{"ZedState.db", "Zed", {{"com.z", stateBlob(2)}}}, {"AbcState.db", "Abc", {}}},
         {{"BadState.db", "not a database at all, but long enough to be looked at"}},
         {"state Abc: no rows", "state Bad: cannot read ", "state Zed: com.z 2 (stage 2)"}},
        {"a table named otherwise",
         {{"OddState.db", "Other", {}}},
         {},
         {"state Odd: cannot read "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps files of earlier cases out of the result.
        lm::test::TempDir dir;
        for (const Database& database : c.databases) {
            writeDatabase(dir.path() + "/" + database.file, database.table, database.rows);
        }
        for (const auto& [name, content] : c.otherFiles) {
            dir.writeFile(name, content);
        }
        std::vector<std::string> lines = StateTables::describe(dir.path());
        // Stops the test on a different count, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
        for (size_t i = 0; i < lines.size(); ++i) {
            // A "cannot read" line ends with the path and SQLite's own words: only its start
            // counts.
            const std::string& expected = c.lines[i];
            // "cannot read " is 12 characters long; the size check keeps the subtraction from
            // wrapping on shorter lines. For "state Bad: cannot read " only the first 23
            // characters of the actual line are compared.
            bool prefixOnly = expected.size() >= 12 &&
                              expected.compare(expected.size() - 12, 12, "cannot read ") == 0;
            EXPECT_EQ(prefixOnly ? lines[i].substr(0, expected.size()) : lines[i], expected);
        }
    }
}

TEST(StateTablesTest, ReadStateTellsAMissingRowFromAMissingDatabaseOrTable) {
    lm::test::TempDir dir;
    writeDatabase(dir.path() + "/LaunchState.db", "Launch",
                  {{"com.a", stateBlob(3)}, {"com.short", {1, 0}}});
    writeDatabase(dir.path() + "/OddState.db", "Other", {});
    dir.writeFile("BadState.db", "not a database at all, but long enough to be looked at");
    struct Case {
        const char* feature;
        const char* app;
        StateTables::Lookup lookup;
        int state;           // for kFound
        std::string detail;  // for kUnreadable
    };
    const Case cases[] = {
        {"Launch", "com.a", StateTables::Lookup::kFound, 3, ""},
        {"Launch", "com.b", StateTables::Lookup::kNoRow, 0, ""},
        {"Launch", "com.a' OR '1'='1", StateTables::Lookup::kNoRow, 0, ""},
        {"Nobody", "com.a", StateTables::Lookup::kNoDatabase, 0, ""},
        {"Odd", "com.a", StateTables::Lookup::kNoTable, 0, ""},
        {"Bad", "com.a", StateTables::Lookup::kUnreadable, 0, "file is not a database"},
        {"Launch", "com.short", StateTables::Lookup::kUnreadable, 0, "a state of 2 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.feature) + " " + c.app);
        int state = -7;
        std::string detail;
        EXPECT_EQ(StateTables::readState(dir.path(), c.feature, c.app, state, detail), c.lookup);
        EXPECT_EQ(state, c.lookup == StateTables::Lookup::kFound ? c.state : -7);
        EXPECT_EQ(detail, c.detail);
    }
}

// The path is never created; describe must return an empty list for it, just as for an empty
// directory.
TEST(StateTablesTest, AMissingDirectoryGivesNoLines) {
    lm::test::TempDir dir;
    EXPECT_TRUE(StateTables::describe(dir.path() + "/absent").empty());
}

}  // namespace
}  // namespace lm::host
