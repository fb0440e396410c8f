// What a program that ran the module in a child process left behind: its result and output, the
// messages of its log file (LM_LOG_FILE) and the events of its test probe file (LM_PROBE_FILE).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "Subprocess.h"

namespace lm::test {

struct ChildRun {
    ProcessResult process;
    std::vector<std::string> log;     // "<component>: <function>() <line>: <message>"
    std::vector<std::string> events;  // the test probe's events

    // Runs `argv` with LM_ROOT=`root`, the log file <root>/module.log, the probe file
    // <root>/probe.events and `env` added, then reads both files.
    void runIn(const std::string& root, const std::vector<std::string>& argv,
               const std::vector<std::string>& env = {},
               std::chrono::milliseconds deadline = std::chrono::seconds(60));

    // As LogCapture::count and countPrefix, over `log`.
    int count(const std::string& component, const std::string& function,
              const std::string& message) const;
    int countPrefix(const std::string& component, const std::string& function,
                    const std::string& prefix) const;
    // How the process ended, its output, the log and the events, for failure messages.
    std::string dump() const;
};

// The lines of the file at `path` (none when it cannot be read).
std::vector<std::string> fileLines(const std::string& path);

}  // namespace lm::test
