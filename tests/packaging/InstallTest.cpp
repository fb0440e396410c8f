// `cmake --install` into a fresh prefix gives a package that a plug-in builds against without this
// tree: the template of examples/plugin-template builds out of tree through find_package, its
// libraries run in the installed lmhost, and pkg-config gives what a plain compiler call needs.
#include <lm/Version.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LmTestEnv.h"
#include "Subprocess.h"

namespace lm::test {
namespace {

namespace fs = std::filesystem;

// Applies to each program started through succeeds(), not to a whole test: the template test
// starts three of them after the install in SetUp, and each gets its own 90 seconds.
constexpr std::chrono::seconds kStepDeadline{90};

// A file that can't be opened gives an empty string and no error. The template test relies on this
// when it reads the build files of two generators and only one of them is there.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Arguments are joined with spaces and not quoted, so the text is for reading in a failure
// message. It does not show where an argument that contains spaces begins or ends.
std::string describe(const std::vector<std::string>& argv, const ProcessResult& result) {
    std::string command;
    for (const std::string& arg : argv) {
        command += arg + " ";
    }
    return command + "\nexit " + std::to_string(result.exitCode) +
           (result.timedOut ? " (timed out)" : "") + "\nstdout:\n" + result.out + "\nstderr:\n" +
           result.err;
}

// The flavour's sanitizer flags, so that the plug-ins are instrumented like the host they run in.
std::vector<std::string> sanitizerFlags() {
    // An empty LM_SANITIZE means a plain build and adds no flags. With "address", the first entry
    // becomes -DCMAKE_CXX_FLAGS=-fsanitize=address followed by the two -fno options, all in one
    // vector element, because the spaces belong to the value of the variable.
    const std::string sanitize = LM_SANITIZE;
    if (sanitize.empty()) {
        return {};
    }
    return {"-DCMAKE_CXX_FLAGS=-fsanitize=" + sanitize +
                " -fno-omit-frame-pointer -fno-sanitize-recover=all",
            "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=" + sanitize};
}

// Lines of lmhost's output that are log lines of `component`'s `function` with `message`.
int logLines(const std::string& out, const std::string& component, const std::string& function,
             const std::string& message) {
    const std::string prefix = "E ANDR-PERF-LM: ";
    std::istringstream lines(out);
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 can match only at the start of the line, so the prefix is a
        // starts-with test. It is cut off before matchesLogLine sees the rest.
        if (line.rfind(prefix, 0) == 0 &&
            matchesLogLine(line.substr(prefix.size()), component, function, message)) {
            ++n;
        }
    }
    return n;
}

// Each test installs into a prefix of its own below mWork, so no test sees another's files. An
// install that fails in SetUp is a fatal failure, and GoogleTest then skips the test body.
class InstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mPrefix = mWork.path() + "/prefix";
        ASSERT_TRUE(succeeds({LM_CMAKE, "--install", LM_BUILD_DIR, "--prefix", mPrefix}));
    }

    // Runs the program and reports its output when it fails.
    ::testing::AssertionResult succeeds(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& env = {}) {
        // The result is stored before it is judged, so a test can read the output after success as
        // well as failure. Each call overwrites the result of the one before.
        mLast = runProcess(argv, env, kStepDeadline);
        // An exit code of 0 counts only when the process also ended by itself within the deadline.
        if (!mLast.timedOut && mLast.exited && mLast.exitCode == 0) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << describe(argv, mLast);
    }

    TempDir mWork;
    std::string mPrefix;
    ProcessResult mLast;
};

