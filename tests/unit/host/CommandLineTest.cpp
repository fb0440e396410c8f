/*
 * Feeds argument lists, without the program's name, to CommandLine::parse and checks what comes
 * out. Accepted lines must return true and leave the action and its options in the object; refused
 * ones must return false and put one exact message in the error string. Each test walks a table,
 * and every row gets a fresh CommandLine, so nothing parsed for one row can reach the next.
 */
#include <CommandLine.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lm::host {
namespace {

TEST(CommandLineTest, ParsesRunAndItsOptions) {
    struct Case {
        std::vector<std::string> args;
        CommandLine::Action action;
        RunOptions run;
    };
    // The expected RunOptions are filled by position: root, trace, module, configDir, libDirs,
    // script, dump, timestamps. A field inserted in the middle of the struct shifts these values.
    // Options may stand before or after the script, and a repeated --lib-dir adds to the list in
    // the order given, duplicates included: a, b, a stays three entries. A lone "-" is a script,
    // not an option, and --help after run lifts the need for a script.
    const Case cases[] = {
        {{"--help"}, CommandLine::Action::kHelp, {}},
        {{"-h"}, CommandLine::Action::kHelp, {}},
        {{"run", "--help"}, CommandLine::Action::kHelp, {}},
        {{"hints"}, CommandLine::Action::kHints, {}},
        {{"hints", "--help"}, CommandLine::Action::kHelp, {}},
        {{"run", "s.hints"}, CommandLine::Action::kRun, {"", "", "", "", {}, "s.hints", ""}},
        {{"run", "--root", "/r", "--trace", "t.json", "--module", "m.so", "--config-dir", "/c",
          "--lib-dir", "/l", "--dump", "d.json", "s.hints"},
         CommandLine::Action::kRun,
         {"/r", "t.json", "m.so", "/c", {"/l"}, "s.hints", "d.json"}},
        {{"run", "s.hints", "--root", "/r"},
         CommandLine::Action::kRun,
         {"/r", "", "", "", {}, "s.hints", ""}},
        {{"run", "--lib-dir", "plugins", "s.hints", "--config-dir", "configs"},
         CommandLine::Action::kRun,
         {"", "", "", "configs", {"plugins"}, "s.hints", ""}},
        {{"run", "--lib-dir", "a", "s.hints", "--lib-dir", "b", "--lib-dir", "a"},
         CommandLine::Action::kRun,
         {"", "", "", "", {"a", "b", "a"}, "s.hints", ""}},
        {{"run", "-"}, CommandLine::Action::kRun, {"", "", "", "", {}, "-", ""}},
        {{"run", "s.hints", "--timestamps"},
         CommandLine::Action::kRun,
         {"", "", "", "", {}, "s.hints", "", true}},
    };
    for (const Case& c : cases) {
        // back() needs at least one argument, so an empty argument list cannot be a row here; it
        // is tested among the rejected lines, which set no trace.
        SCOPED_TRACE(c.args.back());
        CommandLine commandLine;
        std::string error;
        ASSERT_TRUE(commandLine.parse(c.args, error)) << error;
        EXPECT_EQ(commandLine.action(), c.action);
        // Rows for other actions leave their options as {}, which is a filler and not an
        // expectation.
        if (c.action == CommandLine::Action::kRun) {
            EXPECT_EQ(commandLine.runOptions().root, c.run.root);
            EXPECT_EQ(commandLine.runOptions().trace, c.run.trace);
            EXPECT_EQ(commandLine.runOptions().module, c.run.module);
            EXPECT_EQ(commandLine.runOptions().configDir, c.run.configDir);
            EXPECT_EQ(commandLine.runOptions().libDirs, c.run.libDirs);
            EXPECT_EQ(commandLine.runOptions().script, c.run.script);
            EXPECT_EQ(commandLine.runOptions().dump, c.run.dump);
            EXPECT_EQ(commandLine.runOptions().timestamps, c.run.timestamps);
        }
    }
}

TEST(CommandLineTest, ParsesCheckConfigAndItsOptions) {
    struct Case {
        std::vector<std::string> args;
        CommandLine::Action action;
        CheckOptions check;
    };
    // Filled by position too: libDirs, configDir, target, then hasTarget, verbose, noLibs. The
    // three flags are neighbours of one type, so swapping two of them still compiles; the rows
    // that set a single flag are the ones that would notice.
    const Case cases[] = {
        {{"check-config", "--help"}, CommandLine::Action::kHelp, {}},
        {{"check-config", "/c"},
         CommandLine::Action::kCheckConfig,
         {{}, "/c", "", false, false, false}},
        {{"check-config", "--lib-dir", "/l", "/c"},
         CommandLine::Action::kCheckConfig,
         {{"/l"}, "/c", "", false, false, false}},
        {{"check-config", "/c", "--lib-dir", "/l", "--lib-dir", "/m"},
         CommandLine::Action::kCheckConfig,
         {{"/l", "/m"}, "/c", "", false, false, false}},
        // An empty target is a target (a host without a name), not the absence of one.
        {{"check-config", "--target", "", "/c"},
         CommandLine::Action::kCheckConfig,
         {{}, "/c", "", true, false, false}},
        {{"check-config", "--verbose", "/c", "--target", "kalama", "--no-libs"},
         CommandLine::Action::kCheckConfig,
         {{}, "/c", "kalama", true, true, true}},
        {{"check-config", "--no-libs", "/c"},
         CommandLine::Action::kCheckConfig,
         {{}, "/c", "", false, false, true}},
    };
    for (const Case& c : cases) {
        // The whole list is printed because several rows end in the same "/c".
        SCOPED_TRACE(testing::PrintToString(c.args));
        CommandLine commandLine;
        std::string error;
        ASSERT_TRUE(commandLine.parse(c.args, error)) << error;
        EXPECT_EQ(commandLine.action(), c.action);
        if (c.action == CommandLine::Action::kCheckConfig) {
            const CheckOptions& check = commandLine.checkOptions();
            EXPECT_EQ(check.libDirs, c.check.libDirs);
            EXPECT_EQ(check.configDir, c.check.configDir);
            EXPECT_EQ(check.target, c.check.target);
            // The target is "" both for --target "" and for no --target at all; this flag alone
            // tells the two apart.
            EXPECT_EQ(check.hasTarget, c.check.hasTarget);
            EXPECT_EQ(check.verbose, c.check.verbose);
            EXPECT_EQ(check.noLibs, c.check.noLibs);
        }
    }
}

TEST(CommandLineTest, RejectsWhatItDoesNotKnow) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Option names must match in full, so --roots is not taken for --root, and each subcommand
    // knows its own set: --root is unknown to check-config, --verbose to run. The first fault is
    // the one reported: with --roots the message names that option, although skipping it would
    // leave "/r" as the script and s.hints as one argument too many.
    const Case cases[] = {
        {{}, "missing subcommand"},
        {{"play", "s.hints"}, "unknown subcommand 'play'"},
        {{"run"}, "missing SCRIPT"},
        {{"run", "a.hints", "b.hints"}, "unexpected argument 'b.hints'"},
        {{"run", "--roots", "/r", "s.hints"}, "unknown option '--roots'"},
        {{"run", "s.hints", "--trace"}, "option '--trace' needs a value"},
        {{"run", "s.hints", "--lib-dir"}, "option '--lib-dir' needs a value"},
        {{"run", "--config-dirs", "/c", "s.hints"}, "unknown option '--config-dirs'"},
        {{"hints", "x"}, "unexpected argument 'x'"},
        {{"check-config"}, "missing CONFIG_DIR"},
        {{"check-config", "/a", "/b"}, "unexpected argument '/b'"},
        {{"check-config", "--root", "/r", "/c"}, "unknown option '--root'"},
        {{"check-config", "/c", "--lib-dir"}, "option '--lib-dir' needs a value"},
        {{"check-config", "/c", "--target"}, "option '--target' needs a value"},
        {{"run", "--verbose", "s.hints"}, "unknown option '--verbose'"},
    };
    for (const Case& c : cases) {
        CommandLine commandLine;
        std::string error;
        // The expected message doubles as the label of the row when parse wrongly accepts it.
        EXPECT_FALSE(commandLine.parse(c.args, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace lm::host
