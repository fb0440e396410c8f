/*
 * Starts the module while its data directory is missing, then creates the directory and checks
 * that start-up completes.
 */
#include "CoreHarness.h"
#include "probe/TestProbe.h"

namespace lm::test {
namespace {

class CoreDataDirectoryTest : public CoreTest {};

TEST_F(CoreDataDirectoryTest, ADataDirectoryThatAppearsLateIsAccepted) {
    writeFeature("a.xml", {"ProbeA", "libprobefeature.so", {"VENDOR_HINT_ACTIVITY_START"}, {}, ""});
    startModule(false);
    const std::string waiting =
        "Waiting for LM data dir: " + root() + "/data/vendor/lm/, Error: No such file or directory";
    // Seeing this message first proves that start-up met the missing directory; creating it sooner
    // could bypass the wait altogether.
    ASSERT_TRUE(mLog->waitFor("Core", "lmMain", waiting, 2)) << mLog->dump();
    mRoot->makeDirs("data/vendor/lm");
    ASSERT_TRUE(waitReady()) << mLog->dump();
    EXPECT_EQ(probe::eventsStartingWith("create ProbeA").size(), 1u);
}

}  // namespace
}  // namespace lm::test
