// Runs the built lmhost program as a child process, as a user would.
#include <LmTestEnv.h>
#include <Subprocess.h>
#include <dirent.h>
#include <elf.h>
#include <json/reader.h>
#include <json/writer.h>
#include <lm/HintIds.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace lm::host {
namespace {

namespace fs = std::filesystem;

using Outcome = lm::test::ProcessResult;

// Puts the program's path in front as argv[0]. `args` is taken by value, so the insertion leaves
// the caller's vector alone; loops over case tables and tests that reuse an argument list can pass
// theirs as they are. The entries of `env` have the form "NAME=value".
Outcome runLmhost(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), LMHOST_PATH);
    return lm::test::runProcess(args, env);
}

// Splits `text` at newlines and keeps, in their order, the lines that begin with `prefix`, without
// the newline. A line shorter than the prefix compares unequal and is dropped. An empty prefix
// matches every line, which sortedLines() and the log tests use to split a whole output.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Reads the whole file in one go through the stream buffer. A file that cannot be opened gives the
// empty string, so the result does not tell an absent file from an empty one; the callers here
// compare it with text that is not empty, or check first that there is something to compare.
std::string contentOf(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Adds the script file to the common test environment, whose root directory holds everything a
// test writes: scripts, configurations, the device tree given as --root, logs and dumps.
class LmhostTest : public lm::test::LmTest {
  protected:
    // Returns the script's full path, which serves twice: as an argument of the run and as the
    // start of the expected "<script>:<line>: ..." messages. Every call uses the same file name,
    // so a test with several scripts must finish one run before it writes the next script.
    std::string writeScript(const std::string& content) {
        mRoot->writeFile("script.hints", content);
        return root() + "/script.hints";
    }
};

TEST_F(LmhostTest, RunsAScriptAndPrintsOneAnswerPerHint) {
    std::string script = writeScript(
        "wait 1\n"
        "hint VENDOR_HINT_ACTIVITY_START 1 com.a args=1,2\n"
        "hint 0x1042 0 com.a\n"
        "feedback 0x1601 0 com.a\n"
        "display off\n"
        "display on\n"
        "battery Charging 80\n");
    fs::path device = fs::path(root()) / "device";
    fs::path trace = fs::path(root()) / "trace.json";

    // No --config-dir is given, so no feature loads and every request below is answered -1. The
    // test is about the script and its output, not about what a feature decides.
    Outcome outcome = runLmhost({"run", "--root", device, "--trace", trace, script});

    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    // A hint given by name is printed by its id: VENDOR_HINT_ACTIVITY_START becomes 0x1001. The
    // args= part does not appear in the answer line. The display commands are sent as requests of
    // their own, 0x1040 for off and 0x1041 for on, with type 0 and an empty package name.
    EXPECT_EQ(linesStartingWith(outcome.out, "answer "),
              (std::vector<std::string>{
                  "answer 2: hint 0x1001 type 1 \"com.a\" -> -1",
                  "answer 3: hint 0x1042 type 0 \"com.a\" -> -1",
                  "answer 4: feedback 0x1601 type 0 \"com.a\" -> -1",
                  "answer 5: display 0x1040 type 0 \"\" -> -1",
                  "answer 6: display 0x1041 type 0 \"\" -> -1",
              }))
        << outcome.out;
    // The first check rules out a second registration of any kind; the next one pins the library
    // and its id range. The space at the end of that prefix makes 0x1632 match as a whole number.
    EXPECT_EQ(linesStartingWith(outcome.out, "registration ").size(), 1u) << outcome.out;
    EXPECT_EQ(
        linesStartingWith(outcome.out, "registration liblearningmodule.so: 0x1600 0x1632 ").size(),
        1u)
        << outcome.out;
    // The test created neither `device` nor anything below it, so the program must set up the
    // configuration and data directories under --root by itself.
    EXPECT_TRUE(fs::is_directory(device / "vendor/etc/lm"));
    EXPECT_TRUE(fs::is_directory(device / "data/vendor/lm"));
    // "battery Charging 80" is played through the fake sysfs tree below the root: status and
    // capacity each land in a file of their own, ending in a newline as the kernel's files do.
    EXPECT_EQ(contentOf(device / "sys/class/power_supply/battery/status"), "Charging\n");
    EXPECT_EQ(contentOf(device / "sys/class/power_supply/battery/capacity"), "80\n");
    EXPECT_TRUE(fs::exists(trace));
}

// Without --root the program makes a root of its own, here below TMPDIR. That one must be gone
// after the run, whereas a root named with --root stays, as the other tests read its files
// afterwards.
TEST_F(LmhostTest, RemovesItsTemporaryRootAtExit) {
    std::string script = writeScript("battery Full 100\nhint 0x1043 0 com.a\n");
    fs::path tmp = fs::path(root()) / "tmp";
    // The directory starts empty, so whatever is found in it at the end was left by the program.
    // It must also exist for the last check: fs::is_empty throws for a path that does not.
    fs::create_directories(tmp);

    Outcome outcome = runLmhost({"run", script}, {"TMPDIR=" + tmp.string()});

    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(linesStartingWith(outcome.out, "answer ").size(), 1u) << outcome.out;
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(LmhostTest, CopiesConfigsAndChecksAnswers) {
    // Neither file has a Libname, so start-up skips both features. They are enough to show the
    // copying while the answers stay at -1.
    mRoot->writeFile("configs/Launch.xml", "<Feature><Name>Launch</Name></Feature>\n");
    mRoot->writeFile("configs/Other.xml", "<Feature><Name>Other</Name></Feature>\n");
    std::string script = writeScript(
        "hint 0x1001 1 com.a\n"
        "expect answer -1\n"
        "feedback 0x1601 0 com.a\n"
        "expect answer 5\n"
        "hint 0x1042 0 com.a\n");
    fs::path device = fs::path(root()) / "device";

    Outcome outcome =
        runLmhost({"run", "--root", device, "--config-dir", root() + "/configs", script});

    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.err, script + ":4: expected answer 5, got -1\n");
    // The run stops at the failed check: the hint after it is never sent.
    EXPECT_EQ(linesStartingWith(outcome.out, "answer "),
              (std::vector<std::string>{
                  "answer 1: hint 0x1001 type 1 \"com.a\" -> -1",
                  "answer 3: feedback 0x1601 type 0 \"com.a\" -> -1",
              }))
        << outcome.out;
    // The copies are made before the script runs and outlive the failed check, since the root was
    // named by the caller.
    EXPECT_EQ(contentOf(device / "vendor/etc/lm/Launch.xml"),
              "<Feature><Name>Launch</Name></Feature>\n");
    EXPECT_EQ(contentOf(device / "vendor/etc/lm/Other.xml"),
              "<Feature><Name>Other</Name></Feature>\n");
    // No feature loaded, so no state database and no state lines.
    EXPECT_TRUE(linesStartingWith(outcome.out, "state ").empty()) << outcome.out;
}

// The dynamic loader reads LD_LIBRARY_PATH when a program starts, so the directories of --lib-dir
// take effect only after the program starts itself again with the longer path. The search path
// line must come exactly once, and with each directory in it once: a second restart, or one that
// added the directories again, would break the comparison.
TEST_F(LmhostTest, RestartsOnceWithTheLibraryDirectoriesFirstInTheirOrder) {
    std::string script = writeScript("hint 0x1001 1 com.a\n");
    const fs::path first = fs::path(root()) / "plugins";
    const fs::path second = fs::path(root()) / "more";
    fs::create_directories(first);
    fs::create_directories(second);
    struct Case {
        std::vector<std::string> args;
        std::string searchPath;
    };
    // The directories go in front of the inherited path in the order given: plugins, then more,
    // then /elsewhere. The second case also puts an option after the script, so the script need
    // not be the last argument.
    const Case cases[] = {
        {{"run", "--lib-dir", first, script}, first.string() + ":/elsewhere"},
        {{"run", "--lib-dir", first, script, "--lib-dir", second},
         first.string() + ":" + second.string() + ":/elsewhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.searchPath);
        Outcome outcome = runLmhost(c.args, {"LD_LIBRARY_PATH=/elsewhere", "LMHOST_LIB_DIR="});

        ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(linesStartingWith(outcome.out, "library search path: "),
                  (std::vector<std::string>{"library search path: " + c.searchPath}))
            << outcome.out;
        // The script is still run once, and not a second time by the restarted program.
        EXPECT_EQ(linesStartingWith(outcome.out, "answer ").size(), 1u) << outcome.out;
    }
}

TEST_F(LmhostTest, FailuresGiveNonZeroStatusAndSayWhy) {
    // One failing run. `stderrStart` is compared as a prefix because some messages end in text of
    // the system, such as the loader's reason after "cannot load". `env` has a default, so a row
    // names it only if the run needs a variable.
    struct Case {
        const char* name;
        std::string script;  // written to script.hints
        std::vector<std::string> args;
        int status;
        std::string stderrStart;
        std::vector<std::string> env = {};
    };
    // The path is needed for the table before any script exists. It must stay equal to what
    // writeScript() returns, since the loop writes the script there and ignores the returned path.
    const std::string script = root() + "/script.hints";
    const Case cases[] = {
        {"unknown command",
         "hint 1 1\n\nbogus 3\n",
         {"run", script},
         2,
         script + ":3: unknown command 'bogus'\n"},
        {"bad number", "hint 1 x\n", {"run", script}, 2, script + ":1: bad number 'x' for TYPE\n"},
        {"missing argument",
         "battery Full\n",
         {"run", script},
         2,
         script + ":1: missing CAPACITY\n"},
        {"missing script",
         "",
         {"run", root() + "/absent.hints"},
         2,
         "lmhost: cannot read " + root() + "/absent.hints\n"},
        {"unknown option", "", {"run", "--bogus", script}, 2, "lmhost: unknown option '--bogus'\n"},
        {"expect before any answer",
         "sync 1\nexpect answer 0\n",
         {"run", script},
         2,
         script + ":2: expect answer needs a hint, feedback or display line before it\n"},
        {"not ready in time",
         "wait ready 30\n",
         {"run", "--module", STARTING_MODULE, script},
         1,
         script + ":1: module not ready after 30 ms (phase \"starting\")\n"},
        // Without features start-up gives up: the wait ends then, not after its 10 s.
        {"start-up gave up",
         "wait ready\n",
         {"run", script},
         1,
         script + ":1: module will not become ready (phase \"not ready\")\n"},
        {"readiness unknown",
         "wait ready\n",
         {"run", "--module", OLD_MODULE, script},
         1,
         script + ":1: cannot tell whether the module is ready: the module has no perfmodule_dump "
                  "entry point\n"},
        {"log file in a missing directory",
         "hint 1 1\n",
         {"run", script},
         1,
         "lmhost: cannot write the log file " + root() +
             "/none/log.txt: No such file or directory\n",
         {"LM_LOG_FILE=" + root() + "/none/log.txt"}},
        {"missing config directory",
         "hint 1 1\n",
         {"run", "--config-dir", root() + "/none", script},
         1,
         "lmhost: config directory " + root() + "/none is not a directory\n"},
        {"state not reached",
         "expect state Nobody com.a 1 0\n",
         {"run", script},
         1,
         script + ":1: expected state 1 for com.a in Nobody, got no database "},
        {"dump file in a missing directory",
         "hint 1 1\n",
         {"run", "--dump", root() + "/none/dump.json", script},
         1,
         "lmhost: cannot write the dump file " + root() +
             "/none/dump.json: No such file or directory\n"},
        {"module not found",
         "hint 1 1\n",
         {"run", "--module", root() + "/none.so", script},
         1,
         "lmhost: cannot load " + root() + "/none.so: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written for every case, also where the arguments name another file; the script is then
        // simply not used.
        writeScript(c.script);
        Outcome outcome = runLmhost(c.args, c.env);
        // A hang ends the whole test here, while the EXPECT checks below let the remaining cases
        // run.
        ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
        EXPECT_EQ(outcome.exitCode, c.status);
        // substr() cuts at most to the length of the expected start and returns a shorter output
        // whole, so an empty stderr fails the comparison instead of throwing.
        EXPECT_EQ(outcome.err.substr(0, c.stderrStart.size()), c.stderrStart) << outcome.err;
        EXPECT_TRUE(linesStartingWith(outcome.out, "answer ").empty()) << outcome.out;
    }
}

// The report and the counters come from the module's dump, with the example plug-ins loaded.
TEST_F(LmhostTest, DumpsAndChecksCountersInOrderWithTheScript) {
    // A counter is named by its path through the JSON dump, one member per dot. This one is the
    // value that the test later reads from the file as
    // document["features"]["AppClassifier"]["delivery"]["lost"].
    const std::string lost = "features.AppClassifier.delivery.lost";
    // The expected output depends on these line numbers: hints on 2 and 3, counter checks on 4 to
    // 7, the dump on 8 and the last hint on 9. The pieces around `lost` do not add lines; each
    // "\n" does.
    const std::string script = writeScript(
        "wait ready\n"
        "hint VENDOR_HINT_ACTIVITY_START -1 com.example.mail\n"
        "hint VENDOR_HINT_FIRST_DRAW -1 com.example.mail\n"
        "expect counter module.hints.accepted == 2\n"  // waiting for ready sends no hint
        "expect counter features.AppClassifier.delivery.delivered >= 2 10000\n"
        "expect counter " +
        lost +
        " == 0\n"
        "expect counter " +
        lost +
        " <= 0\n"
        "dump\n"
        "hint 0x1043 0 after\n");
    const fs::path json = fs::path(root()) / "dump.json";
    // Ends before the script, so that the passing run and the failing runs below can each append
    // their own script to the same arguments.
    const std::vector<std::string> args = {
        "run", "--config-dir", EXAMPLES_CONFIG_DIR, "--lib-dir", EXAMPLES_LIB_DIR, "--dump", json};
    std::vector<std::string> passing = args;
    passing.push_back(script);

    Outcome outcome = runLmhost(passing);

    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    // A check that passes prints the counter's path and the value found, without the operator or
    // the expected number.
    EXPECT_EQ(linesStartingWith(outcome.out, "counter 6: "),
              (std::vector<std::string>{"counter 6: " + lost + " 0"}))
        << outcome.out;
    EXPECT_EQ(linesStartingWith(outcome.out, "counter ").size(), 4u) << outcome.out;
    // The text report comes whole between the answers of the hints around it.
    const size_t dump = outcome.out.find("\ndump 8:\n");
    // Output offsets stand for the order of events. The searched "\ndump 8:\n" is a full line,
    // which keeps it from matching inside a log line. If answer 3 were absent, `before` would be
    // npos, the largest size_t, and the comparison with `dump` would fail.
    const size_t before = outcome.out.find("answer 3: ");
    const size_t after = outcome.out.find("answer 9: ");
    ASSERT_NE(dump, std::string::npos) << outcome.out;
    EXPECT_LT(before, dump);
    EXPECT_LT(dump, after);
    // Cut down to the part between the dump's heading and answer 9, so that a feature name in an
    // earlier log line cannot satisfy the searches below.
    const std::string report = outcome.out.substr(dump, after - dump);
    EXPECT_NE(report.find("AppClassifier"), std::string::npos) << report;
    EXPECT_NE(report.find("PreferredApps"), std::string::npos) << report;
    EXPECT_NE(report.find("\nsync: requests 0, lastAnswer 0\n"), std::string::npos) << report;
    // The JSON dump, written after the script and before the shutdown.
    EXPECT_LT(outcome.out.find("JSON dump written to " + json.string()),
              outcome.out.find("module shut down"));
    Json::Value document;
    std::ifstream in(json);
    std::string errors;
    // An ASSERT, because the checks that follow mean nothing on a document that did not parse.
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, &errors)) << errors;
    for (const char* feature : {"AppClassifier", "PreferredApps"}) {
        SCOPED_TRACE(feature);
        const Json::Value& delivery = document["features"][feature]["delivery"];
        // This check has to come with the next one: a member that does not exist reads as a null
        // value, and asInt64() turns null into 0. Without the type check a dump with no "lost"
        // counter would pass as one with nothing lost.
        EXPECT_TRUE(delivery["lost"].isIntegral()) << document;
        EXPECT_EQ(delivery["lost"].asInt64(), 0);
    }
    EXPECT_EQ(document["module"]["hints"]["accepted"].asInt64(), 3) << document;

    // A failed expectation stops the run like the other checks; the dump of the run is written.
    struct Case {
        const char* line;
        std::string err;
    };
    // Three ways to fail: the counter has another value, the path stops at a member that does not
    // exist, and the path ends at a boolean. The message names the member where the search
    // stopped, here 'features', and the name it could not find.
    const Case failing[] = {
        {"expect counter features.AppClassifier.delivery.lost >= 1",
         ":2: expected counter features.AppClassifier.delivery.lost >= 1, got 0\n"},
        {"expect counter features.Nobody.delivery.lost == 0",
         ":2: expected counter features.Nobody.delivery.lost == 0: 'features' has no member "
         "'Nobody'\n"},
        {"expect counter features.AppClassifier.delivery.stopped == 0",
         ":2: expected counter features.AppClassifier.delivery.stopped == 0: holds false, not an "
         "integer\n"},
    };
    for (const Case& c : failing) {
        SCOPED_TRACE(c.line);
        // The dump of the run before must go first; otherwise the size check at the end of the
        // loop would find the old file and prove nothing about this run.
        fs::remove(json);
        std::vector<std::string> failingArgs = args;
        failingArgs.push_back(writeScript(std::string("wait ready\n") + c.line + "\nhint 1 1\n"));
        outcome = runLmhost(failingArgs);
        ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
        EXPECT_EQ(outcome.exitCode, 1) << outcome.out;
        EXPECT_EQ(outcome.err, failingArgs.back() + c.err);
        EXPECT_TRUE(linesStartingWith(outcome.out, "answer 3: ").empty()) << outcome.out;
        // file_size() throws if there is no file, so this covers both a dump that was not written
        // and one that is empty.
        EXPECT_GT(fs::file_size(json), 0u);
    }
}

// The example features are loaded: their state databases exist, with tables and no rows.
TEST_F(LmhostTest, ExpectStateTakesAMissingRowForStateZeroAndNamesWhatIsMissing) {
    // A feature keeps its states in <name>State.db in this directory, in a table that bears the
    // feature's name. The expected messages quote the full path, so the root has to be given by
    // --root rather than left to the program.
    const std::string lm = root() + "/device/data/vendor/lm/";
    struct Case {
        std::string line;
        int status;
        std::string out;  // the state line, when it passes
        std::string err;  // after "script:2: "
    };
    // An application without a row counts as state 0: asking for 0 passes and the line adds "(new,
    // no row)", asking for 1 fails with the same remark. An absent database or table is a failure
    // even when the expected state is 0, so a misspelt feature name cannot pass.
    const Case cases[] = {
        {"expect state AppClassifier com.none 0 0", 0,
         "state 2: AppClassifier com.none 0 (new, no row)", ""},
        {"expect state AppClassifier com.none 1 0", 1, "",
         "expected state 1 for com.none in AppClassifier, got 0 (no row)"},
        {"expect state Nobody com.none 0 0", 1, "",
         "expected state 0 for com.none in Nobody, got no database " + lm + "NobodyState.db"},
        {"expect state Empty com.none 0 0", 1, "",
         "expected state 0 for com.none in Empty, got no table \"Empty\" in " + lm +
             "EmptyState.db"},
    };
    // SQLite takes a file of zero bytes as a valid database without tables. That gives the case of
    // a database that opens but has no table, apart from "Nobody", for which there is no file at
    // all.
    mRoot->writeFile("device/data/vendor/lm/EmptyState.db", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string script = writeScript("wait ready\n" + c.line + "\n");
        Outcome outcome = runLmhost({"run", "--root", root() + "/device", "--config-dir",
                                     EXAMPLES_CONFIG_DIR, "--lib-dir", EXAMPLES_LIB_DIR, script});
        ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
        EXPECT_EQ(outcome.exitCode, c.status) << outcome.out << outcome.err;
        EXPECT_EQ(outcome.err, c.err.empty() ? "" : script + ":2: " + c.err + "\n");
        EXPECT_EQ(linesStartingWith(outcome.out, "state 2: "),
                  c.out.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.out})
            << outcome.out;
    }
}

