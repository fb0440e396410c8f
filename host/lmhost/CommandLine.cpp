/*
 * Turns the arguments after the program name into an action and the options of one subcommand. The
 * first argument picks the subcommand; for those that take options, a constexpr table ties each
 * option name to a member of the options struct, and one shared template loop walks the arguments
 * and writes through those member pointers. What is left over must be exactly one operand, which
 * is stored in the same struct. Errors come back as text with a false result, and nothing is
 * printed here. The action and options are meaningful only after parse has returned true, since a
 * failed parse may already have set some of them.
 */
#include "CommandLine.h"

#include <iterator>

namespace lm::host {
namespace {

// Matches the whole argument, so "-help" or "--help=x" does not ask for help.
bool isHelp(const std::string& arg) {
    return arg == "--help" || arg == "-h";
}

// An option with a value: it sets `field`, or appends to `list` when the option may be repeated;
// and sets `given`, if not null.
template <typename Options>
struct ValueOption {
    // The tables below fill these members by position, so their order matters. An entry sets
    // either `field` or `list` and leaves the other null; the parser looks at `list` first.
    const char* name;
    std::string Options::*field;
    std::vector<std::string> Options::*list = nullptr;
    bool Options::*given = nullptr;
};
// An option without a value.
template <typename Options>
struct FlagOption {
    const char* name;
    bool Options::*field;
};
constexpr ValueOption<RunOptions> kRunOptions[] = {
    {"--root", &RunOptions::root},
    {"--trace", &RunOptions::trace},
    {"--module", &RunOptions::module},
    {"--config-dir", &RunOptions::configDir},
    {"--lib-dir", nullptr, &RunOptions::libDirs},
    {"--dump", &RunOptions::dump},
};
constexpr FlagOption<RunOptions> kRunFlags[] = {
    {"--timestamps", &RunOptions::timestamps},
};
// --target also sets hasTarget, so that an explicitly empty name (--target "") stays distinct from
// no --target at all.
constexpr ValueOption<CheckOptions> kCheckOptions[] = {
    {"--lib-dir", nullptr, &CheckOptions::libDirs},
    {"--target", &CheckOptions::target, nullptr, &CheckOptions::hasTarget},
};
constexpr FlagOption<CheckOptions> kCheckFlags[] = {
    {"--verbose", &CheckOptions::verbose},
    {"--no-libs", &CheckOptions::noLibs},
};
// The --budget texts are stored as given; a malformed one is not refused at this stage.
constexpr ValueOption<PluginCheckOptions> kPluginCheckOptions[] = {
    {"--lib-dir", nullptr, &PluginCheckOptions::libDirs},
    {"--module", &PluginCheckOptions::module},
    {"--budget", nullptr, &PluginCheckOptions::budgets},
};

// kOperands means that no help was asked for and no error was found. From parseOptions it says
// nothing yet about the number of operands; from parseSubcommand it means that the single operand
// is stored too. With kError the error text has been set.
enum class Parsed { kOperands, kHelp, kError };

// The options a subcommand takes: with a value, and (possibly none) without one.
template <typename Options>
struct OptionTable {
    // Points into the static arrays above and owns nothing. A subcommand without flags leaves the
    // last two members at their defaults, and a flagCount of 0 keeps the null `flags` from being
    // read.
    const ValueOption<Options>* values;
    size_t valueCount;
    const FlagOption<Options>* flags = nullptr;
    size_t flagCount = 0;
};

// Sets the options of `table` found in args[1..] and collects the other arguments in `operands`.
template <typename Options>
Parsed parseOptions(const std::vector<std::string>& args, const OptionTable<Options>& table,
                    Options& options, std::vector<std::string>& operands, std::string& error) {
    // Index 0 is the subcommand itself. For "run --lib-dir a --lib-dir b --timestamps s", i=1
    // consumes "a", i=3 consumes "b", i=5 sets the flag and i=6 leaves "s" as the operand.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help wins over whatever follows it, but an error found earlier in the line is returned
        // first. An argument consumed as a value never gets here: "--trace --help" stores "--help"
        // as the trace file.
        if (isHelp(arg)) {
            return Parsed::kHelp;
        }
        // Options and operands may be mixed in any order. A single dash does not make an option,
        // so "-" and "-v" are operands, while a bare "--" goes on to the lookup and is refused as
        // unknown.
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            operands.push_back(arg);
            continue;
        }
        const FlagOption<Options>* flag = nullptr;
        for (size_t f = 0; f < table.flagCount; ++f) {
            flag = arg == table.flags[f].name ? &table.flags[f] : flag;
        }
        if (flag != nullptr) {
            options.*flag->field = true;
            continue;
        }
        // The whole argument is compared with the name, so "--root=DIR" matches nothing; the value
        // has to be a separate argument.
        const ValueOption<Options>* option = nullptr;
        for (size_t v = 0; v < table.valueCount; ++v) {
            option = arg == table.values[v].name ? &table.values[v] : option;
        }
        if (option == nullptr) {
            error = "unknown option '" + arg + "'";
            return Parsed::kError;
        }
        // Must come before the ++i below, which would otherwise index past the end of `args`.
        if (i + 1 == args.size()) {
            error = "option '" + arg + "' needs a value";
            return Parsed::kError;
        }
        // `list` has to be tested first, because a repeatable option has a null `field` that must
        // not be dereferenced. In both branches ++i consumes the value, so the loop does not see
        // it again as an option or operand.
        if (option->list != nullptr) {
            (options.*option->list).push_back(args[++i]);
        } else {
            options.*option->field = args[++i];
        }
        if (option->given != nullptr) {
            options.*option->given = true;
        }
    }
    return Parsed::kOperands;
}

