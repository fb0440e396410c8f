// The command line of lmhost:
//   lmhost --help
//   lmhost run [--root DIR] [--trace FILE] [--module PATH] [--config-dir DIR] [--lib-dir DIR]...
//              [--dump FILE] [--timestamps] SCRIPT
//   lmhost check-config [--lib-dir DIR]... [--target NAME] [--verbose] [--no-libs] CONFIG_DIR
//   lmhost check-plugin [--lib-dir DIR]... [--module PATH] [--budget HOOK=MS]... CONFIG_DIR
//   lmhost hints
// Each subcommand has its own options; an option's value is the next argument. An option given
// twice keeps its last value, except --lib-dir and --budget, which keep every value in the order
// given.
#pragma once

#include <string>
#include <vector>

namespace lm::host {

struct RunOptions {
    std::string root;                  // empty: a temporary root
    std::string trace;                 // empty: no trace file
    std::string module;                // empty: the module built beside lmhost
    std::string configDir;             // empty: no configuration files copied into the root
    std::vector<std::string> libDirs;  // searched in this order; none: the inherited search path
    std::string script;
    std::string dump;         // empty: no JSON dump written at the end of the run
    bool timestamps = false;  // each output line starts with the time since start and the thread
};

struct CheckOptions {
    std::vector<std::string> libDirs;  // searched in this order; none: the inherited search path
    std::string configDir;
    std::string target;      // the host's target name, when hasTarget
    bool hasTarget = false;  // false: no vendor object, every block with "target" is used
    bool verbose = false;    // every parsed value, not only what decides the loading
    bool noLibs = false;     // the XML alone: no library is opened
};

struct PluginCheckOptions {
    std::vector<std::string> libDirs;  // searched in this order; none: the inherited search path
    std::string module;                // empty: the module built beside lmhost
    std::vector<std::string> budgets;  // "HOOK=MS" as given; checked by PluginBudgets
    std::string configDir;
};

class CommandLine {
  public:
    enum class Action { kHelp, kRun, kCheckConfig, kCheckPlugin, kHints };

    // Parses the arguments after the program name. False with `error` set for a missing or unknown
    // subcommand, an unknown option, an option without its value, or a wrong number of operands.
    bool parse(const std::vector<std::string>& args, std::string& error);

    Action action() const { return mAction; }
    const RunOptions& runOptions() const { return mRun; }
    const CheckOptions& checkOptions() const { return mCheck; }
    const PluginCheckOptions& pluginCheckOptions() const { return mPluginCheck; }

    static const char* usage();

  private:
    bool parseRun(const std::vector<std::string>& args, std::string& error);
    bool parseCheck(const std::vector<std::string>& args, std::string& error);
    bool parseCheckPlugin(const std::vector<std::string>& args, std::string& error);

    Action mAction = Action::kHelp;
    RunOptions mRun;
    CheckOptions mCheck;
    PluginCheckOptions mPluginCheck;
};

}  // namespace lm::host
