// lmhost's script parser on arbitrary text, with the hint name table lmhost resolves names with.
// Besides crashes, a finding is a parse result that breaks what the runner relies on: commands in
// line order, texts that fit the message with their NUL, argument counts within the message,
// values within their documented ranges, and an error that names its line.
#include <lm/HintIds.h>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "FuzzCheck.h"
#include "HintScript.h"

namespace {

using lm::fuzz::check;
using lm::host::ScriptCommand;

void checkCommand(const ScriptCommand& command) {
    const norv_msg_t& message = command.message;
    switch (command.kind) {
        case ScriptCommand::Kind::kFeedback:
            check(message.asyncId >= lm::kFeedbackFirst && message.asyncId <= lm::kFeedbackLast,
                  "feedback id range");
            [[fallthrough]];
        case ScriptCommand::Kind::kHint:
        case ScriptCommand::Kind::kDisplay:
            check(message.text[norv_msg_t::kTextSize - 1] == '\0', "message text keeps its NUL");
            check(message.numArgs <= norv_msg_t::kMaxArgs, "argument count within the message");
            break;
        case ScriptCommand::Kind::kSync:
            check(command.text.size() < 4096, "sync text fits the reply buffer");
            break;
        case ScriptCommand::Kind::kBattery:
            check(command.batteryCapacity >= 0 && command.batteryCapacity <= 100, "capacity");
            break;
        case ScriptCommand::Kind::kWait:
        case ScriptCommand::Kind::kWaitReady:
        case ScriptCommand::Kind::kExpectState:
            check(command.waitMs >= 0, "wait time");
            break;
        case ScriptCommand::Kind::kExpectCounter:
            check(command.waitMs >= 0, "wait time");
            check(!command.counterPath.empty() && command.counterPath.front() != '.' &&
                      command.counterPath.back() != '.' &&
                      command.counterPath.find("..") == std::string::npos,
                  "counter path without empty member names");
            break;
        case ScriptCommand::Kind::kExpectAnswer:
        case ScriptCommand::Kind::kDump:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lm::fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    lm::host::HintScript script(lm::host::HintScript::moduleHintName);
    lm::host::ScriptError error;
    const bool parsed = script.parse(in, error);

    int previousLine = 0;
    for (const ScriptCommand& command : script.commands()) {
        check(command.line > previousLine, "commands in line order");
        previousLine = command.line;
        checkCommand(command);
    }
    if (!parsed) {
        check(error.line > previousLine && !error.message.empty(), "an error names its line");
    }
    return 0;
}
