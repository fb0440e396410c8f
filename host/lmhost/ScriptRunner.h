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

    // Runs the commands in order. Stops at the first one that cannot be carried out (a battery file
    // that cannot be written), filling `error`, and returns false.
    bool run(const std::vector<ScriptCommand>& commands, ScriptError& error);

  private:
    void submit(const ScriptCommand& command);
    void sync(const ScriptCommand& command);

    const ModuleEntryPoints& mModule;
    const HostRoot& mRoot;
    LinePrinter& mOut;
};

}  // namespace lm::host
