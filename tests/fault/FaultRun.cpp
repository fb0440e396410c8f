#include "FaultRun.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace lm::test {

namespace {

std::vector<std::string> lines(std::istream& in) {
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(path);
    return lines(in);
}

}  // namespace

bool FaultRun::printed(const std::string& line) const {
    for (const auto& l : out) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

int FaultRun::count(const std::string& component, const std::string& function,
                    const std::string& message) const {
    int n = 0;
    for (const auto& text : log) {
        n += matchesLogLine(text, component, function, message) ? 1 : 0;
    }
    return n;
}

int FaultRun::countPrefix(const std::string& component, const std::string& function,
                          const std::string& prefix) const {
    int n = 0;
    for (const auto& text : log) {
        n += matchesLogPrefix(text, component, function, prefix) ? 1 : 0;
    }
    return n;
}

int FaultRun::countEvents(const std::string& prefix) const {
    int n = 0;
    for (const auto& e : events) {
        n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

bool FaultRun::exitedCleanly() const {
    return process.exited && process.exitCode == 0 &&
           process.err.find("Sanitizer") == std::string::npos;
}

std::string FaultRun::dump() const {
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

std::map<std::string, std::string> standardLibraries() {
    const std::string plugins = LM_CORE_PLUGIN_DIR;
    return {{"libprobefeature.so", plugins + "/libprobefeature.so"},
            {"libmeters.so", plugins + "/libmeters.so"},
            {"libmovra-perfd.so", LM_HOST_PERFD},
            {"libmovra-perfd-client.so", LM_HOST_PERFD_CLIENT}};
}

FaultRun runFaultHost(const FaultSetup& setup) {
    TempDir root;
    root.makeDirs("vendor/etc/lm");
    root.makeDirs("data/vendor/lm");
    root.makeDirs("lib");
    for (const auto& [file, xml] : setup.configs) {
        root.writeFile("vendor/etc/lm/" + file, xml);
    }
    const std::string libDir = root.path() + "/lib";
    for (const auto& [name, what] : setup.libraries) {
        if (!what.empty() && what[0] == '/') {
            EXPECT_EQ(symlink(what.c_str(), (libDir + "/" + name).c_str()), 0) << name;
        } else {
            root.writeFile("lib/" + name, what);
        }
    }
    const std::string logFile = root.path() + "/module.log";
    const std::string probeFile = root.path() + "/probe.events";
    std::vector<std::string> argv = {setup.host.empty() ? LM_FAULT_HOST : setup.host,
                                     LM_MODULE_PATH};
    argv.insert(argv.end(), setup.steps.begin(), setup.steps.end());
    FaultRun run;
    run.process = runProcess(argv, {"LM_ROOT=" + root.path(), "LM_LOG_FILE=" + logFile,
                                    "LM_PROBE_FILE=" + probeFile, "LD_LIBRARY_PATH=" + libDir});
    std::istringstream out(run.process.out);
    run.out = lines(out);
    const std::string tagPrefix = "E ANDR-PERF-LM: ";
    for (const auto& line : fileLines(logFile)) {
        run.log.push_back(line.rfind(tagPrefix, 0) == 0 ? line.substr(tagPrefix.size()) : line);
    }
    run.events = fileLines(probeFile);
    return run;
}

}  // namespace lm::test
