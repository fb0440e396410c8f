// lmhost: the substitute host performance service. It loads liblearningmodule.so as the real host
// does and drives it from a hint script; see CommandLine.h and HintScript.h.
#include <cutils/properties.h>
#include <fcntl.h>
#include <lm_host_platform.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ClientRecord.h"
#include "CommandLine.h"
#include "ConfigCheck.h"
#include "ErrnoText.h"
#include "GlueRecord.h"
#include "Hex.h"
#include "HintList.h"
#include "HintScript.h"
#include "HostRoot.h"
#include "LibraryPathRestart.h"
#include "LinePrinter.h"
#include "ModuleLoader.h"
#include "PerfdEngine.h"
#include "PluginCheck.h"
#include "ScriptRunner.h"
#include "StateTables.h"

namespace {

constexpr int kFailure = 1;     // the host could not set itself up or carry out a command
constexpr int kUsageError = 2;  // bad command line or script
constexpr char kMainThreadName[] = "lmhost";

using lm::host::LinePrinter;

int fail(const std::string& message) {
    std::fprintf(stderr, "lmhost: %s\n", message.c_str());
    return kFailure;
}

// "file:line: message", as compilers report errors.
void reportScriptError(const std::string& path, const lm::host::ScriptError& error) {
    std::fprintf(stderr, "%s:%d: %s\n", path.c_str(), error.line, error.message.c_str());
}

bool loadScript(const std::string& path, lm::host::HintScript& script) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "lmhost: cannot read %s\n", path.c_str());
        return false;
    }
    lm::host::ScriptError error;
    if (!script.parse(in, error)) {
        reportScriptError(path, error);
        return false;
    }
    return true;
}

bool setUpTrace(const std::string& file) {
    if (!lm::platform::setTraceFile(file)) {
        return false;
    }
    lm::platform::setEnabledTraceTags(1);
    property_set("vendor.debug.trace.perf", "1");
    return true;
}

// Every log record goes to `out`, in line with the answers. The platform's own output stays on
// only for the file that LM_LOG_FILE names (`toLogFile`), so that stderr gets no second copy.
void routeLog(LinePrinter& out, bool toLogFile) {
    lm::platform::setLogSink([&out](const lm::platform::LogRecord& record) {
        out.print(lm::platform::formatLogLine(record));
    });
    lm::platform::setLogEcho(toLogFile);
}

// Whether `path` can be opened for appending (created when missing); `error` says why not.
bool canAppend(const char* path, std::string& error) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = lm::errnoText(errno);
        return false;
    }
    close(fd);
    return true;
}

void printHostState(LinePrinter& out) {
    HostEngine* engine = obtainHostEngine();
    if (engine != nullptr) {
        out.print("host engine: numMaxArgs " + std::to_string(engine->numMaxArgs) + ", target \"" +
                  engine->getTargetName() + "\"");
    }
    std::vector<lm::host::HintRegistration> registrations = lm::host::hintRegistrations();
    if (registrations.empty()) {
        out.print("no hint registrations");
    }
    for (const auto& registration : registrations) {
        std::string line = "registration " + registration.library + ":";
        for (int id : registration.ids) {
            line += " " + lm::host::hex(static_cast<uint32_t>(id));
        }
        out.print(line);
    }
}

void printClientCalls(LinePrinter& out) {
    std::vector<lm::host::ClientCall> calls = lm::host::clientCalls();
    if (calls.empty()) {
        out.print("no client calls");
    }
    for (const auto& call : calls) {
        out.print("client " + call.function + "(" + call.arguments + ") -> " +
                  std::to_string(call.result));
    }
}

// Set before the tables are registered for printing at exit, never destroyed.
const std::string* gStateDirectory = nullptr;
LinePrinter* gStateOut = nullptr;

// Runs among the exit handlers, after the module's shutdown has written its last states.
void printStateTables() {
    if (gStateDirectory == nullptr || gStateOut == nullptr) {
        return;
    }
    // Runs after the module's own exit handler: its threads are joined and its libraries closed.
    gStateOut->print("module shut down");
    for (const std::string& line : lm::host::StateTables::describe(*gStateDirectory)) {
        gStateOut->print(line);
    }
}

