#include "ScriptRunner.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DumpReader.h"
#include "Hex.h"
#include "HintList.h"
#include "StateTables.h"

namespace lm::host {
namespace {

constexpr size_t kReplySize = 4096;
// Readiness is read from the module's phase in its JSON dump: a hint or feedback probe would reach
// features or build a payload before start-up has the vendor object.
constexpr char kPhaseReady[] = "ready";
constexpr char kPhaseStarting[] = "starting";
constexpr char kPhaseNotCreated[] = "not created";
// The deadline is tested after a look and before the sleep, so the last look can come up to about
// one interval late: with a wait of 25 ms and quick answers, the probes fall near 0, 10, 20 and 30
// ms.
constexpr std::chrono::milliseconds kReadyPollInterval(10);
constexpr std::chrono::milliseconds kCounterPollInterval(10);

// Must name the same comparison that holds() makes; in both, the default case stands for equality.
const char* compareWord(ScriptCommand::Compare compare) {
    switch (compare) {
        case ScriptCommand::Compare::kAtMost:
            return "<=";
        case ScriptCommand::Compare::kAtLeast:
            return ">=";
        default:
            return "==";
    }
}

// The measured value is the left operand: with kAtLeast and an expected counter of 3, the values 3
// and 4 hold and 2 does not.
bool holds(int64_t value, const ScriptCommand& command) {
    switch (command.compare) {
        case ScriptCommand::Compare::kAtMost:
            return value <= command.expectedCounter;
        case ScriptCommand::Compare::kAtLeast:
            return value >= command.expectedCounter;
        default:
            return value == command.expectedCounter;
    }
}

// Called from submit alone, which run reaches for three kinds only, so the default case stands for
// a hint.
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

// The module's JSON dump; false for a module without the dump or a dump that fails.
bool readDump(const ModuleEntryPoints& module, Json::Value& document) {
    std::string failure;
    return DumpReader::captureJson(module, document, failure);
}

// ", feature F is not loaded" when the ready module asks a feature for `id` that it did not load;
// empty when the feature is loaded, no feature answers `id`, or the dump cannot tell.
std::string missingFeature(const ModuleEntryPoints& module, uint32_t id, int arg) {
    const char* feature = HintList::feedbackFeature(id, arg);
    Json::Value document;
    if (feature == nullptr || !readDump(module, document) ||
        document["module"]["phase"].asString() != kPhaseReady ||
        document["features"].isMember(feature)) {
        return "";
    }
    return std::string(", feature ") + feature + " is not loaded";
}

}  // namespace

ScriptRunner::ScriptRunner(const ModuleEntryPoints& module, const HostRoot& root, LinePrinter& out)
    : mModule(module), mRoot(root), mOut(out) {}

// An empty script succeeds. Output of commands that ran before a failure has already been printed,
// and the commands after it are not attempted.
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
                // On failure writeBattery is handed the message to fill, so only the script line
                // is added here.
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
            case ScriptCommand::Kind::kWaitReady:
                if (!waitReady(command, error)) {
                    return false;
                }
                break;
            case ScriptCommand::Kind::kExpectState:
                if (!expectState(command, error)) {
                    return false;
                }
                break;
            case ScriptCommand::Kind::kExpectCounter:
                if (!expectCounter(command, error)) {
                    return false;
                }
                break;
            case ScriptCommand::Kind::kDump:
                if (!dump(command, error)) {
                    return false;
                }
                break;
            case ScriptCommand::Kind::kExpectAnswer:
                // Waits, readiness probes and syncs leave mLastAnswer alone, so this check may
                // follow them and still refer to the latest hint, feedback or display request.
                if (mLastAnswer != command.expectedAnswer) {
                    error.line = command.line;
                    error.message = "expected answer " + std::to_string(command.expectedAnswer) +
                                    ", got " + std::to_string(mLastAnswer);
                    return false;
                }
                break;
        }
    }
    return true;
}

void ScriptRunner::submit(const ScriptCommand& command) {
    // A fresh copy per request, as a host builds one message per request.
    norv_msg_t message = command.message;
    int answer = mModule.submitRequest(&message);
    mLastAnswer = answer;
    std::string note;
    if (command.kind == ScriptCommand::Kind::kFeedback) {
        note = missingFeature(mModule, command.message.asyncId, command.message.asyncType);
    }
    mOut.print("answer " + std::to_string(command.line) + ": " + commandWord(command.kind) + " " +
               hex(command.message.asyncId) + " type " + std::to_string(command.message.asyncType) +
               " \"" + command.message.text + "\" -> " + std::to_string(answer) + note);
}

