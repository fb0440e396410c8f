#include "ScriptRunner.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Hex.h"

namespace lm::host {
namespace {

constexpr size_t kReplySize = 4096;

const char* commandWord(ScriptCommand::Kind kind) {
    switch (kind) {
        case ScriptCommand::Kind::kFeedback:
            return "feedback";
        case ScriptCommand::Kind::kDisplay:
            return "display";
        default:
            return "hint";
    }
}

}  // namespace

ScriptRunner::ScriptRunner(const ModuleEntryPoints& module, const HostRoot& root, LinePrinter& out)
    : mModule(module), mRoot(root), mOut(out) {}

bool ScriptRunner::run(const std::vector<ScriptCommand>& commands, ScriptError& error) {
    for (const ScriptCommand& command : commands) {
        switch (command.kind) {
            case ScriptCommand::Kind::kHint:
            case ScriptCommand::Kind::kFeedback:
            case ScriptCommand::Kind::kDisplay:
                submit(command);
                break;
            case ScriptCommand::Kind::kSync:
                sync(command);
                break;
            case ScriptCommand::Kind::kBattery:
                if (!mRoot.writeBattery(command.text, command.batteryCapacity, error.message)) {
                    error.line = command.line;
                    return false;
                }
                mOut.print("battery " + std::to_string(command.line) + ": \"" + command.text +
                           "\" " + std::to_string(command.batteryCapacity));
                break;
            case ScriptCommand::Kind::kWait:
                std::this_thread::sleep_for(std::chrono::milliseconds(command.waitMs));
                break;
        }
    }
    return true;
}

void ScriptRunner::submit(const ScriptCommand& command) {
    // A fresh copy per request, as a host builds one message per request.
    norv_msg_t message = command.message;
    int answer = mModule.submitRequest(&message);
    mOut.print("answer " + std::to_string(command.line) + ": " + commandWord(command.kind) + " " +
               hex(command.message.asyncId) + " type " + std::to_string(command.message.asyncType) +
               " \"" + command.message.text + "\" -> " + std::to_string(answer));
}

void ScriptRunner::sync(const ScriptCommand& command) {
    std::vector<char> buffer(kReplySize, '\0');
    std::memcpy(buffer.data(), command.text.data(), command.text.size());
    char* reply = buffer.data();
    mModule.syncRequestExt(static_cast<int>(command.syncId), &reply);
    std::string line =
        "sync " + std::to_string(command.line) + ": " + hex(command.syncId) + " sent";
    if (reply != nullptr && *reply != '\0') {
        // Our own buffer may have been filled to the brim; a pointer the module put in its place is
        // taken as NUL-terminated.
        size_t length = reply == buffer.data() ? strnlen(reply, buffer.size()) : std::strlen(reply);
        line += ", buffer \"" + std::string(reply, length) + "\"";
    }
    mOut.print(line);
}

}  // namespace lm::host
