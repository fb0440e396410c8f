/*
 * Runs a program through runProcess and turns the two files it writes into lines that tests can
 * search. runIn fills the process result, the log and the events; the counting methods and dump
 * only read them, so they have something to report only after runIn. Matching is shared with
 * LogCapture, so log lines are first brought into the form that its matchers expect.
 */
#include "ChildRun.h"

#include <fstream>

#include "LmTestEnv.h"

namespace lm::test {

// A last line without a newline is still returned, and a final newline adds no empty line: "a\nb"
// and "a\nb\n" both give two lines.
std::vector<std::string> fileLines(const std::string& path) {
    std::vector<std::string> result;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

void ChildRun::runIn(const std::string& root, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, std::chrono::milliseconds deadline) {
    const std::string logFile = root + "/module.log";
    const std::string probeFile = root + "/probe.events";
    std::vector<std::string> all = {"LM_ROOT=" + root, "LM_LOG_FILE=" + logFile,
                                    "LM_PROBE_FILE=" + probeFile};
    all.insert(all.end(), env.begin(), env.end());
    process = runProcess(argv, all, deadline);
    const std::string tagPrefix = "E ANDR-PERF-LM: ";
    log.clear();
    for (const auto& line : fileLines(logFile)) {
        // The matchers want the component at the very start, so "E ANDR-PERF-LM: Meter: run() 42:
        // on" is kept as "Meter: run() 42: on". Searching backwards from position 0 tests the
        // start only; lines without this prefix stay whole.
        log.push_back(line.rfind(tagPrefix, 0) == 0 ? line.substr(tagPrefix.size()) : line);
    }
    events = fileLines(probeFile);
}

int ChildRun::count(const std::string& component, const std::string& function,
                    const std::string& message) const {
    int n = 0;
    for (const auto& text : log) {
        n += matchesLogLine(text, component, function, message) ? 1 : 0;
    }
    return n;
}

int ChildRun::countPrefix(const std::string& component, const std::string& function,
                          const std::string& prefix) const {
    int n = 0;
    for (const auto& text : log) {
        n += matchesLogPrefix(text, component, function, prefix) ? 1 : 0;
    }
    return n;
}

std::string ChildRun::dump() const {
    std::string all = "exited=" + std::to_string(process.exited) +
                      " code=" + std::to_string(process.exitCode) +
                      " signal=" + std::to_string(process.signal) +
                      " timedOut=" + std::to_string(process.timedOut) + "\nstdout:\n" +
                      process.out + "stderr:\n" + process.err + "log:\n";
    for (const auto& line : log) {
        all += "  " + line + "\n";
    }
    all += "events:\n";
    for (const auto& e : events) {
        all += "  " + e + "\n";
    }
    return all;
}

}  // namespace lm::test