TEST_F(InstallTest, PackageIsVersionedAndRefersToNothingInTheBuildTree) {
    const std::string soname = "liblearningmodule.so." + std::to_string(LM_VERSION_MAJOR);
    for (const std::string& file :
         {LM_LIBDIR "/" + soname, std::string(LM_LIBDIR "/liblearningmodule.so"),
          std::string(LM_BINDIR "/lmhost"), std::string(LM_LIBDIR "/liblmplatform.so"),
          std::string(LM_LIBDIR "/libmovra-glue.so"), std::string(LM_LIBDIR "/libmovra-perfd.so"),
          std::string(LM_LIBDIR "/libmovra-perfd-client.so"),
          std::string(LM_INCLUDEDIR "/lm/plugin.h"), std::string(LM_INCLUDEDIR "/lm/Version.h"),
          // LMDatabase.h's templates need the internal headers.
          std::string(LM_INCLUDEDIR "/lm/internal/LMDBSql.h"),
          std::string(LM_INCLUDEDIR "/lmplatform/" LM_PLATFORM_HEADER),
          std::string(LM_INCLUDEDIR "/lmplatform/lm_host_platform.h"),
          std::string(LM_LIBDIR "/cmake/LearningModule/LearningModuleConfig.cmake"),
          std::string(LM_LIBDIR "/pkgconfig/learningmodule.pc")}) {
        EXPECT_TRUE(fs::exists(mPrefix + "/" + file)) << file;
    }

    ASSERT_TRUE(succeeds({LM_READELF, "-d", mPrefix + "/" LM_LIBDIR "/" + soname}));
    EXPECT_NE(mLast.out.find("Library soname: [" + soname + "]"), std::string::npos) << mLast.out;

    // Installed binaries and package files find everything inside the prefix.
    for (const std::string& binary :
         {LM_LIBDIR "/" + soname, std::string(LM_LIBDIR "/liblmplatform.so"),
          std::string(LM_LIBDIR "/libmovra-glue.so"), std::string(LM_LIBDIR "/libmovra-perfd.so"),
          std::string(LM_LIBDIR "/libmovra-perfd-client.so"), std::string(LM_BINDIR "/lmhost")}) {
        ASSERT_TRUE(succeeds({LM_READELF, "-d", mPrefix + "/" + binary}));
        EXPECT_EQ(mLast.out.find(LM_BUILD_DIR), std::string::npos) << binary << ":\n" << mLast.out;
    }
    for (const char* dir : {"/" LM_LIBDIR "/cmake", "/" LM_LIBDIR "/pkgconfig"}) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(mPrefix + dir)) {
            const std::string content = entry.is_regular_file() ? readFile(entry.path()) : "";
            EXPECT_EQ(content.find(LM_BUILD_DIR), std::string::npos) << entry.path();
            EXPECT_EQ(content.find(LM_SOURCE_DIR), std::string::npos) << entry.path();
        }
    }

    const std::string version =
        readFile(mPrefix + "/" LM_LIBDIR "/cmake/LearningModule/LearningModuleConfigVersion.cmake");
    EXPECT_NE(version.find("set(PACKAGE_VERSION \"" LM_VERSION_STRING "\")"), std::string::npos)
        << version;
}

