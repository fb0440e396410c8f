/*
 * Lays out a fresh root directory with the feature configurations and a directory of libraries,
 * runs the host there with LD_LIBRARY_PATH pointing at the latter, and splits its standard output
 * into lines. The query methods then work on the returned run alone.
 */
#include "FaultRun.h"

#include <unistd.h>

#include <sstream>

namespace lm::test {

bool FaultRun::printed(const std::string& line) const {
    for (const auto& l : out) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

int FaultRun::countEvents(const std::string& prefix) const {
    int n = 0;
    for (const auto& e : events) {
        // rfind from position 0 can match only at the start, so the prefix appearing later in an
        // event does not count.
        n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

bool FaultRun::exitedCleanly() const {
    // The exit code is looked at only after a normal exit, and the error output is searched as
    // well because a sanitizer can report and still let the process end with 0.
    return process.exited && process.exitCode == 0 &&
           process.err.find("Sanitizer") == std::string::npos;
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
    std::vector<std::string> argv = {setup.host.empty() ? LM_FAULT_HOST : setup.host,
                                     LM_MODULE_PATH};
    argv.insert(argv.end(), setup.steps.begin(), setup.steps.end());
    FaultRun run;
    run.runIn(root.path(), argv, {"LD_LIBRARY_PATH=" + libDir});
    std::istringstream out(run.process.out);
    // A last line without a newline is still kept, and empty output gives no lines.
    for (std::string line; std::getline(out, line);) {
        run.out.push_back(line);
    }
    return run;
}

}  // namespace lm::test