// A sync request's answer comes from the dump; a question for a feature the ready module did not
// load says so, for feedback and sync alike.
TEST_F(LmhostTest, SyncPrintsItsAnswerAndQuestionsNameAFeatureThatIsNotLoaded) {
    const std::string script = writeScript(
        "sync 0x1604\n"
        "wait ready\n"
        "feedback 0x1603 0 com.a\n"
        "feedback 0x1602 3 com.a\n"
        "feedback 0x1600 0 com.a\n"
        "sync 0x1604\n"
        "sync 0x1602\n"
        "sync 0x1001\n");
    Outcome outcome = runLmhost(
        {"run", "--config-dir", EXAMPLES_CONFIG_DIR, "--lib-dir", EXAMPLES_LIB_DIR, script});
    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    // With the module ready, 0 alone could mean a feature's answer or that nobody was asked, so
    // the line names the feature that is not loaded. Type 3 of id 0x1602 belongs to the second of
    // its two features. 0x1600 has no feature behind it and gets a plain 0.
    EXPECT_EQ(linesStartingWith(outcome.out, "answer "),
              (std::vector<std::string>{
                  "answer 3: feedback 0x1603 type 0 \"com.a\" -> 0, feature KOVA is not loaded",
                  "answer 4: feedback 0x1602 type 3 \"com.a\" -> 0, feature VoduvavodUvadurid "
                  "is not loaded",
                  "answer 5: feedback 0x1600 type 0 \"com.a\" -> 0",
              }))
        << outcome.out;
    EXPECT_EQ(linesStartingWith(outcome.out, "sync "),
              (std::vector<std::string>{
                  "sync 1: 0x1604 sent -> -1",
                  "sync 6: 0x1604 sent -> 0",
                  "sync 7: 0x1602 sent -> 0, feature DuvuzOzoduz is not loaded",
                  "sync 8: 0x1001 sent -> 0",
              }))
        << outcome.out;

    // This module has no dump entry point to read the answer from. The request is still sent, and
    // the answer is printed as unknown instead of as a number that might be wrong.
    outcome = runLmhost({"run", "--module", OLD_MODULE, writeScript("sync 0x1604\n")});
    EXPECT_EQ(linesStartingWith(outcome.out, "sync "),
              (std::vector<std::string>{"sync 1: 0x1604 sent -> unknown"}))
        << outcome.out;
}

