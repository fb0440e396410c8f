// Runs a program as a child process with a deadline, collecting its standard output and error.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace lm::test {

struct ProcessResult {
    bool timedOut = false;  // killed at the deadline
    bool exited = false;    // ended through exit; `exitCode` is valid
    int exitCode = -1;
    int signal = 0;  // the signal that ended it, when it did not exit
    std::string out;
    std::string err;
};

// Starts argv[0] with `argv`, stdin from /dev/null, and the current environment with `env`
// ("NAME=value") added or replacing variables of the same name. Waits until the program has ended
// and closed its output, or until `deadline` passes (then it is killed).
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {},
                         std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace lm::test
