// State databases that are damaged, read-only, or whose directory is removed while the store
// runs: the store logs, reports every state it could not store as not stored (never 0), keeps the
// file as it found it, and the other features' stores in the same directory go on. A file of
// garbage bytes and a read-only directory are in FeatureStateTest.UnusableDatabaseLeavesTheStore*.
#include <lm/FeatureState.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "DbTestSupport.h"
#include "LmTestEnv.h"
#include "WithoutPermissionOverride.h"

namespace {

using lm::test::blobState;
using lm::test::SqlFile;
using lm::test::WithoutPermissionOverride;

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FaultDatabaseTest : public lm::test::LmTest {
  protected:
    void SetUp() override {
        LmTest::SetUp();
        mRoot->makeDirs("data/vendor/lm");
    }
    std::string dataDir() const { return root() + "/data/vendor/lm"; }
    std::string dbFile(const std::string& feature) const {
        return dataDir() + "/" + feature + "State.db";
    }
    // The state stored for `app` in `feature`'s file, read by a connection of the test's own; -1
    // when there is no such row.
    long storedState(const std::string& feature, const std::string& app) {
        SqlFile file(dbFile(feature));
        for (const auto& row : file.rows(feature)) {
            if (row.appName == app) {
                return static_cast<long>(blobState(row.blob));
            }
        }
        return -1;
    }
    // A healthy store beside the faulty one stores and reads what it is given.
    void expectHealthyStore(const std::string& feature) {
        FeatureState store(feature);
        ASSERT_TRUE(store.hasDatabase()) << mLog->dump();
        EXPECT_EQ(store.writeState("com.example.mail", kAppState1), 0);
        EXPECT_EQ(store.readState("com.example.mail"), kAppState1);
        EXPECT_EQ(storedState(feature, "com.example.mail"), 1);
    }
};

constexpr int kApps = 300;  // enough rows for several pages
std::string app(int i) {
    return "com.example.application.number." + std::to_string(i);
}

TEST_F(FaultDatabaseTest, ADamagedOrReadOnlyFileIsNeverWrittenAndReportsFailures) {
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> damage;
        bool readOnly;
    };
    const Case cases[] = {
        {"truncated to half",
         [](const std::string& f) {
             ASSERT_EQ(truncate(f.c_str(), std::filesystem::file_size(f) / 2), 0);
         },
         false},
        {"truncated to its first page",
         [](const std::string& f) { ASSERT_EQ(truncate(f.c_str(), 4096), 0); }, false},
        {"truncated inside its header",
         [](const std::string& f) { ASSERT_EQ(truncate(f.c_str(), 50), 0); }, false},
        {"read-only", [](const std::string& f) { ASSERT_EQ(chmod(f.c_str(), 0444), 0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dataDir());
        mRoot->makeDirs("data/vendor/lm");
        {
            FeatureState store("Foo");
            for (int i = 0; i < kApps; ++i) {
                ASSERT_EQ(store.writeState(app(i), kAppState1), 0);
            }
        }
        c.damage(dbFile("Foo"));
        const std::string before = contents(dbFile("Foo"));
        lm::test::restartLog(mLog);
        {
            std::unique_ptr<WithoutPermissionOverride> restricted;
            if (c.readOnly) {
                restricted = std::make_unique<WithoutPermissionOverride>();
            }
            FeatureState store("Foo");
            for (int i = 0; i < kApps; i += 37) {
                const AppState state = store.readState(app(i));
                EXPECT_TRUE(state == kAppState1 || state == kAppState0) << state;
                EXPECT_EQ(store.writeState(app(i), kAppState2), -1) << app(i);
            }
            EXPECT_EQ(store.writeState("com.example.newcomer", kAppState1), -1);
            EXPECT_FALSE(mLog->records().empty());
        }
        EXPECT_EQ(contents(dbFile("Foo")), before);
        if (c.readOnly) {
            // Whatever was stored is still there to read.
            EXPECT_EQ(storedState("Foo", app(0)), 1);
            EXPECT_EQ(storedState("Foo", app(kApps - 1)), 1);
        }
        expectHealthyStore("Bar");
    }
}

TEST_F(FaultDatabaseTest, ADataDirectoryRemovedWhileRunningMakesEveryWriteFail) {
    FeatureState foo("Foo");
    ASSERT_EQ(foo.writeState("com.example.mail", kAppState1), 0);
    std::filesystem::remove_all(dataDir());

    // The connection still writes, into a file that no later open will find.
    EXPECT_EQ(foo.writeState("com.example.mail", kAppState2), -1);
    EXPECT_EQ(foo.writeState("com.example.newcomer", kAppState1), -1);
    EXPECT_EQ(mLog->count("FeatureState", "writeState",
                          "Foo: Fatal: StateDb file is gone, state not stored"),
              2)
        << mLog->dump();
    foo.readState("com.example.mail");  // answers from what the connection holds; no crash

    // Once the directory is back, a store opened afresh works from an empty file.
    mRoot->makeDirs("data/vendor/lm");
    expectHealthyStore("Foo");
    EXPECT_EQ(storedState("Foo", "com.example.newcomer"), -1);
}

}  // namespace