TEST_F(LmhostTest, HintsListsEveryHintAndFeedbackId) {
    Outcome outcome = runLmhost({"hints"});
    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    std::vector<std::string> hints = linesStartingWith(outcome.out, "hint ");
    // Stops the test when the count is wrong, before front() and back() are called on a list that
    // may be empty. The count comes from the same header as the names, so a new hint needs no
    // change here unless it becomes the first or the last.
    ASSERT_EQ(hints.size(), lm::kHintCount) << outcome.out;
    EXPECT_EQ(hints.front(), "hint 0x1081 VENDOR_HINT_FIRST_LAUNCH_BOOST");
    EXPECT_EQ(hints.back(), "hint 0x1055 VENDOR_HINT_GAME_ACTION_DISABLE");
    for (const lm::HintName& hint : lm::kHintNames) {
        // The space before and the newline after the name make it match as the last word of a
        // line. A name that is merely the beginning or the end of a longer one is not enough.
        EXPECT_NE(outcome.out.find(std::string(" ") + hint.name + "\n"), std::string::npos)
            << hint.name;
    }
    // An id can be shared: 0x1602 goes to one feature for types up to 2 and to another from 3 on.
    // The last line covers the ids of the registered range that no feature answers. The list is
    // compared in order and in full, so a new feedback id has to be added here.
    EXPECT_EQ(linesStartingWith(outcome.out, "feedback "),
              (std::vector<std::string>{
                  "feedback 0x1601 AppClassifier",
                  "feedback 0x1602 DuvuzOzoduz (type <= 2), VoduvavodUvadurid (type >= 3)",
                  "feedback 0x1603 KOVA",
                  "feedback 0x1604 PreferredApps",
                  "feedback 0x1605 PreferredApps",
                  "feedback 0x1606 PreferredApps",
                  "feedback 0x1607 PreferredApps",
                  "feedback 0x1608 KOVA",
                  "feedback 0x1600..0x1632, every other id: answered 0, no feature asked",
              }))
        << outcome.out;
}

