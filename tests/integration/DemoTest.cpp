// The README's main job: lmhost runs the example plug-ins on the demo script.
#include "LmTestEnv.h"
#include "Subprocess.h"

namespace lm::test {
namespace {

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(DemoTest, TheDemoScriptRunsTheExamplesToTheEnd) {
    TempDir root;
    ProcessResult run =
        runProcess({LM_LMHOST, "run", "--root", root.path(), "--config-dir", LM_EXAMPLES_CONFIG_DIR,
                    "--lib-dir", LM_EXAMPLES_LIB_DIR, LM_DEMO_SCRIPT});
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("ready 7: the module answers hints"), std::string::npos) << run.out;
    // Collection cycles complete and reach the feature; idle work ranks the applications.
    EXPECT_GE(occurrences(run.out, "AppClassifier: onCycle() "), 1u) << run.out;
    EXPECT_NE(run.out.find("PreferredApps: rank() "), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace lm::test