// Lays out the root and the environment the module expects of a booted device, and routes the log
// to `out`.
bool setUpHost(const lm::host::RunOptions& options, lm::host::HostRoot& root, LinePrinter& out,
               std::string& error) {
    if (!root.prepare(options.root, error)) {
        return false;
    }
    std::vector<std::string> removed;
    if (!options.configDir.empty() && !root.copyConfigs(options.configDir, removed, error)) {
        return false;
    }
    for (const std::string& name : removed) {
        out.print("removed the earlier configuration " + name + " from " + root.path() +
                  "/vendor/etc/lm");
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the module is not loaded yet; lmhost has one thread
    setenv("LM_ROOT", root.path().c_str(), 1);
    property_set("vendor.post_boot.parsed", "1");
    if (!options.trace.empty() && !setUpTrace(options.trace)) {
        error = "cannot write the trace file " + options.trace;
        return false;
    }
    const char* logFile = getenv("LM_LOG_FILE");
    const bool toLogFile = logFile != nullptr && *logFile != '\0';
    if (toLogFile && !canAppend(logFile, error)) {
        error = std::string("cannot write the log file ") + logFile + ": " + error;
        return false;
    }
    routeLog(out, toLogFile);
    return true;
}

// The file of --dump, opened (and emptied) before the module loads so that a bad path fails early.
class DumpFile {
  public:
    DumpFile() = default;
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;
    ~DumpFile() {
        if (mFd >= 0) {
            close(mFd);
        }
    }

    bool open(const std::string& path, std::string& error) {
        mPath = path;
        mFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (mFd < 0) {
            error = "cannot write the dump file " + path + ": " + lm::errnoText(errno);
            return false;
        }
        return true;
    }

    // Writes the JSON dump; nothing to do without --dump.
    bool write(const lm::host::ModuleEntryPoints& module, LinePrinter& out, std::string& error) {
        if (mFd < 0) {
            return true;
        }
        const char* const args[] = {"--json", nullptr};
        if (module.dump == nullptr || module.dump(mFd, 1, args) != 0) {
            error = "cannot write the dump file " + mPath + ": " +
                    (module.dump == nullptr ? "the module has no perfmodule_dump entry point"
                                            : "perfmodule_dump --json could not write");
            return false;
        }
        out.print("JSON dump written to " + mPath);
        return true;
    }

  private:
    std::string mPath;
    int mFd = -1;
};

// An installed lmhost takes the module installed beside it (bin/../lib); one in the build tree
// takes the module of its build.
std::string defaultModulePath() {
    char exe[4096];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length > 0) {
        std::string dir(exe, static_cast<size_t>(length));
        dir.erase(dir.find_last_of('/') + 1);
        std::string installed = dir + "../" LM_INSTALL_LIBDIR "/liblearningmodule.so";
        if (access(installed.c_str(), R_OK) == 0) {
            return installed;
        }
    }
    return LM_DEFAULT_MODULE;
}