// The log goes to stdout in line with the answers, and to LM_LOG_FILE as well; stderr stays clean.
TEST_F(LmhostTest, TheLogFileGetsEveryLogLine) {
    const std::string log = root() + "/log.txt";
    Outcome outcome =
        runLmhost({"run", "--config-dir", EXAMPLES_CONFIG_DIR, "--lib-dir", EXAMPLES_LIB_DIR,
                   writeScript("wait ready\nhint 0x1001 1 com.a\n")},
                  {"LM_LOG_FILE=" + log});
    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    std::vector<std::string> logged;  // "E tag: text" and the other priorities' lines
    for (const std::string& line : linesStartingWith(outcome.out, "")) {
        // A log line begins with one priority letter and a space: "E ANDR-PERF-LM: ..." is kept,
        // "answer 2: ..." is not, as its second character is 'n'. The size check comes first
        // because line[1] must exist.
        if (line.size() > 2 && line[1] == ' ' && std::strchr("VDIWEF", line[0]) != nullptr) {
            logged.push_back(line);
        }
    }
    // Without this, a run that logged nothing would compare two empty lists and pass.
    ASSERT_FALSE(logged.empty()) << outcome.out;
    // Lines of two threads may reach the two outputs in either order.
    std::vector<std::string> inFile = linesStartingWith(contentOf(log), "");
    std::sort(logged.begin(), logged.end());
    std::sort(inFile.begin(), inFile.end());
    // Sorting drops the order but keeps repeated lines, so a line that reached the file twice, or
    // not at all, still shows as a difference.
    EXPECT_EQ(inFile, logged) << outcome.out;
}

