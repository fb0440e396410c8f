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
    const Case cases[] = {
        {{"--help"}, CommandLine::Action::kHelp, {}},
        {{"-h"}, CommandLine::Action::kHelp, {}},
        {{"run", "--help"}, CommandLine::Action::kHelp, {}},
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        CommandLine commandLine;
        std::string error;
        ASSERT_TRUE(commandLine.parse(c.args, error)) << error;
        EXPECT_EQ(commandLine.action(), c.action);
        if (c.action == CommandLine::Action::kRun) {
            EXPECT_EQ(commandLine.runOptions().root, c.run.root);
            EXPECT_EQ(commandLine.runOptions().trace, c.run.trace);
            EXPECT_EQ(commandLine.runOptions().module, c.run.module);
            EXPECT_EQ(commandLine.runOptions().configDir, c.run.configDir);
            EXPECT_EQ(commandLine.runOptions().libDirs, c.run.libDirs);
            EXPECT_EQ(commandLine.runOptions().script, c.run.script);
            EXPECT_EQ(commandLine.runOptions().dump, c.run.dump);
        }
    }
}

TEST(CommandLineTest, ParsesCheckConfigAndItsOption) {
    struct Case {
        std::vector<std::string> args;
        CommandLine::Action action;
        CheckOptions check;
    };
    const Case cases[] = {
        {{"check-config", "--help"}, CommandLine::Action::kHelp, {}},
        {{"check-config", "/c"}, CommandLine::Action::kCheckConfig, {{}, "/c"}},
        {{"check-config", "--lib-dir", "/l", "/c"},
         CommandLine::Action::kCheckConfig,
         {{"/l"}, "/c"}},
        {{"check-config", "/c", "--lib-dir", "/l", "--lib-dir", "/m"},
         CommandLine::Action::kCheckConfig,
         {{"/l", "/m"}, "/c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        CommandLine commandLine;
        std::string error;
        ASSERT_TRUE(commandLine.parse(c.args, error)) << error;
        EXPECT_EQ(commandLine.action(), c.action);
        if (c.action == CommandLine::Action::kCheckConfig) {
            EXPECT_EQ(commandLine.checkOptions().libDirs, c.check.libDirs);
            EXPECT_EQ(commandLine.checkOptions().configDir, c.check.configDir);
        }
    }
}

TEST(CommandLineTest, RejectsWhatItDoesNotKnow) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{}, "missing subcommand"},
        {{"play", "s.hints"}, "unknown subcommand 'play'"},
        {{"run"}, "missing SCRIPT"},
        {{"run", "a.hints", "b.hints"}, "unexpected argument 'b.hints'"},
        {{"run", "--roots", "/r", "s.hints"}, "unknown option '--roots'"},
        {{"run", "s.hints", "--trace"}, "option '--trace' needs a value"},
        {{"run", "s.hints", "--lib-dir"}, "option '--lib-dir' needs a value"},
        {{"run", "--config-dirs", "/c", "s.hints"}, "unknown option '--config-dirs'"},
        {{"check-config"}, "missing CONFIG_DIR"},
        {{"check-config", "/a", "/b"}, "unexpected argument '/b'"},
        {{"check-config", "--root", "/r", "/c"}, "unknown option '--root'"},
        {{"check-config", "/c", "--lib-dir"}, "option '--lib-dir' needs a value"},
    };
    for (const Case& c : cases) {
        CommandLine commandLine;
        std::string error;
        EXPECT_FALSE(commandLine.parse(c.args, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace lm::host