int runScript(const lm::host::RunOptions& options) {
    // After a restart through /proc/self/exe the thread would be called "exe".
    pthread_setname_np(pthread_self(), kMainThreadName);
    lm::host::HintScript script(lm::host::HintScript::moduleHintName);
    if (!loadScript(options.script, script)) {
        return kUsageError;
    }
    // Static, and so constructed before the module is loaded: the module's shutdown runs among the
    // static destructors after main returns and may still use the root, which is removed after it.
    static lm::host::HostRoot root;
    // Never destroyed: the log sink prints with it until the module's shutdown has finished.
    static LinePrinter* out = new LinePrinter(stdout, options.timestamps);
    std::string error;
    if (!setUpHost(options, root, *out, error)) {
        return fail(error);
    }
    DumpFile dumpFile;
    if (!options.dump.empty() && !dumpFile.open(options.dump, error)) {
        return fail(error);
    }

    // Exit handlers and static destructors run in the reverse order of their registration: a
    // handler registered before the module is loaded runs after the module's shutdown (a static
    // destructor of the module) and before the root is removed (registered earlier still).
    gStateDirectory = new std::string(root.path() + "/data/vendor/lm");
    gStateOut = out;
    std::atexit(printStateTables);

    std::string modulePath = options.module.empty() ? defaultModulePath() : options.module;
    lm::host::ModuleLoader loader;
    if (!loader.load(modulePath, error)) {
        return fail("cannot load " + modulePath + ": " + error);
    }
    if (!options.libDirs.empty()) {
        const char* searchPath = getenv("LD_LIBRARY_PATH");
        out->print(std::string("library search path: ") + (searchPath ? searchPath : ""));
    }
    printHostState(*out);
    loader.entryPoints().init();

    lm::host::ScriptRunner runner(loader.entryPoints(), root, *out);
    lm::host::ScriptError scriptError;
    if (!runner.run(script.commands(), scriptError)) {
        reportScriptError(options.script, scriptError);
        // The dump of a failed run is the one that explains it.
        if (!dumpFile.write(loader.entryPoints(), *out, error)) {
            fail(error);
        }
        return kFailure;
    }
    printClientCalls(*out);
    if (!dumpFile.write(loader.entryPoints(), *out, error)) {
        return fail(error);
    }
    // What a host calls when it stops; the module shuts down in the static destructors.
    loader.entryPoints().exit();
    return 0;
}

// Findings on stderr, as a compiler reports them; the report on stdout.
int checkConfig(const lm::host::CheckOptions& options) {
    LinePrinter report(stdout);
    LinePrinter findings(stderr);
    lm::host::ConfigCheck check(report, findings);
    std::string error;
    if (!check.run(options, error)) {
        return fail(error);
    }
    return check.findingCount() == 0 ? 0 : kFailure;
}

// The table on stdout; what could not be checked, and the log of each failed feature, on stderr.
int checkPlugins(const lm::host::PluginCheckOptions& options) {
    lm::host::PluginBudgets budgets;
    std::string error;
    for (const std::string& budget : options.budgets) {
        if (!budgets.set(budget, error)) {
            std::fprintf(stderr, "lmhost: %s\n", error.c_str());
            return kUsageError;
        }
    }
    LinePrinter table(stdout);
    LinePrinter log(stderr);
    lm::host::PluginCheck check(table, log);
    const std::string modulePath = options.module.empty() ? defaultModulePath() : options.module;
    if (!check.run(options, modulePath, budgets, error)) {
        return fail(error);
    }
    return check.violations() == 0 ? 0 : kFailure;
}

}  // namespace

int main(int argc, char** argv) {
    lm::host::CommandLine commandLine;
    std::string error;
    if (!commandLine.parse(std::vector<std::string>(argv + 1, argv + argc), error)) {
        std::fprintf(stderr, "lmhost: %s\n%s", error.c_str(), lm::host::CommandLine::usage());
        return kUsageError;
    }
    if (commandLine.action() == lm::host::CommandLine::Action::kHelp) {
        std::fputs(lm::host::CommandLine::usage(), stdout);
        return 0;
    }
    if (commandLine.action() == lm::host::CommandLine::Action::kHints) {
        for (const std::string& line : lm::host::HintList::lines()) {
            std::printf("%s\n", line.c_str());
        }
        return 0;
    }
    const bool check = commandLine.action() == lm::host::CommandLine::Action::kCheckConfig;
    const bool checkPlugin = commandLine.action() == lm::host::CommandLine::Action::kCheckPlugin;
    const std::vector<std::string>& libDirs = checkPlugin ? commandLine.pluginCheckOptions().libDirs
                                              : check     ? commandLine.checkOptions().libDirs
                                                          : commandLine.runOptions().libDirs;
    if (!libDirs.empty() && lm::host::LibraryPathRestart::needed(
                                libDirs, getenv(lm::host::LibraryPathRestart::kMarker))) {
        // Returns only when the restart failed.
        lm::host::LibraryPathRestart::restart(libDirs, argv, error);
        return fail(error);
    }
    if (check) {
        return checkConfig(commandLine.checkOptions());
    }
    if (checkPlugin) {
        return checkPlugins(commandLine.pluginCheckOptions());
    }
    // Returning from main (not exit or _exit) lets the module shut down in its static destructors.
    return runScript(commandLine.runOptions());
}
