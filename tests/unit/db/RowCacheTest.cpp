/*
 * Follows rows of a table from getRow to their release, either at once through freeRow or by way
 * of cacheRow and the table's destructor. Both calls empty the caller's vector, so a row has one
 * holder at a time. The tests judge the outcome by return values, by the application names pending
 * in the table and by the captured log lines.
 */
#include <lm/AppState.h>
#include <lm/LMDBDataTable.h>

#include <climits>

#include "DbTestSupport.h"
#include "FailingAllocator.h"
#include "PendingRows.h"

namespace {

using Table = LMDBDataTable<AppState>;
using lm::test::countTagged;
using lm::test::pendingApps;

class RowCacheTest : public lm::test::LmTest {};

void expectFresh(const LMDBDataRow<AppState>& row) {
    EXPECT_EQ(row.rowId, 0);
    EXPECT_EQ(row.intcol1, INT_MAX);
    EXPECT_EQ(row.appName, "");
    EXPECT_EQ(row.rsvdName, "");
    EXPECT_EQ(row.payload, kAppState0);
}

TEST_F(RowCacheTest, GetRowMakesFreshRowsUpToOneHundred) {
    struct Case {
        unsigned long asked;
        size_t made;
    };
    // The cap shows between 100 and 101: a request for 101 or 250 still yields 100 rows, without
    // an error line.
    const Case cases[] = {{0, 0}, {1, 1}, {100, 100}, {101, 100}, {250, 100}};
    Table table("Foo");
    for (const Case& c : cases) {
        Table::vecT rows = table.getRow(c.asked);
        ASSERT_EQ(rows.size(), c.made) << "asked " << c.asked;
        for (const auto* row : rows) {
            ASSERT_NE(row, nullptr);
            expectFresh(*row);
        }
        EXPECT_EQ(table.freeRow(rows), static_cast<int>(c.made));
    }
    EXPECT_EQ(mLog->records().size(), 0u) << mLog->dump();
}

TEST_F(RowCacheTest, GetRowOutOfMemoryReturnsTheRowsMadeSoFar) {
    struct Case {
        int failingAllocation;  // 0: the vector's storage, n: the n-th row
        size_t made;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {3, 2}};
    Table table("Foo");
    for (const Case& c : cases) {
        // The number is how many allocations still succeed: with 3, the vector's storage and two
        // rows are made and the third row fails, so two rows come back.
        lm::test::failAllocationAfter(c.failingAllocation);
        Table::vecT rows = table.getRow(5);
        EXPECT_EQ(rows.size(), c.made) << "failing allocation " << c.failingAllocation;
        EXPECT_EQ(countTagged(*mLog, "ANDR-PERF", "LMDB", "getRow",
                              "ERROR:Dbt=Foo new operator failure, allocated=" +
                                  std::to_string(c.made) + "\n"),
                  1);
        table.freeRow(rows);
        // A fresh log for each case keeps the expected count at exactly 1.
        lm::test::restartLog(mLog);
    }
}

TEST_F(RowCacheTest, CacheRowHandsOverEveryNonNullRowInOrder) {
    Table table("Foo");
    Table::vecT rows = table.getRow(2);
    rows[0]->appName = "first";
    rows[1]->appName = "second";
    rows.insert(rows.begin() + 1, nullptr);

    // The result counts the null entry too, so it is 3 although only two rows become pending.
    EXPECT_EQ(table.cacheRow(rows), 3);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(pendingApps(table), (std::vector<std::string>{"first", "second"}));
}

TEST_F(RowCacheTest, FreeRowReleasesEveryEntry) {
    Table table("Foo");
    Table::vecT none;
    EXPECT_EQ(table.freeRow(none), 0);

    Table::vecT rows = table.getRow(2);
    rows.push_back(nullptr);
    EXPECT_EQ(table.freeRow(rows), 3);
    EXPECT_TRUE(rows.empty());
}

TEST_F(RowCacheTest, DestructorReleasesAndReportsPendingRows) {
    struct Case {
        unsigned long pending;
        int reports;
    };
    for (const Case& c : {Case{2, 1}, Case{0, 0}}) {
        {
            // The inner scope ends the table's life before the log is examined.
            Table table("Foo");
            Table::vecT rows = table.getRow(c.pending);
            table.cacheRow(rows);
        }
        EXPECT_EQ(countTagged(*mLog, "ANDR-PERF-LM", "LMDB", "~LMDBDataTable",
                              "ERROR:Dbt=Foo blstSz=0, clstSz=" + std::to_string(c.pending) + "\n"),
                  c.reports)
            << mLog->dump();
        EXPECT_EQ(mLog->records().size(), static_cast<size_t>(c.reports));
        lm::test::restartLog(mLog);
    }
}

}  // namespace