// States change on the features' own threads after their hints: poll the database, read-only,
// until it holds the state or the time is up. An application without a row is in state 0, as the
// module reads it; a missing database or table is never state 0.
bool ScriptRunner::expectState(const ScriptCommand& command, ScriptError& error) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(command.waitMs);
    const std::string dir = mRoot.path() + "/data/vendor/lm";
    int state = -1;
    std::string detail;
    StateTables::Lookup lookup = StateTables::Lookup::kNoDatabase;
    for (;;) {
        lookup = StateTables::readState(dir, command.feature, command.text, state, detail);
        if (lookup == StateTables::Lookup::kNoRow) {
            state = 0;
        }
        const bool known =
            lookup == StateTables::Lookup::kFound || lookup == StateTables::Lookup::kNoRow;
        if (known && state == command.expectedAnswer) {
            mOut.print("state " + std::to_string(command.line) + ": " + command.feature + " " +
                       command.text + " " + std::to_string(state) + " (" +
                       StateTables::stateName(state) +
                       (lookup == StateTables::Lookup::kNoRow ? ", no row" : "") + ")");
            return true;
        }
        if (Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string got;
    switch (lookup) {
        case StateTables::Lookup::kFound:
            got = std::to_string(state);
            break;
        case StateTables::Lookup::kNoRow:
            got = "0 (no row)";
            break;
        case StateTables::Lookup::kNoDatabase:
            got = "no database " + StateTables::databasePath(dir, command.feature);
            break;
        case StateTables::Lookup::kNoTable:
            got = "no table \"" + command.feature + "\" in " +
                  StateTables::databasePath(dir, command.feature);
            break;
        case StateTables::Lookup::kUnreadable:
            got =
                "an unreadable " + StateTables::databasePath(dir, command.feature) + ": " + detail;
            break;
    }
    error.line = command.line;
    error.message = "expected state " + std::to_string(command.expectedAnswer) + " for " +
                    command.text + " in " + command.feature + ", got " + got;
    return false;
}

// Counters move on the module's threads: look again until the comparison holds or the time is up.
// A module without the dump, or a dump that cannot be written or read, fails at once.
bool ScriptRunner::expectCounter(const ScriptCommand& command, ScriptError& error) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(command.waitMs);
    const std::string expected = "expected counter " + command.counterPath + " " +
                                 compareWord(command.compare) + " " +
                                 std::to_string(command.expectedCounter);
    error.line = command.line;
    for (;;) {
        std::string failure;
        Json::Value document;
        if (!DumpReader::captureJson(mModule, document, failure)) {
            error.message = expected + ": ";
            error.message += failure;
            return false;
        }
        int64_t value = 0;
        if (DumpReader::integerAt(document, command.counterPath, value, failure)) {
            if (holds(value, command)) {
                std::string line = "counter " + std::to_string(command.line);
                line += ": ";
                line += command.counterPath;
                line += ' ';
                line += std::to_string(value);
                mOut.print(line);
                return true;
            }
            error.message = expected + ", got " + std::to_string(value);
        } else {
            error.message = expected + ": ";
            error.message += failure;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kCounterPollInterval);
    }
}

// The report is printed whole, so that no log line lands inside it.
bool ScriptRunner::dump(const ScriptCommand& command, ScriptError& error) {
    const std::string header = "dump " + std::to_string(command.line) + ":";
    // A module without this entry point gets a notice and the script continues; expectCounter,
    // which needs the numbers, fails instead.
    if (mModule.dump == nullptr) {
        mOut.print(header + " the module has no perfmodule_dump entry point");
        return true;
    }
    std::string text;
    if (!DumpReader::capture(mModule, false, text, error.message)) {
        error.line = command.line;
        return false;
    }
    // LinePrinter adds a newline of its own, so trailing ones are cut: "a\n\n" is printed as "a"
    // and one newline. An empty report leaves the header followed by an empty line.
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    mOut.print(header + "\n" + text);
    return true;
}

// Polls the dump until the phase is "ready". Any phase other than starting (start-up gave up,
// or shutdown has begun) ends the wait at once: the module cannot become ready any more.
bool ScriptRunner::waitReady(const ScriptCommand& command, ScriptError& error) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(command.waitMs);
    error.line = command.line;
    std::string phase;
    for (;;) {
        std::string failure;
        Json::Value document;
        if (!DumpReader::captureJson(mModule, document, failure)) {
            error.message = "cannot tell whether the module is ready: " + failure;
            return false;
        }
        phase = document["module"]["phase"].asString();
        if (phase == kPhaseReady) {
            mOut.print("ready " + std::to_string(command.line) + ": the module answers hints");
            return true;
        }
        if (phase != kPhaseStarting && phase != kPhaseNotCreated) {
            error.message = "module will not become ready (phase \"" + phase + "\")";
            return false;
        }
        if (Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(kReadyPollInterval);
    }
    error.message = "module not ready after " + std::to_string(command.waitMs) + " ms (phase \"" +
                    phase + "\")";
    return false;
}

// The call returns nothing: its answer is read from the dump, which counts the calls and keeps the
// latest answer. Without the dump the line says the answer is unknown.
void ScriptRunner::sync(const ScriptCommand& command) {
    std::vector<char> buffer(kReplySize, '\0');
    std::memcpy(buffer.data(), command.text.data(), command.text.size());
    char* reply = buffer.data();
    Json::Value before;
    const bool counted = readDump(mModule, before);
    mModule.syncRequestExt(static_cast<int>(command.syncId), &reply);
    std::string line =
        "sync " + std::to_string(command.line) + ": " + hex(command.syncId) + " sent";
    Json::Value after;
    if (counted && readDump(mModule, after) &&
        after["module"]["sync"]["requests"].asUInt64() ==
            before["module"]["sync"]["requests"].asUInt64() + 1) {
        line += " -> " + std::to_string(after["module"]["sync"]["lastAnswer"].asInt());
    } else {
        line += " -> unknown";
    }
    // A sync request carries no type: the module asks with -1.
    line += missingFeature(mModule, command.syncId, -1);
    if (reply != nullptr && *reply != '\0') {
        // Our own buffer may have been filled to the brim; a pointer the module put in its place is
        // taken as NUL-terminated.
        size_t length = reply == buffer.data() ? strnlen(reply, buffer.size()) : std::strlen(reply);
        line += ", buffer \"" + std::string(reply, length) + "\"";
    }
    mOut.print(line);
}

}  // namespace lm::host