// One operand, named `what` in the error.
bool singleOperand(const std::vector<std::string>& operands, const char* what, std::string& operand,
                   std::string& error) {
    if (operands.size() != 1) {
        // With several surplus operands only the first is named: "run a b c" gives "unexpected
        // argument 'b'". The explicit std::string is needed because two C strings cannot be added.
        error = operands.empty() ? std::string("missing ") + what
                                 : "unexpected argument '" + operands[1] + "'";
        return false;
    }
    // Written only on success, so a wrong count leaves the option struct's operand as it was.
    operand = operands[0];
    return true;
}

// A subcommand's options from `table` and its one operand, named `what` in the error.
template <typename Options>
Parsed parseSubcommand(const std::vector<std::string>& args, const OptionTable<Options>& table,
                       Options& options, const char* what, std::string Options::*operand,
                       std::string& error) {
    std::vector<std::string> operands;
    Parsed parsed = parseOptions(args, table, options, operands, error);
    // Help and errors return before the operands are counted, so "run --help" works without a
    // SCRIPT and an option error is not replaced by one about a missing operand.
    if (parsed != Parsed::kOperands) {
        return parsed;
    }
    return singleOperand(operands, what, options.*operand, error) ? Parsed::kOperands
                                                                  : Parsed::kError;
}

}  // namespace

// One string literal, valid for the whole life of the program. It is not generated from the option
// tables, so an option added, renamed or removed there has to be changed here by hand.
const char* CommandLine::usage() {
    return "usage: lmhost run [--root DIR] [--trace FILE] [--module PATH] [--config-dir DIR]\n"
           "                  [--lib-dir DIR]... [--dump FILE] [--timestamps] SCRIPT\n"
           "       lmhost check-config [--lib-dir DIR]... [--target NAME] [--verbose] [--no-libs]\n"
           "                           CONFIG_DIR\n"
           "       lmhost check-plugin [--lib-dir DIR]... [--module PATH] [--budget HOOK=MS]...\n"
           "                           CONFIG_DIR\n"
           "       lmhost hints\n"
           "       lmhost --help\n"
           "\n"
           "run    loads the learning module as the host performance service does and replays\n"
           "       the hint script SCRIPT against it\n"
           "  --root DIR     the directory that stands for the device's root (default: a fresh\n"
           "                 temporary directory, removed at exit)\n"
           "  --trace FILE   writes the module's trace sections to FILE as trace-event JSON\n"
           "  --module PATH  the module to load (default: the one built with lmhost)\n"
           "  --config-dir DIR\n"
           "                 makes ROOT/vendor/etc/lm/ hold the files of DIR before the module\n"
           "                 loads (an earlier run's files there are removed)\n"
           "  --lib-dir DIR  searches DIR first for the libraries the module opens by name\n"
           "                 (libmeters.so, feature libraries); may be repeated, the directories\n"
           "                 are searched in the order given; lmhost restarts itself once with\n"
           "                 them in front of LD_LIBRARY_PATH\n"
           "  --dump FILE    writes the module's JSON dump to FILE when the script has ended\n"
           "                 (passed or failed), before the module shuts down\n"
           "  --timestamps   starts each output line with the milliseconds since lmhost started\n"
           "                 and the name of the thread that printed it: \"[   12 ms lmhost] \"\n"
           "\n"
           "check-config\n"
           "       reads every file of CONFIG_DIR whose name contains \".xml\" with the module's\n"
           "       parser, in the directory's own order, as start-up does: opens libmeters.so and\n"
           "       each feature library as start-up does (RTLD_NOW), asks the registries for each\n"
           "       feature and meter class, prints what would load and reports as\n"
           "       \"FILE: warning|error: ...\" everything start-up would skip or misread; exit\n"
           "       status 0 only when every file loads as written, 1 for any finding. A library\n"
           "       built for another machine is reported with its machine and not opened\n"
           "  --lib-dir DIR  searches DIR first for libmeters.so and the feature libraries, as\n"
           "                 for run (repeatable)\n"
           "  --target NAME  the host's target name: a block with a \"target\" attribute is used\n"
           "                 only when it names NAME (default: no vendor object, every block is\n"
           "                 used)\n"
           "  --verbose      prints every parsed value: configs, triggers with their types,\n"
           "                 meters, applications, profiles, packages, targeted blocks in force\n"
           "  --no-libs      checks the XML alone; no library is opened\n"
           "\n"
           "check-plugin\n"
           "       loads the module with each feature of CONFIG_DIR in a fresh root of its\n"
           "       own and drives it through every hook; prints one row per feature and hook\n"
           "       and exits with status 1 on any violation (time over budget, an exception,\n"
           "       a stop flag ignored, a cycle never completed, payloads lost, a refused\n"
           "       state transition, threads left after exit, a hook that never returns)\n"
           "  --lib-dir DIR  searches DIR first for the feature libraries, as for run "
           "(repeatable)\n"
           "  --module PATH  the module to load, as for run\n"
           "  --budget HOOK=MS\n"
           "                 the time budget of HOOK in milliseconds (repeatable): getData 1,\n"
           "                 runAsync 20, collect 50, handleMeterData 20, stop 100 (idle work\n"
           "                 after its stop flag), constructor 500\n"
           "\n"
           "hints  lists every hint name with its id, and the feedback ids with the feature that\n"
           "       answers each\n";
}