// Every line, log and answers alike, starts with the time since start and the printing thread.
TEST_F(LmhostTest, TimestampsPrefixEveryLineWithTimeAndThread) {
    Outcome outcome =
        runLmhost({"run", "--timestamps", "--config-dir", EXAMPLES_CONFIG_DIR, "--lib-dir",
                   EXAMPLES_LIB_DIR, writeScript("wait ready\nhint 0x1001 1 com.a\ndump\n")});
    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    long long previous = 0;
    // Filled in the order of the output, so it records which thread printed each of the two lines
    // and also which came first.
    std::vector<std::string> threads;  // of the answer and of the module's first log line
    for (const std::string& line : linesStartingWith(outcome.out, "")) {
        // "[<spaces><ms> ms <thread>] <text>"
        const size_t ms = line.find(" ms ");
        const size_t close = line.find("] ");
        ASSERT_TRUE(line.rfind('[', 0) == 0 && ms != std::string::npos && close > ms) << line;
        // The milliseconds are padded on the left. For "[   12 ms lmhost] answer 2: x", `ms` is 6
        // and `close` is 16; the search from index 1 finds the '1' at 4, so `digits` is substr(4,
        // 2), "12". The thread name starts at ms + 4 = 10 and has 16 - 6 - 4 = 6 characters,
        // "lmhost"; the text starts at close + 2 = 18.
        const size_t first = line.find_first_not_of(' ', 1);
        const std::string digits = line.substr(first, ms - first);
        // Checked before the conversion, as stoll() would accept a sign and would stop at a stray
        // letter without complaint.
        ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << line;
        const long long elapsed = std::stoll(digits);
        // Two lines of the same millisecond may carry equal times, so only a step back is an
        // error. It would mean that lines of different threads are stamped in one order and
        // printed in another.
        EXPECT_GE(elapsed, previous) << line;
        previous = elapsed;
        const std::string thread = line.substr(ms + 4, close - ms - 4);
        const std::string text = line.substr(close + 2);
        if (text.rfind("answer 2: ", 0) == 0 ||
            text.rfind("E ANDR-PERF-LM: AppClassifier: ", 0) == 0) {
            threads.push_back(thread);
        }
    }
    // The feature logs from the module's own thread while the script waits for it to be ready; the
    // answer is printed by the program's main thread afterwards. Comparing the whole list also
    // fails if one of the two lines is absent or appears twice.
    EXPECT_EQ(threads, (std::vector<std::string>{"lmCoreThread", "lmhost"})) << outcome.out;
}

// A reused root holds only the configurations of this run: start-up reads every file there.
TEST_F(LmhostTest, AReusedRootHoldsOnlyTheNewConfigurations) {
    const fs::path device = fs::path(root()) / "device";
    const fs::path configs = device / "vendor/etc/lm";
    mRoot->writeFile("first/Launch.xml", "<Feature><Name>Launch</Name></Feature>\n");
    mRoot->writeFile("first/Old.xml", "<Feature><Name>Old</Name></Feature>\n");
    mRoot->writeFile("second/Launch.xml", "<Feature><Name>Launch2</Name></Feature>\n");
    const std::string script = writeScript("hint 1 1\n");
    struct Case {
        std::string configDir;
        std::vector<std::string> removed;  // "removed ..." lines
        std::vector<std::string> files;    // in vendor/etc/lm afterwards
    };
    const std::string from = " from " + configs.string();
    // The cases build on one another and must keep this order, since all use the same root. The
    // first fills the empty directory; the second finds two files there, removes both and copies
    // its own Launch.xml; the third names the root's directory itself as the source, where
    // emptying first would destroy the files to be copied.
    const Case cases[] = {
        {root() + "/first", {}, {"Launch.xml", "Old.xml"}},
        {root() + "/second",
         {"removed the earlier configuration Launch.xml" + from,
          "removed the earlier configuration Old.xml" + from},
         {"Launch.xml"}},
        // The root's own directory: nothing removed, nothing lost.
        {configs.string(), {}, {"Launch.xml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configDir);
        Outcome outcome = runLmhost({"run", "--root", device, "--config-dir", c.configDir, script});
        ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        // An exact comparison: in the first and third cases no "removed" line may appear at all,
        // and in the second the two lines must come in name order.
        EXPECT_EQ(linesStartingWith(outcome.out, "removed "), c.removed) << outcome.out;
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(configs)) {
            files.push_back(entry.path().filename().string());
        }
        // directory_iterator gives no fixed order, so the names are sorted to match the table.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files);
    }
    // The content tells the two Launch.xml files apart: "Launch2" means the file of the second
    // directory replaced the first one and then survived the run that used the root's own
    // directory.
    EXPECT_EQ(contentOf(configs / "Launch.xml"), "<Feature><Name>Launch2</Name></Feature>\n");

    // A directory inside it would be removed before it is copied: refused, nothing removed.
    fs::create_directories(configs / "sub");
    Outcome outcome =
        runLmhost({"run", "--root", device, "--config-dir", (configs / "sub").string(), script});
    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.err, "lmhost: config directory " + (configs / "sub").string() +
                               " lies inside " + configs.string() + ", which is emptied first\n");
    // The refusal must come before the emptying: both the source directory and the configuration
    // of the earlier runs are still in place.
    EXPECT_TRUE(fs::is_directory(configs / "sub"));
    EXPECT_TRUE(fs::exists(configs / "Launch.xml"));
}

// An older module has no dump: the report says so, a counter check and --dump fail saying why.
TEST_F(LmhostTest, AModuleWithoutTheDumpSaysSo) {
    const std::string script =
        writeScript("dump\nhint 1 1\nexpect counter module.exceptions == 0\n");
    const std::string json = root() + "/dump.json";
    // The same reason must appear in all three places: the report line, the failed check and the
    // failed --dump.
    const std::string why = "the module has no perfmodule_dump entry point";

    Outcome outcome = runLmhost({"run", "--module", OLD_MODULE, script});
    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.err, script + ":3: expected counter module.exceptions == 0: " + why + "\n");
    EXPECT_EQ(linesStartingWith(outcome.out, "dump "),
              (std::vector<std::string>{"dump 1: " + why}));
    EXPECT_EQ(linesStartingWith(outcome.out, "answer 2: ").size(), 1u) << outcome.out;

    // This script holds nothing that can fail, so exit status 1 comes from --dump alone: a dump
    // file that was asked for and cannot be written is an error of the run.
    outcome = runLmhost({"run", "--module", OLD_MODULE, "--dump", json, writeScript("hint 1 1\n")});
    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.err, "lmhost: cannot write the dump file " + json + ": " + why + "\n");
}

// The lines of `text`, sorted: check-config reports the files in the directory's own order.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines = linesStartingWith(text, "");
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The configuration names of `dir` in the order the directory yields them, as start-up reads them.
std::vector<std::string> directoryOrder(const std::string& dir) {
    std::vector<std::string> names;
    // The handle is closed on every way out. If opendir() fails the pointer is null; unique_ptr
    // then does not call closedir(), the loop ends at once and the list is empty.
    std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
    while (dirent* entry = handle != nullptr ? readdir(handle.get()) : nullptr) {
        // Accepts a name with ".xml" anywhere in it, not just at its end, and so leaves out "."
        // and "..". The names are copied into strings because the next readdir() may overwrite the
        // entry.
        if (std::string(entry->d_name).find(".xml") != std::string::npos) {
            names.push_back(entry->d_name);
        }
    }
    return names;
}

