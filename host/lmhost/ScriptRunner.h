// Replays a parsed hint script against the loaded module's entry points, on the calling thread,
// printing one line per request with the module's answer.
#pragma once

#include <vector>

#include "HintScript.h"
#include "HostRoot.h"
#include "LinePrinter.h"
#include "ModuleLoader.h"

namespace lm::host {

class ScriptRunner {
  public:
    // All three must outlive the runner.
    ScriptRunner(const ModuleEntryPoints& module, const HostRoot& root, LinePrinter& out);

    // Runs the commands in order. Stops at the first one that cannot be carried out or fails its
    // check (a battery file that cannot be written, an answer other than expected, a module not
    // ready in time, a dump that cannot be written), filling `error`, and returns false.
    bool run(const std::vector<ScriptCommand>& commands, ScriptError& error);

  private:
    void submit(const ScriptCommand& command);
    bool waitReady(const ScriptCommand& command, ScriptError& error);
    bool expectState(const ScriptCommand& command, ScriptError& error);
    bool expectCounter(const ScriptCommand& command, ScriptError& error);
    bool dump(const ScriptCommand& command, ScriptError& error);
    void sync(const ScriptCommand& command);

    const ModuleEntryPoints& mModule;
    const HostRoot& mRoot;
    LinePrinter& mOut;
    int mLastAnswer = 0;  // of the latest hint, feedback or display request
};

}  // namespace lm::host
