// lmhost check-plugin: drives every configured feature through each hook of the host's contract
// and reports, per feature and hook, what it did against its time budget.
//
// Each feature is checked in a child process of its own (forked before the module is loaded),
// with a fresh root that holds the feature's configuration and those it depends on. The child
// loads the real module as `run` does and drives the hooks: every configured trigger, a full
// meter cycle per primary trigger, a burst that fills the delivery queue, idle work stopped by
// display on after 50 ms, one periodic run, every feedback question routed to the feature, then
// the module's shutdown. It reports its steps and rows through a pipe; the parent kills a child
// whose step outlives its deadline and names the hook that never returned.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "LinePrinter.h"

namespace lm::host {

// Time budgets in milliseconds, by the names --budget takes.
class PluginBudgets {
  public:
    PluginBudgets();

    // Applies one "HOOK=MS"; false with `error` set for an unknown hook or a value that is not a
    // positive number of milliseconds.
    bool set(const std::string& assignment, std::string& error);

    int of(const std::string& hook) const;  // -1 for a hook without a budget

    // "getData, runAsync, ..." for messages.
    std::string names() const;

  private:
    std::map<std::string, int> mMs;
};

class PluginCheck {
  public:
    // `out` receives the table, `log` the module's log of each feature that failed a check.
    PluginCheck(LinePrinter& out, LinePrinter& log);

    // Checks every feature configured in options.configDir with `budgets`. False with `error` set
    // when the directory cannot be read or a child cannot be started; otherwise true, and
    // violations() counts the rows that failed.
    bool run(const PluginCheckOptions& options, const std::string& modulePath,
             const PluginBudgets& budgets, std::string& error);

    size_t violations() const { return mViolations; }

  private:
    LinePrinter& mOut;
    LinePrinter& mLog;
    size_t mViolations = 0;
};

}  // namespace lm::host