// Puts ", " between the items, as the program does in its order lines: {"A", "B"} gives "A, B" and
// an empty list gives "".
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// The ELF header of a shared library built for `machine`: all that the loader and check-config
// read before they tell a library of another machine.
void writeElfHeader(const fs::path& file, uint16_t machine) {
    // Zeroed first, so every field that is not set below reads as "none": the file claims no
    // segments and no sections, which fits its having nothing but this header.
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = machine;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof header;
    // The struct is written as it lies in memory, which matches the declared little-endian layout
    // on the two machine types the test below chooses between. The temporary stream is closed at
    // the end of the statement, so the file is complete when the function returns.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(&header), sizeof header);
}

// One directory per finding (broken-configs/<case>/), checked with the libraries of
// check-config-lib/ unless a case names others: the whole of stderr, as a set of lines, and some
// lines of stdout (the report).
TEST_F(LmhostTest, CheckConfigReportsEveryFindingThatStartUpWouldMeet) {
    const std::string examples = EXAMPLES_CONFIG_DIR;
    const std::string exampleLibs = EXAMPLES_LIB_DIR;
    const std::string libs = BROKEN_CONFIGS_LIB_DIR;
    // Stays empty. As the library directory of a case it makes libmeters.so impossible to find,
    // while the other library directories provide it.
    const fs::path noLibs = fs::path(root()) / "no-libs";
    const fs::path deviceLibs = fs::path(root()) / "device-libs";
    fs::create_directories(noLibs);
    fs::create_directories(deviceLibs);
    // A device's libraries, of a machine other than the one the test runs on (which is the
    // device's own in the arm64 build).
#if defined(__aarch64__)
    const uint16_t otherMachine = EM_X86_64;
    const std::string otherMachineName = "x86-64";
#else
    const uint16_t otherMachine = EM_AARCH64;
    const std::string otherMachineName = "aarch64";
#endif
    // Both are needed: the meter library is looked up before any feature library, and a case that
    // lacked it would end there. A header for another machine is enough, since the check reports
    // such a library as found and skips what would need it loaded.
    writeElfHeader(deviceLibs / "libmeters.so", otherMachine);
    writeElfHeader(deviceLibs / "libdevice.so", otherMachine);
    const std::string skipped = " (ELF 64-bit " + otherMachineName +
                                ", not this machine's: class and symbol checks skipped)";
    std::string longName;  // "Long" 62 times: 248 characters
    // With the 8 characters of "State.db" the file name has 248 + 8 = 256 bytes, just one more
    // than the 255 allowed, so the case sits right at the limit.
    for (int i = 0; i < 62; ++i) {
        longName += "Long";
    }
    // Reported for the directory as a whole, in addition to the finding on the file that caused
    // it. Cases in which at least one feature still loads do not expect it, nor does the one where
    // start-up already stops at the meter library.
    const std::string nothingLoads =
        "error: no feature would load: start-up ends with \"No features enabled\" and the module "
        "answers -1 to every request";

    struct Finding {
        std::string file;  // in the case's directory; empty: the directory itself
        std::string text;
    };
    // One run of check-config. A single finding, be it an error or just a warning, makes the
    // status 1; a run without findings gives 0. `findings` has to list all of them, while
    // `reportLines` picks out the lines of the report that matter to the case.
    struct Case {
        std::string dir;  // below broken-configs/, or absolute
        std::vector<std::string> options;
        std::string libDir;  // empty: check-config-lib/
        int status;
        std::vector<Finding> findings;
        std::vector<std::string> reportLines;  // each must be a line of stdout
    };
    // Some directories appear twice to show what an option changes. "missing-library" is an error
    // when libraries are opened and passes with --no-libs. "targets" without a target uses every
    // block and ends with Enable "0"; with --target kalama the feature is on and the lowend block
    // is out of force. To add a case, list every finding it causes, including the follow-up ones:
    // a feature switched off by a bad Enable also brings the line that nothing would load.
    const Case cases[] = {
        {examples,
         {},
         exampleLibs,
         0,
         {},
         {"meter library libmeters.so: found at " + exampleLibs + "/libmeters.so",
          examples + "/appclassifier.xml: feature \"AppClassifier\"",
          "  enabled: Enable \"1\" reads as 1",
          "  library libappclassifier.so: found at " + exampleLibs + "/libappclassifier.so",
          "  feature class \"AppClassifier\": registered",
          "  trigger VENDOR_HINT_ACTIVITY_START (0x1001): any type",
          "  trigger VENDOR_HINT_FIRST_DRAW (0x1042): any type",
          ("  meter \"LaunchLatencyMeter\": VENDOR_HINT_ACTIVITY_START (0x1001) any type primary; "
           "VENDOR_HINT_FIRST_DRAW (0x1042) any type secondary"),
          "  meter \"CpuLoadMeter\": VENDOR_HINT_FIRST_DRAW (0x1042) any type secondary",
          examples + "/preferredapps.xml: feature \"PreferredApps\"",
          "  library libpreferredapps.so: found at " + exampleLibs + "/libpreferredapps.so",
          "  depends on AppClassifier", "order: AppClassifier, PreferredApps",
          "2 files, 2 features load, 0 switched off, 0 findings"}},
        // Without a target every targeted block is used: the later HeavyLatencyMs wins.
        {examples,
         {"--verbose"},
         exampleLibs,
         0,
         {},
         {"  config HeavyLatencyMs = \"900\"", "  samples required 3",
          "  meter \"LaunchLatencyMeter\" samples 1, fields: latencyMs, app",
          "    config LaunchHint = \"0x1001\"",
          "  ignored apps: \"com.android.systemui\", \"com.android.launcher3\"",
          "  profile Light: [1, 2]",
          "  block <Configs target=\"lowend\"> on line 13: in force (no target given)",
          "  pipelined package \"com.example.game\": 60 fps: 2 threads, 120 fps: 3 threads"}},
        {"does-not-parse",
         {},
         "",
         1,
         {{"feature.xml",
           "error: does not parse (XML_ERROR_MISMATCHED_ELEMENT at line 2): start-up skips the "
           "file"},
          {"", nothingLoads}},
         {}},
        {"no-element",
         {},
         "",
         1,
         {{"feature.xml", "error: holds no element: start-up skips the file"}, {"", nothingLoads}},
         {}},
        {"root-not-feature",
         {},
         "",
         1,
         {{"feature.xml",
           "warning: the root element is <Features>, not <Feature>: start-up reads it as a "
           "feature all the same"}},
         {"order: Plain"}},
        {"unknown-elements",
         {},
         "",
         1,
         {{"feature.xml",
           "warning: element <DependOn> on line 5 under <Feature> is not read by the parser (did "
           "you mean <DependsOn>?)"},
          {"feature.xml",
           "warning: element <SamplesRequried> on line 7 under <Meters> is not read by the parser "
           "(did you mean <SamplesRequired>?)"},
          {"feature.xml",
           "warning: element <Trigger> on line 11 under <Meter> is not read by the parser "
           "(<Trigger> is read only under <Triggers>)"},
          {"feature.xml",
           "warning: element <meters> on line 14 under <Feature> is not read by the parser (did "
           "you mean <Meters>?)"},
          {"feature.xml",
           "warning: element <Triger> on line 16 under <Triggers> is not read by the parser (did "
           "you mean <Trigger>?)"},
          {"feature.xml",
           "warning: element <Triggers> on line 18 under <Feature> is not read: the parser reads "
           "only the first"},
          {"feature.xml",
           "warning: element <Colour> on line 21 under <Feature> is not read by the parser"},
          {"feature.xml",
           "warning: the target attribute of <SpuriousHintApps> on line 22 is not read: the "
           "block is used on every target"}},
         {}},
        {"out-of-range",
         {},
         "",
         1,
         {{"feature.xml",
           "error: an integer text (SamplesRequired, Samples or AsyncType) is beyond the 32-bit "
           "range: start-up skips the file"},
          {"", nothingLoads}},
         {}},
        {"ignored-type",
         {},
         "",
         1,
         {{"feature.xml",
           "warning: AsyncType \"any\" on line 9 does not start with a digit and is ignored"}},
         {}},
        {"trailing-characters",
         {},
         "",
         1,
         {{"feature.xml",
           "warning: SamplesRequired \"3x\" on line 6 has characters after its digits: the "
           "parser reads it as 3"},
          {"feature.xml",
           "warning: AsyncType \"2 \" on line 10 has characters after its digits: the parser "
           "reads it as 2"}},
         {}},
        {"enable-not-integer",
         {},
         "",
         1,
         {{"feature.xml",
           "warning: Enable \"yes\" is not a plain integer: start-up reads it as 0 and switches "
           "the feature off"},
          {"", nothingLoads}},
         {"  switched off: Enable \"yes\" reads as 0"}},
        // The meter's only trigger reads as secondary, so the cycle cannot start either.
        {"primary-not-boolean",
         {},
         "",
         1,
         {{"feature.xml",
           "warning: Primary \"True\" on line 9 is neither \"true\" nor \"false\": the parser "
           "reads it as false"},
          {"feature.xml",
           "warning: the feature has meters and no primary trigger: no collection cycle can "
           "start"}},
         {}},
        {"no-primary-trigger",
         {},
         "",
         1,
         {{"feature.xml",
           "warning: the feature has meters and no primary trigger: no collection cycle can "
           "start"}},
         {}},
        {"trigger-without-id",
         {},
         "",
         1,
         {{"feature.xml", "warning: the Trigger on line 6 has no AsyncId text: it gets id 0"}},
         {"  trigger id 0 (no hint name): type 1"}},
        {"unknown-hint",
         {},
         "",
         1,
         {{"feature.xml",
           "warning: AsyncId \"VENDOR_HINT_APP_LAUNCH\" on line 7 is not a hint name: the "
           "trigger gets id 0"}},
         {}},
        {"no-libname",
         {},
         "",
         1,
         {{"feature.xml", "error: no Libname: start-up skips the feature"}, {"", nothingLoads}},
         {}},
        {"missing-library",
         {},
         "",
         1,
         {{"feature.xml",
           "error: library libmissing.so is not found (libmissing.so: cannot open shared object "
           "file: No such file or directory): start-up skips the feature"},
          {"", nothingLoads}},
         {}},
        {"missing-library",
         {"--no-libs"},
         "",
         0,
         {},
         {"meter library libmeters.so: not checked (--no-libs)",
          "  library libmissing.so: not opened (--no-libs)", "order: MissingLibrary"}},
        {"unresolved-symbol",
         {},
         "",
         1,
         {{"feature.xml", "error: library libunresolved.so cannot be loaded (" + libs +
                              "/libunresolved.so: undefined symbol: lm_check_config_absent): "
                              "start-up skips the feature"},
          {"", nothingLoads}},
         {}},
        {"empty-name",
         {},
         "",
         1,
         {{"feature.xml",
           "error: no Name: start-up opens libcheckconfig.so and creates no feature"},
          {"", nothingLoads}},
         {}},
        {"unregistered-class",
         {},
         "",
         1,
         {{"feature.xml",
           "error: no feature class \"Unregistered\" is registered (by libcheckconfig.so or a "
           "library opened before it): start-up creates no feature"},
          {"", nothingLoads}},
         {"  feature class \"Unregistered\": not registered"}},
        // Start-up stops at the meter library: no feature library is opened.
        {"meters-missing",
         {},
         noLibs,
         1,
         {{"",
           "error: libmeters.so is not found (libmeters.so: cannot open shared object file: No "
           "such file or directory): start-up stops before any feature"}},
         {"  library libcheckconfig.so: not opened (start-up stops at libmeters.so)",
          "order: no feature loads"}},
        {"unregistered-meter",
         {},
         "",
         1,
         {{"feature.xml",
           "warning: meter \"NoSuchMeter\" is not registered (by libmeters.so or a feature "
           "library opened before): its collection cycle can never complete"}},
         {}},
        {"device",
         {},
         deviceLibs,
         0,
         {},
         {"meter library libmeters.so: found at " + (deviceLibs / "libmeters.so").string() +
              skipped,
          "  library libdevice.so: found at " + (deviceLibs / "libdevice.so").string() + skipped,
          "order: Device"}},
        {"switched-off",
         {},
         "",
         1,
         {{"", nothingLoads}},
         {"  switched off: Enable \"0\" reads as 0",
          "  library libcheckconfig.so: not opened (switched off)",
          "1 files, 0 features load, 1 switched off, 1 findings"}},
        {"targets", {}, "", 1, {{"", nothingLoads}}, {"  switched off: Enable \"0\" reads as 0"}},
        {"targets",
         {"--target", "kalama", "--verbose"},
         "",
         0,
         {},
         {"  enabled: Enable \"1\" reads as 1",
          "  block <Configs target=\"lowend\"> on line 7: not in force on target \"kalama\"",
          "  block <IgnoredApps target=\"kalama\"> on line 8: in force",
          "  ignored apps: \"com.example.camera\""}},
        {"self-dependency",
         {},
         "",
         1,
         {{"feature.xml",
           "warning: DependsOn \"Plain\" names the feature itself: start-up ignores it"}},
         {}},
        {"unknown-dependency",
         {},
         "",
         1,
         {{"feature.xml",
           "error: DependsOn \"NotConfigured\" names no configured feature: start-up ignores the "
           "dependency"}},
         {}},
        {"off-dependency",
         {},
         "",
         1,
         {{"off-dependency.xml",
           "error: DependsOn \"SwitchedOff\" names a feature that does not load: start-up "
           "ignores the dependency"}},
         {}},
        {"cycle",
         {},
         "",
         1,
         {{"cycle-a.xml",
           "error: dependency cycle CycleA -> CycleB -> CycleA: start-up keeps these features in "
           "the directory's order"}},
         {}},
        {"duplicate",
         {},
         "",
         1,
         {{"b.xml", "error: feature name \"Twin\" is also configured by " +
                        std::string(BROKEN_CONFIGS_DIR) +
                        "/duplicate/a.xml: start-up creates both under one name"}},
         {"order: Twin, Twin"}},
        {"state-names",
         {},
         "",
         1,
         {{"path.xml",
           "warning: feature name \"Launch/Boost\" can get no state database (a path character "
           "in the name; the file name would be Launch/BoostState.db): the feature keeps no "
           "states"},
          {"reserved.xml",
           "warning: feature name \"sqlite_Stats\" can get no state database (SQLite reserves "
           "table names that begin with \"sqlite_\"): the feature keeps no states"},
          {"long.xml", "warning: feature name \"" + longName +
                           "\" can get no state database (its file name LongLong...State.db "
                           "would have 256 bytes, more than 255): the feature keeps no states"}},
         {}},
        {"case-twins",
         {},
         "",
         1,
         {{"upper.xml",
           "warning: feature name \"CaseTwin\" differs only in case from "
           "\"casetwin\" of " +
               std::string(BROKEN_CONFIGS_DIR) +
               "/case-twins/lower.xml: on a case-insensitive file system both keep "
               "their states in casetwinState.db, where SQLite takes the two table "
               "names as one"}},
         {"order: CaseTwin, casetwin"}},
        {root() + "/none", {}, "", 1, {}, {}},
    };
    for (const Case& c : cases) {
        // Names are taken below the broken configurations unless they begin with '/', as the
        // example directory and the absent one do.
        const std::string dir =
            c.dir[0] == '/' ? c.dir : std::string(BROKEN_CONFIGS_DIR) + "/" + c.dir;
        // The options are part of the trace because the directory alone does not identify a case
        // that appears more than once.
        SCOPED_TRACE(dir + " " + testing::PrintToString(c.options));
        std::vector<std::string> args = {"check-config", "--lib-dir",
                                         c.libDir.empty() ? libs : c.libDir};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir);
        std::string findings;
        // Builds the expected stderr. A finding on a file gives "<dir>/feature.xml: error: ...";
        // one with an empty file name gives "<dir>: error: ...".
        for (const Finding& finding : c.findings) {
            findings += (finding.file.empty() ? dir : dir + "/" + finding.file) + ": " +
                        finding.text + "\n";
        }
        // A directory that cannot be read is not a finding but a failure of the command itself,
        // reported under the program's own name, so its text does not fit the pattern above.
        if (c.dir == root() + "/none") {
            findings = "lmhost: cannot read the directory " + dir + ": No such file or directory\n";
        }
        Outcome outcome = runLmhost(args);
        ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
        EXPECT_EQ(outcome.exitCode, c.status) << outcome.out << outcome.err;
        // Compares everything, so an unexpected finding fails the case just as an absent one does.
        // Sorting keeps repeated lines, so a finding reported twice is noticed as well.
        EXPECT_EQ(sortedLines(outcome.err), sortedLines(findings));
        for (const std::string& line : c.reportLines) {
            // The prefix search narrows the output down and the search after it demands an equal
            // line. Thus "order: Plain" is not satisfied by an order that goes on with another
            // feature.
            std::vector<std::string> matching = linesStartingWith(outcome.out, line);
            EXPECT_NE(std::find(matching.begin(), matching.end(), line), matching.end())
                << line << "\n"
                << outcome.out;
        }
    }
}

