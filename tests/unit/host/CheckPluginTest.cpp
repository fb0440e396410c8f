// lmhost check-plugin, run as a user runs it: test features that each break the host's contract
// one way are caught and named, and the example plug-ins pass.
#include <LmTestEnv.h>
#include <Subprocess.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace lm::host {
namespace {

using Outcome = lm::test::ProcessResult;

Outcome checkPlugin(const std::vector<std::string>& options, const std::string& configDir,
                    const std::string& libDir) {
    std::vector<std::string> args{LMHOST_PATH, "check-plugin", "--lib-dir", libDir};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(configDir);
    return lm::test::runProcess(args);
}

// The table line of `feature` and `hook`, or empty.
std::string rowOf(const std::string& out, const std::string& feature, const std::string& hook) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first;
        std::string second;
        words >> first >> second;
        if (first == feature && second == hook) {
            return line;
        }
    }
    return std::string();
}

std::string verdictOf(const std::string& row) {
    size_t at = std::string::npos;
    for (const char* verdict : {"  ok", "  FAIL", "  skipped"}) {
        at = std::min(at, row.find(verdict));
    }
    return at == std::string::npos ? std::string() : row.substr(at + 2);
}

struct BrokenCase {
    const char* dir;  // under check-plugin-configs/
    std::vector<std::string> options;
    const char* feature;
    const char* hook;
    const char* verdict;  // the start of the row's verdict
    int exitCode;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const BrokenCase& broken, std::ostream* out) {
    *out << broken.dir;
}

const BrokenCase kBrokenCases[] = {
    {"thrower", {}, "Thrower", "runAsync", "FAIL: threw 1 time(s), last: thrown by runAsync", 1},
    {"slow", {}, "Slow", "runAsync", "FAIL: max 6", 1},
    // The same feature within a budget that the user raised.
    {"slow", {"--budget", "runAsync=1000"}, "Slow", "runAsync", "ok", 0},
    {"kova",
     {},
     "KOVA",
     "getData",
     "FAIL: getData (feedback 0x1603) never returned within 2000 ms",
     1},
    {"stubbornidle", {}, "StubbornIdle", "runAsyncIdle", "FAIL: returned 4", 1},
    {"stuckcollect",
     {},
     "StuckCollect",
     "collect",
     "FAIL: collect of meter StuckMeter of feature StuckCollect running for",
     1},
    {"nocycle",
     {},
     "NoCycle",
     "handleMeterData",
     "FAIL: cycle of 0x1001 never completed within 4000 ms",
     1},
    {"leaker", {}, "Leaker", "exit", "FAIL: 1 thread(s) left after exit: \"leakedThread\"", 1},
    {"throwingconstructor",
     {},
     "ThrowingConstructor",
     "constructor",
     "FAIL: threw 1 time(s), last: thrown by the constructor",
     1},
};

class CheckPluginBrokenTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(CheckPluginBrokenTest, NamesTheHookThatBreaksTheContract) {
    const BrokenCase& broken = GetParam();
    Outcome outcome =
        checkPlugin(broken.options, std::string(CHECK_PLUGIN_CONFIGS_DIR) + "/" + broken.dir,
                    CHECK_PLUGIN_LIB_DIR);

    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.exitCode, broken.exitCode) << outcome.out << outcome.err;
    const std::string row = rowOf(outcome.out, broken.feature, broken.hook);
    ASSERT_FALSE(row.empty()) << outcome.out;
    EXPECT_EQ(verdictOf(row).rfind(broken.verdict, 0), 0u) << row;
    if (broken.exitCode != 0) {
        // The module's log of the failed check follows, for the reasons behind the row.
        EXPECT_NE(outcome.err.find(std::string("log of the check of ") + broken.feature + ":"),
                  std::string::npos)
            << outcome.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckPluginBrokenTest, ::testing::ValuesIn(kBrokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) {
                             return std::string(info.param.dir) +
                                    (info.param.options.empty() ? "" : "WithBudget");
                         });

TEST(CheckPluginTest, TheExamplePluginsPassEveryHook) {
    Outcome outcome = checkPlugin({}, EXAMPLES_CONFIG_DIR, EXAMPLES_LIB_DIR);

    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    const struct {
        const char* feature;
        const char* hook;
    } kRows[] = {
        {"AppClassifier", "constructor"},
        {"AppClassifier", "runAsync"},
        {"AppClassifier", "collect"},
        {"AppClassifier", "handleMeterData"},
        {"AppClassifier", "runAsyncIdle"},
        {"AppClassifier", "getData"},
        {"AppClassifier", "exit"},
        {"PreferredApps", "runAsync"},
        {"PreferredApps", "runAsyncPeriodic"},
        {"PreferredApps", "getData"},
        {"PreferredApps", "exit"},
    };
    for (const auto& expected : kRows) {
        const std::string row = rowOf(outcome.out, expected.feature, expected.hook);
        EXPECT_EQ(verdictOf(row), "ok") << expected.feature << " " << expected.hook << "\n"
                                        << outcome.out;
    }
    // Every cycle the check started for the primary trigger and the burst was asked for; at
    // least the one per primary trigger completed.
    EXPECT_NE(rowOf(outcome.out, "AppClassifier", "handleMeterData").find("/"), std::string::npos);
    EXPECT_NE(outcome.out.find("2 feature(s), 13 row(s), 0 violation(s)"), std::string::npos)
        << outcome.out;
}

TEST(CheckPluginTest, RefusesABudgetItCannotApply) {
    const struct {
        const char* budget;
        const char* message;
    } kBudgets[] = {
        {"runAsinc=5",
         "lmhost: --budget 'runAsinc=5': expected HOOK=MS with HOOK one of "
         "collect, constructor, getData, handleMeterData, runAsync, stop\n"},
        {"runAsync=5ms",
         "lmhost: --budget 'runAsync=5ms': MS must be a whole number of "
         "milliseconds, 1 to 3600000\n"},
        {"runAsync=0",
         "lmhost: --budget 'runAsync=0': MS must be a whole number of "
         "milliseconds, 1 to 3600000\n"},
    };
    for (const auto& bad : kBudgets) {
        Outcome outcome =
            checkPlugin({"--budget", bad.budget}, EXAMPLES_CONFIG_DIR, EXAMPLES_LIB_DIR);
        EXPECT_EQ(outcome.exitCode, 2) << bad.budget;
        EXPECT_EQ(outcome.err, bad.message);
        EXPECT_EQ(outcome.out, "");
    }
}

}  // namespace
}  // namespace lm::host
