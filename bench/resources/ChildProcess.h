// Runs this benchmark program again as a child process in a given mode and collects what it
// prints. The module is a process singleton, so every start-up, idle and memory measurement runs
// in a fresh process of its own:
//
//   int main(int argc, char** argv) {
//       if (const char* mode = lm::bench::childMode(argc, argv)) return runChild(mode, argc, argv);
//       ...
//       std::string out = lm::bench::runChild({"startup", "10"});  // argv[2..] of the child
//
// A child reports its figures as "key value" lines on stdout (childFigures parses them); its
// stderr goes to the parent's stderr.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace lm::bench {

// The mode of a child started by runChild, or null in the parent.
const char* childMode(int argc, char** argv);

// Runs /proc/self/exe with the child flag and `args` (the mode first), waits for it and returns
// its stdout. Throws std::runtime_error when it cannot start or does not exit with status 0.
std::string runChild(const std::vector<std::string>& args);

// The "key value" lines of a child's output, by key; other lines are ignored.
std::map<std::string, double> childFigures(const std::string& out);

}  // namespace lm::bench
