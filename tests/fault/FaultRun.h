// Runs the fault host (FaultHost.cpp) in a child process on a fresh root: the feature
// configurations, the libraries the loader finds and the host's steps are the test's. What the
// run printed, logged and recorded through the test probe comes back for the checks.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "LmTestEnv.h"

namespace lm::test {

struct FaultRun : ChildRun {
    std::vector<std::string> out;  // lines of standard output

    bool printed(const std::string& line) const;
    int countEvents(const std::string& prefix) const;
    // Ended by itself with status 0 and without a sanitizer report.
    bool exitedCleanly() const;
};

struct FaultSetup {
    std::vector<std::pair<std::string, std::string>> configs;  // file name -> XML
    // File name in the loader's directory -> path of the library it links to, or the contents
    // of a file written there when the text does not start with '/'.
    std::map<std::string, std::string> libraries;
    std::vector<std::string> steps;
    std::string host;  // the fault host by default
};

// The test plug-ins and the host's libraries, as the loader's directory of a normal run.
std::map<std::string, std::string> standardLibraries();

FaultRun runFaultHost(const FaultSetup& setup);

}  // namespace lm::test
