// lmhost check-plugin, run as a user runs it: test features that each break the host's contract
// one way are caught and named, and the example plug-ins pass.
#include <LmTestEnv.h>
#include <Subprocess.h>

#include <initializer_list>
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
    const char* verdict;  // the row's verdict starts with it: "ok", or "FAIL: " and a reason
    const char* detail;   // and holds this measured part (empty: nothing more)
    int exitCode;
    const char* log;  // a line of the module's log shown for the failed check (null: none)
};

// Budgets that a loaded, sanitized or emulated machine cannot miss, for every run that checks the
// contract (nothing thrown, stop honoured, nothing lost or left behind) rather than speed, which
// the default budgets and the slow and hanging cases cover: under an emulator the first throw alone
// takes longer than runAsync's default budget. `except` keeps its own budget.
std::vector<std::string> wideBudgets(const std::string& except = std::string()) {
    std::vector<std::string> options;
    for (const char* budget : {"constructor=10000", "runAsync=10000", "collect=10000",
                               "handleMeterData=10000", "getData=10000", "stop=5000"}) {
        if (except.empty() || std::string(budget).rfind(except + "=", 0) != 0) {
            options.insert(options.end(), {"--budget", budget});
        }
    }
    return options;
}

std::vector<std::string> withOption(std::vector<std::string> options,
                                    std::initializer_list<std::string> more) {
    options.insert(options.end(), more);
    return options;
}

// Names the case in test listings instead of its bytes.
void PrintTo(const BrokenCase& broken, std::ostream* out) {
    *out << broken.dir;
}

const BrokenCase kBrokenCases[] = {
    {"thrower", wideBudgets(), "Thrower", "runAsync",
     "FAIL: threw 1 time(s), last: thrown by runAsync", "", 1,
     "Exception caught: thrown by runAsync"},
    {"slow", {}, "Slow", "runAsync", "FAIL: max ", " ms over the budget of 20 ms", 1, nullptr},
    // The same feature within a budget that the user raised.
    {"slow", withOption(wideBudgets("runAsync"), {"--budget", "runAsync=1000"}), "Slow", "runAsync",
     "ok", "", 0, nullptr},
    {"kova",
     {},
     "KOVA",
     "getData",
     "FAIL: getData (feedback 0x1603) never returned within 2000 ms",
     "",
     1,
     nullptr},
    {"stubbornidle",
     {},
     "StubbornIdle",
     "runAsyncIdle",
     "FAIL: returned ",
     " ms after the stop flag (budget 100 ms)",
     1,
     nullptr},
    {"stuckcollect",
     {},
     "StuckCollect",
     "collect",
     "FAIL: collect of meter StuckMeter of feature StuckCollect running for ",
     ": never returned (cycle of 0x1001)",
     1,
     "collect of meter StuckMeter of feature StuckCollect has run for "},
    {"nocycle",
     {},
     "NoCycle",
     "handleMeterData",
     "FAIL: cycle of 0x1001 never completed within 4000 ms",
     "",
     1,
     nullptr},
    {"leaker", wideBudgets(), "Leaker", "exit",
     "FAIL: 1 thread(s) left after exit: \"leakedThread\"", "", 1, nullptr},
    {"throwingconstructor", wideBudgets(), "ThrowingConstructor", "constructor",
     "FAIL: threw 1 time(s), last: thrown by the constructor", "", 1,
     "Exception caught: thrown by the constructor in lmMain"},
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
    const std::string verdict = verdictOf(row);
    EXPECT_EQ(verdict.rfind(broken.verdict, 0), 0u) << row;
    EXPECT_NE(verdict.find(broken.detail, std::string(broken.verdict).size()), std::string::npos)
        << row;
    if (broken.log != nullptr) {
        const std::string header = std::string("log of the check of ") + broken.feature + ":";
        const size_t log = outcome.err.find(header);
        ASSERT_NE(log, std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(broken.log, log), std::string::npos) << outcome.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckPluginBrokenTest, ::testing::ValuesIn(kBrokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) {
                             const bool ownBudget =
                                 !info.param.options.empty() && info.param.options != wideBudgets();
                             return std::string(info.param.dir) + (ownBudget ? "WithBudget" : "");
                         });

TEST(CheckPluginTest, TheExamplePluginsPassEveryHook) {
    Outcome outcome = checkPlugin(wideBudgets(), EXAMPLES_CONFIG_DIR, EXAMPLES_LIB_DIR);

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
    EXPECT_NE(rowOf(outcome.out, "AppClassifier", "handleMeterData").find('/'), std::string::npos);
    EXPECT_NE(outcome.out.find("2 feature(s), 13 row(s), 0 violation(s)"), std::string::npos)
        << outcome.out;
}

// One error line, nothing checked, and the status of a usage error (2) or of a check that could
// not run (1).
TEST(CheckPluginTest, RefusesWhatItCannotCheck) {
    const struct {
        std::vector<std::string> options;
        const char* configDir;
        int exitCode;
        const char* message;
    } kBad[] = {
        {{"--budget", "runAsinc=5"},
         EXAMPLES_CONFIG_DIR,
         2,
         "lmhost: --budget 'runAsinc=5': expected HOOK=MS with HOOK one of collect, constructor, "
         "getData, handleMeterData, runAsync, stop\n"},
        {{"--budget", "runAsync=5ms"},
         EXAMPLES_CONFIG_DIR,
         2,
         "lmhost: --budget 'runAsync=5ms': MS must be a whole number of milliseconds, 1 to "
         "3600000\n"},
        {{"--budget", "runAsync=0"},
         EXAMPLES_CONFIG_DIR,
         2,
         "lmhost: --budget 'runAsync=0': MS must be a whole number of milliseconds, 1 to "
         "3600000\n"},
        {{"--module", "/nonexistent/liblearningmodule.so"},
         EXAMPLES_CONFIG_DIR,
         1,
         "lmhost: cannot load /nonexistent/liblearningmodule.so: No such file or directory\n"},
        {{}, "/nonexistent", 1, "lmhost: cannot read /nonexistent: No such file or directory\n"},
    };
    for (const auto& bad : kBad) {
        Outcome outcome = checkPlugin(bad.options, bad.configDir, EXAMPLES_LIB_DIR);
        EXPECT_EQ(outcome.exitCode, bad.exitCode) << bad.message;
        EXPECT_EQ(outcome.err, bad.message);
        EXPECT_EQ(outcome.out, "");
    }
}

}  // namespace
}  // namespace lm::host
