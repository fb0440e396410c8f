#include "CommandLine.h"

namespace lm::host {
namespace {

bool isHelp(const std::string& arg) {
    return arg == "--help" || arg == "-h";
}

struct ValueOption {
    const char* name;
    std::string RunOptions::*field;
};
constexpr ValueOption kRunOptions[] = {
    {"--root", &RunOptions::root},      {"--trace", &RunOptions::trace},
    {"--module", &RunOptions::module},  {"--config-dir", &RunOptions::configDir},
    {"--lib-dir", &RunOptions::libDir},
};

}  // namespace

const char* CommandLine::usage() {
    return "usage: lmhost run [--root DIR] [--trace FILE] [--module PATH] [--config-dir DIR]\n"
           "                  [--lib-dir DIR] SCRIPT\n"
           "       lmhost --help\n"
           "\n"
           "run    loads the learning module as the host performance service does and replays\n"
           "       the hint script SCRIPT against it\n"
           "  --root DIR     the directory that stands for the device's root (default: a fresh\n"
           "                 temporary directory, removed at exit)\n"
           "  --trace FILE   writes the module's trace sections to FILE as trace-event JSON\n"
           "  --module PATH  the module to load (default: the one built with lmhost)\n"
           "  --config-dir DIR\n"
           "                 copies every file of DIR into ROOT/vendor/etc/lm/ before the module\n"
           "                 loads\n"
           "  --lib-dir DIR  searches DIR first for the libraries the module opens by name\n"
           "                 (libmeters.so, feature libraries); lmhost restarts itself once with\n"
           "                 DIR in front of LD_LIBRARY_PATH\n";
}

bool CommandLine::parse(const std::vector<std::string>& args, std::string& error) {
    if (args.empty()) {
        error = "missing subcommand";
        return false;
    }
    if (isHelp(args[0])) {
        mAction = Action::kHelp;
        return true;
    }
    if (args[0] == "run") {
        return parseRun(args, error);
    }
    error = "unknown subcommand '" + args[0] + "'";
    return false;
}

bool CommandLine::parseRun(const std::vector<std::string>& args, std::string& error) {
    mAction = Action::kRun;
    std::vector<std::string> operands;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (isHelp(arg)) {
            mAction = Action::kHelp;
            return true;
        }
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            operands.push_back(arg);
            continue;
        }
        const ValueOption* option = nullptr;
        for (const ValueOption& candidate : kRunOptions) {
            option = arg == candidate.name ? &candidate : option;
        }
        if (option == nullptr) {
            error = "unknown option '" + arg + "'";
            return false;
        }
        if (i + 1 == args.size()) {
            error = "option '" + arg + "' needs a value";
            return false;
        }
        mRun.*option->field = args[++i];
    }
    if (operands.size() != 1) {
        error = operands.empty() ? "missing SCRIPT" : "unexpected argument '" + operands[1] + "'";
        return false;
    }
    mRun.script = operands[0];
    return true;
}

}  // namespace lm::host