// Start-up takes the files in the directory's order, and the features that do not depend on one
// another keep it: the order is the directory's, and a finding says that name order differs.
TEST_F(LmhostTest, CheckConfigOrdersAsTheDirectoryYieldsTheFiles) {
    const std::string dir = root() + "/order";
    // Written out of name order both ways, so that neither creation order nor its reverse sorts.
    for (const char* name : {"c", "e", "a", "d", "b"}) {
        // File and feature share their letter, c.xml holding feature C, so the expected feature
        // order can be worked out from the file names. The named library does not exist, which is
        // why the check below runs with --no-libs.
        mRoot->writeFile(std::string("order/") + name + ".xml",
                         std::string("<Feature><Name>") + static_cast<char>(std::toupper(*name)) +
                             "</Name><Libname>lib.so</Libname></Feature>\n");
    }
    // The order depends on the file system, so it cannot be written down in the test. It is read
    // here with the same calls as at start-up, and the expected texts are built from it.
    const std::vector<std::string> files = directoryOrder(dir);
    std::vector<std::string> sorted = files;
    std::sort(sorted.begin(), sorted.end());
    // If the names came out sorted, directory order and name order would agree, no finding would
    // be due and the checks below could not hold. The test then stops with a message that says so.
    ASSERT_NE(files, sorted) << "this file system yields the names sorted; the case needs another";
    std::vector<std::string> features;
    for (const std::string& file : files) {
        // "c.xml" gives "C". No feature depends on another here, so the feature order is the file
        // order, letter by letter.
        features.push_back(std::string(1, static_cast<char>(std::toupper(file[0]))));
    }

    Outcome outcome = runLmhost({"check-config", "--no-libs", dir});

    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.exitCode, 1);
    // The warning quotes both orders. If the directory yielded c, a, e, b, d it would say that
    // start-up reads "c.xml, a.xml, e.xml, b.xml, d.xml" and orders "C, A, E, B, D". It is the
    // only finding, and as a warning it is enough for exit status 1.
    EXPECT_EQ(outcome.err, dir +
                               ": warning: the feature order depends on the directory's order: "
                               "start-up reads " +
                               joined(files) + " and orders " + joined(features) +
                               "; in name order it would be A, B, C, D, E\n");
    // The report on stdout states the same two orders, features here and files in the next check,
    // each on exactly one line.
    EXPECT_EQ(linesStartingWith(outcome.out, "order: "),
              (std::vector<std::string>{"order: " + joined(features)}))
        << outcome.out;
    EXPECT_EQ(linesStartingWith(outcome.out, "directory order: "),
              (std::vector<std::string>{"directory order: " + joined(files)}));
}

}  // namespace
}  // namespace lm::host