bool CommandLine::parse(const std::vector<std::string>& args, std::string& error) {
    if (args.empty()) {
        error = "missing subcommand";
        return false;
    }
    // Anything after a leading help argument is ignored.
    if (isHelp(args[0])) {
        mAction = Action::kHelp;
        return true;
    }
    if (args[0] == "run") {
        return parseRun(args, error);
    }
    if (args[0] == "check-config") {
        return parseCheck(args, error);
    }
    if (args[0] == "check-plugin") {
        return parseCheckPlugin(args, error);
    }
    if (args[0] == "hints") {
        // This subcommand has no option table, and only its first argument is examined: "hints
        // --help x" shows the help, while "hints x --help" is an error about 'x'.
        mAction = args.size() > 1 && isHelp(args[1]) ? Action::kHelp : Action::kHints;
        if (args.size() > 1 && mAction == Action::kHints) {
            error = "unexpected argument '" + args[1] + "'";
            return false;
        }
        return true;
    }
    error = "unknown subcommand '" + args[0] + "'";
    return false;
}

bool CommandLine::parseRun(const std::vector<std::string>& args, std::string& error) {
    // The table, the struct and the operand pointer must all name the same options type; mixing
    // two subcommands does not compile, as the template parameter could not be deduced.
    const OptionTable<RunOptions> table{kRunOptions, std::size(kRunOptions), kRunFlags,
                                        std::size(kRunFlags)};
    Parsed parsed = parseSubcommand(args, table, mRun, "SCRIPT", &RunOptions::script, error);
    // The action is set to kRun on an error as well; callers have to go by the returned bool.
    mAction = parsed == Parsed::kHelp ? Action::kHelp : Action::kRun;
    return parsed != Parsed::kError;
}

bool CommandLine::parseCheck(const std::vector<std::string>& args, std::string& error) {
    const OptionTable<CheckOptions> table{kCheckOptions, std::size(kCheckOptions), kCheckFlags,
                                          std::size(kCheckFlags)};
    Parsed parsed =
        parseSubcommand(args, table, mCheck, "CONFIG_DIR", &CheckOptions::configDir, error);
    mAction = parsed == Parsed::kHelp ? Action::kHelp : Action::kCheckConfig;
    return parsed != Parsed::kError;
}

bool CommandLine::parseCheckPlugin(const std::vector<std::string>& args, std::string& error) {
    // No flags are passed, so every "--" option of this subcommand takes a value.
    const OptionTable<PluginCheckOptions> table{kPluginCheckOptions,
                                                std::size(kPluginCheckOptions)};
    Parsed parsed = parseSubcommand(args, table, mPluginCheck, "CONFIG_DIR",
                                    &PluginCheckOptions::configDir, error);
    mAction = parsed == Parsed::kHelp ? Action::kHelp : Action::kCheckPlugin;
    return parsed != Parsed::kError;
}

}  // namespace lm::host