// The template builds from a copy of its directory against the prefix alone, and its feature and
// meter run in the installed lmhost with the installed module.
TEST_F(InstallTest, TemplateBuiltOutOfTreeRunsInTheInstalledHost) {
    const std::string source = mWork.path() + "/plugin-template";
    const std::string build = mWork.path() + "/build";
    fs::copy(LM_SOURCE_DIR "/examples/plugin-template", source, fs::copy_options::recursive);

    std::vector<std::string> configure = {
        LM_CMAKE, "-S", source, "-B", build, "-G", LM_GENERATOR,
        ("-DCMAKE_MAKE_PROGRAM=" LM_MAKE_PROGRAM), ("-DCMAKE_CXX_COMPILER=" LM_CXX_COMPILER),
        "-DCMAKE_PREFIX_PATH=" + mPrefix, "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON",
        // Time on a loaded or sanitized build is not the
        // template's; every other check stays.
        ("-DLM_CHECK_PLUGIN_OPTIONS=--budget;runAsync=2000;"
         "--budget;collect=2000;--budget;handleMeterData=2000;"
         "--budget;constructor=5000;--budget;getData=2000;--budget;stop=2000")};
    for (const std::string& flag : sanitizerFlags()) {
        configure.push_back(flag);
    }
    ASSERT_TRUE(succeeds(configure));
    ASSERT_TRUE(succeeds({LM_CMAKE, "--build", build}));
    const std::string buildFiles = readFile(build + "/build.ninja") + readFile(build + "/Makefile");
    EXPECT_EQ(buildFiles.find(LM_SOURCE_DIR "/include"), std::string::npos);
    EXPECT_EQ(buildFiles.find(LM_BUILD_DIR), std::string::npos);

    // The template's own run target: the installed lmhost with the installed module.
    ASSERT_TRUE(succeeds({LM_CMAKE, "--build", build, "--target", "run"}, {"LD_LIBRARY_PATH="}));
    const std::string& out = mLast.out;
    EXPECT_EQ(
        logLines(out, "TemplateFeature", "runAsync", "hint 0x1001 type -1 for com.example.app"), 1)
        << out;
    EXPECT_EQ(logLines(out, "TemplateFeature", "onCycle", "cycle for com.example.app, 1 payloads"),
              1)
        << out;
    EXPECT_NE(out.find("\nstate TemplateFeature: com.example.app 1 (stage 1)\n"), std::string::npos)
        << out;
    EXPECT_EQ(mLast.err, "");

    // Its check target: the template keeps the host's contract.
    ASSERT_TRUE(succeeds({LM_CMAKE, "--build", build, "--target", "check"}, {"LD_LIBRARY_PATH="}));
    EXPECT_NE(mLast.out.find("1 feature(s), 6 row(s), 0 violation(s)"), std::string::npos)
        << mLast.out;

    // Two launches of one application close together end cycles on both of the meta meter's
    // managers at about the same time: the template's state step must see the other's write, or
    // the later 0 -> 1 is refused. Whether two steps meet is a matter of timing, so many
    // applications are driven through it.
    const std::string script = mWork.path() + "/overlapping-cycles.hints";
    {
        std::ofstream out(script);
        out << "wait ready\n";
        for (int i = 0; i < 1000; ++i) {
            const std::string launch =
                "hint VENDOR_HINT_ACTIVITY_START -1 com.example.app" + std::to_string(i) + "\n";
            out << launch << launch << "expect state TemplateFeature com.example.app" << i
                << " 1\n";
        }
        out << "expect counter features.TemplateFeature.store.refusedTransitions == 0\n";
    }
    EXPECT_TRUE(succeeds({mPrefix + "/" LM_BINDIR "/lmhost", "run", "--module",
                          mPrefix + "/" LM_LIBDIR "/liblearningmodule.so", "--config-dir",
                          source + "/config", "--lib-dir", build + "/lib", script},
                         {"LD_LIBRARY_PATH="}));
}

// What pkg-config gives is enough to compile and link a plug-in with no undefined symbol left.
TEST_F(InstallTest, PkgConfigFlagsBuildAPlugin) {
    const std::string pkgConfig = LM_PKG_CONFIG;
    if (pkgConfig.empty()) {
        GTEST_SKIP() << "pkg-config was not found when the build was configured";
    }
    const std::vector<std::string> env = {"PKG_CONFIG_PATH=" + mPrefix +
                                          "/" LM_LIBDIR "/pkgconfig"};
    ASSERT_TRUE(succeeds({pkgConfig, "--modversion", "learningmodule"}, env));
    EXPECT_EQ(mLast.out, LM_VERSION_STRING "\n");
    ASSERT_TRUE(succeeds({pkgConfig, "--cflags", "--libs", "learningmodule"}, env));

    std::vector<std::string> compile = {
        LM_CXX_COMPILER,
        "-std=c++17",
        "-shared",
        "-fPIC",
        "-Wall",
        "-Werror",
        "-o",
        mWork.path() + "/libmeters.so",
        (LM_SOURCE_DIR "/examples/plugin-template/TemplateMeter.cpp")};
    std::istringstream flags(mLast.out);
    for (std::string flag; flags >> flag;) {
        compile.push_back(flag);
    }
    compile.push_back("-Wl,--no-undefined");
    ASSERT_TRUE(succeeds(compile));
    EXPECT_TRUE(fs::exists(mWork.path() + "/libmeters.so"));
}

}  // namespace
}  // namespace lm::test
