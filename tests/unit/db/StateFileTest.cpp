// The state file as others meet it, on real files in the test's root: a lock held by another
// connection, two stores of one name on one file, links planted in place of the file, and the
// modes of the file and its side files under any umask.
#include <lm/FeatureState.h>
#include <lm/LMDBGlobal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "DbTestSupport.h"
#include "FeatureStatePeer.h"

namespace {

namespace fs = std::filesystem;
using lm::test::SqlFile;
using lm::test::waitUntil;

class StateFileTest : public lm::test::LmTest {
  protected:
    void SetUp() override {
        LmTest::SetUp();
        mRoot->makeDirs("data/vendor/lm");
        ASSERT_EQ(LMDBGlobal::LMDBGlobalConfig(), 0);
    }
    void TearDown() override {
        LMDBGlobal::LMDBGlobalDeConfig();
        LmTest::TearDown();
    }

    std::string dataDir() const { return root() + "/data/vendor/lm/"; }
    std::string dbFile(const std::string& feature) const {
        return dataDir() + feature + "State.db";
    }
};

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The scheduler state of thread `tid` of this process ('R' running, 'S' sleeping, ...).
char threadState(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t name = line.rfind(')');  // the thread's name may hold blanks and parentheses
    return name != std::string::npos && name + 2 < line.size() ? line[name + 2] : '?';
}

// Sets `begun` when the connection starts a write transaction.
int onStatement(unsigned, void* begun, void*, void* text) {
    if (std::string(static_cast<const char*>(text)).rfind("BEGIN IMMEDIATE", 0) == 0) {
        static_cast<std::atomic<bool>*>(begun)->store(true);
    }
    return 0;
}

// Another connection holds the write lock; it lets go only once the store's write has met the lock
// and is waiting (its thread asleep inside the write transaction's start). The write then goes
// through, where without a busy timeout it failed at once.
TEST_F(StateFileTest, AWriteWaitsForALockReleasedWithinTheTimeout) {
    FeatureState store("Foo");
    ASSERT_TRUE(store.hasDatabase());
    SqlFile other(dbFile("Foo"));
    other.exec("BEGIN IMMEDIATE");

    std::atomic<bool> begun{false};
    sqlite3_trace_v2(lm::test::FeatureStatePeer::handle(store), SQLITE_TRACE_STMT, onStatement,
                     &begun);
    std::atomic<pid_t> writerTid{0};
    std::atomic<bool> done{false};
    int result = 1;
    std::thread writer([&] {
        writerTid.store(gettid());
        result = store.writeState("app", kAppState1);
        done.store(true);
    });
    EXPECT_TRUE(waitUntil(
        [&] { return done.load() || (begun.load() && threadState(writerTid.load()) == 'S'); }));
    other.exec("COMMIT");
    writer.join();
    sqlite3_trace_v2(lm::test::FeatureStatePeer::handle(store), 0, nullptr, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(store.readState("app"), kAppState1);
    EXPECT_TRUE(mLog->records().empty()) << mLog->dump();
}

// Two features of one name keep their states in one file through two connections; writing at the
// same time, neither loses a write.
TEST_F(StateFileTest, TwoStoresOfOneNameShareTheFileWithoutLosingWrites) {
    constexpr int kApps = 100;
    FeatureState first("Dup");
    FeatureState second("Dup");
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (FeatureState* store : {&first, &second}) {
        const std::string prefix = store == &first ? "a" : "b";
        writers.emplace_back([&failed, store, prefix] {
            for (int i = 0; i < kApps; ++i) {
                failed += store->writeState(prefix + std::to_string(i), kAppState1) != 0 ? 1 : 0;
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(failed.load(), 0);
    SqlFile file(dbFile("Dup"));
    EXPECT_EQ(file.text("SELECT count(*) FROM \"Dup\""), std::to_string(2 * kApps));
    EXPECT_EQ(file.text("SELECT count(DISTINCT appName) FROM \"Dup\" WHERE blob = X'01000000'"),
              std::to_string(2 * kApps));
    EXPECT_TRUE(mLog->records().empty()) << mLog->dump();
}

// A link in place of the state file, to another database or to nothing: no database, one line
// naming the path, and nothing written through the link.
TEST_F(StateFileTest, ALinkInPlaceOfTheFileIsNoDatabase) {
    const std::string foreign = root() + "/elsewhere/Other.db";
    mRoot->makeDirs("elsewhere");
    {
        SqlFile file(foreign);
        file.exec("CREATE TABLE t(x); INSERT INTO t VALUES (42)");
    }
    const std::string foreignBytes = contents(foreign);
    const std::string nowhere = root() + "/elsewhere/Missing.db";
    for (const std::string& target : {foreign, nowhere}) {
        SCOPED_TRACE(target);
        lm::test::restartLog(mLog);
        fs::remove(dbFile("Foo"));
        fs::create_symlink(target, dbFile("Foo"));
        {
            FeatureState store("Foo");
            EXPECT_FALSE(store.hasDatabase());
            EXPECT_EQ(store.writeState("app", kAppState1), -1);
        }
        EXPECT_EQ(mLog->count("LMDB", "openLMdb",
                              "ERROR:Db=" + dbFile("Foo") + " is a symbolic link, not opened\n"),
                  1)
            << mLog->dump();
        EXPECT_EQ(mLog->countPrefix("LMDB", "openLMdb", "ERROR:Db="), 1) << mLog->dump();
        EXPECT_TRUE(fs::is_symlink(dbFile("Foo")));
        for (const char* side : {"-wal", "-shm", "-journal"}) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dbFile("Foo") + side))) << side;
            EXPECT_FALSE(fs::exists(target + side)) << side;
        }
    }
    EXPECT_FALSE(fs::exists(nowhere));
    EXPECT_TRUE(contents(foreign) == foreignBytes) << "the foreign database was written";
    SqlFile file(foreign);
    EXPECT_EQ(file.text("PRAGMA journal_mode"), "delete");
    EXPECT_EQ(file.text("SELECT group_concat(name) FROM sqlite_master"), "t");
}

// Under any umask the file and every side file SQLite makes beside it are owner-only, also when
// an older, wider file is already there.
TEST_F(StateFileTest, TheFileAndItsSideFilesAreOwnerOnly) {
    const struct {
        mode_t umask;
        bool olderFile;  // a 0644 database left by an earlier version
    } cases[] = {{000, false}, {022, false}, {000, true}, {022, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "umask " << std::oct << c.umask << " older file " << c.olderFile);
        fs::remove_all(dataDir());
        mRoot->makeDirs("data/vendor/lm");
        if (c.olderFile) {
            {
                SqlFile file(dbFile("Foo"));
                file.createStateTable("Foo");
            }
            fs::permissions(dbFile("Foo"), fs::perms(0644));
        }
        const mode_t previous = umask(c.umask);
        {
            FeatureState store("Foo");
            ASSERT_TRUE(store.hasDatabase());
            ASSERT_EQ(store.writeState("app", kAppState1), 0);
            std::map<std::string, mode_t> modes;  // while the store is open, with its side files
            for (const auto& entry : fs::directory_iterator(dataDir())) {
                struct stat status {};
                ASSERT_EQ(lstat(entry.path().c_str(), &status), 0);
                modes[entry.path().filename().string()] = status.st_mode & 07777;
            }
            const std::map<std::string, mode_t> expected = {
                {"FooState.db", 0600}, {"FooState.db-shm", 0600}, {"FooState.db-wal", 0600}};
            EXPECT_EQ(modes, expected);
        }
        umask(previous);
    }
}

}  // namespace
