// Start-up and shutdown of the real module with the test plug-ins, each case in a child process
// (the module lives once per process): what was created, what was logged, what was unloaded.
#include <algorithm>
#include <map>

#include "ChildRun.h"
#include "CoreHarness.h"

namespace lm::test {
namespace {

// ready() compares the whole output, so a host that dies before printing counts as not ready, just
// like one that prints "not ready". countEvents also matches whole events, not prefixes.
struct ModuleRun : ChildRun {
    bool ready() const { return process.out == "ready\n"; }
    int countEvents(const std::string& event) const {
        int n = 0;
        for (const auto& e : events) {
            n += e == event ? 1 : 0;
        }
        return n;
    }
};

// Runs the probe host on a fresh root holding `configs` (file name -> XML).
ModuleRun runModule(const std::vector<std::pair<std::string, std::string>>& configs,
                    const std::vector<std::string>& hints = {}, bool withDataDirectory = true) {
    // Each run has its own root and its own process, so no files or module state pass from one
    // case to the next.
    TempDir root;
    root.makeDirs("vendor/etc/lm");
    if (withDataDirectory) {
        root.makeDirs("data/vendor/lm");
    }
    for (const auto& [file, xml] : configs) {
        root.writeFile("vendor/etc/lm/" + file, xml);
    }
    // The module path becomes the host's argv[1] and the hint ids follow it; the host submits them
    // in this order.
    std::vector<std::string> argv = {LM_CORE_PROBE_HOST, LM_MODULE_PATH};
    argv.insert(argv.end(), hints.begin(), hints.end());
    ModuleRun run;
    run.runIn(root.path(), argv);
    return run;
}

std::string probe(const std::string& name, std::map<std::string, std::string> configs = {},
                  const std::string& library = "libprobefeature.so") {
    FeatureXml config;
    config.name = name;
    config.library = library;
    config.triggers = {"VENDOR_HINT_ACTIVITY_START"};
    config.configs = std::move(configs);
    return config.str();
}

TEST(CoreStartupTest, ConfigurationsDecideWhatIsCreated) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> configs;
        bool ready;
        std::vector<std::string> created;     // "create <name>" events, any order
        std::map<std::string, int> messages;  // Core lmMain messages and how often each comes
        std::vector<std::string> order = {};  // Core lmMain messages that come in this order
    };
    const std::string noFeatures = "No features enabled, exiting..";
    const std::string unknownClass =
        "No feature class NoSuchFeature is registered by libprobefeature.so or a library opened "
        "before it";
    const Case cases[] = {
        {"Enable 0 is skipped before its library is opened",
         {{"a.xml", probe("ProbeA", {{"Enable", "0"}}, "libnotthere.so")}},
         false,
         {},
         {{noFeatures, 1},
          {"Unable to load library libnotthere.so: libnotthere.so: cannot open shared object "
           "file: No such file or directory",
           0}}},
        {"Enable 1, 2 and none are created",
         {{"a.xml", probe("ProbeA", {{"Enable", "1"}})},
          {"b.xml", probe("ProbeB", {{"Enable", "2"}})},
          {"c.xml", probe("ProbeC")}},
         true,
         {"create ProbeA", "create ProbeB", "create ProbeC"},
         {}},
        {"Enable without leading digits counts as 0",
         {{"a.xml", probe("ProbeA", {{"Enable", "x1"}})}, {"b.xml", probe("ProbeB")}},
         true,
         {"create ProbeB"},
         {}},
        {"an unknown class creates nothing and is named with its library",
         {{"a.xml", probe("NoSuchFeature")}},
         false,
         {},
         {{unknownClass, 1}, {noFeatures, 1}},
         {unknownClass, noFeatures}},
        {"a refused feature is not taken for an unknown class",
         {{"a.xml", probe("ProbeA", {{"Disabled", "1"}})}},
         false,
         {"create ProbeA"},
         {{"No feature class ProbeA is registered by libprobefeature.so or a library opened "
           "before it",
           0},
          {noFeatures, 1}}},
        {"a missing feature library skips only its file",
         {{"a.xml", probe("ProbeA", {}, "libnotthere.so")}, {"b.xml", probe("ProbeB")}},
         true,
         {"create ProbeB"},
         {{"Unable to load library libnotthere.so: libnotthere.so: cannot open shared object "
           "file: No such file or directory",
           1}}},
        {"only names with .xml count",
         {{"a.txt", probe("ProbeA")}, {"b.xml.off", probe("ProbeB")}},
         true,
         {"create ProbeB"},
         {}},
        {"no configuration file", {{"readme.txt", "nothing here"}}, false, {}, {{noFeatures, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleRun run = runModule(c.configs);
        ASSERT_TRUE(run.process.exited) << run.dump();
        EXPECT_EQ(run.process.exitCode, 0) << run.dump();
        EXPECT_EQ(run.ready(), c.ready) << run.dump();
        auto created = run.events;
        created.erase(
            std::remove_if(created.begin(), created.end(),
                           [](const std::string& e) { return e.rfind("create ", 0) != 0; }),
            created.end());
        std::sort(created.begin(), created.end());
        EXPECT_EQ(created, c.created) << run.dump();
        for (const auto& [message, times] : c.messages) {
            EXPECT_EQ(run.count("Core", "lmMain", message), times) << message << "\n" << run.dump();
        }
        std::vector<std::string> seen;  // the messages of c.order, in the log's order
        for (const std::string& text : run.log) {
            for (const std::string& message : c.order) {
                if (text.find(message) != std::string::npos) {
                    seen.push_back(message);
                }
            }
        }
        EXPECT_EQ(seen, c.order) << run.dump();
    }
}

TEST(CoreStartupTest, AFileThatMakesTheParserThrowIsSkippedAlone) {
    // 99999999999 is beyond 2147483647, the largest 32-bit int, so converting it throws. The rest
    // of the file describes a usable feature, so only the number can keep ProbeA from being
    // created.
    const std::string outOfRange =
        "<Feature><Name>ProbeA</Name><Libname>libprobefeature.so</Libname>"
        "<Meters><Meter><Name>m</Name><Samples>99999999999</Samples></Meter></Meters></Feature>";
    ModuleRun run = runModule({{"bad.xml", outOfRange}, {"good.xml", probe("ProbeB")}});
    EXPECT_TRUE(run.ready()) << run.dump();
    EXPECT_EQ(run.countEvents("create ProbeB"), 1) << run.dump();
    EXPECT_EQ(run.countEvents("create ProbeA"), 0) << run.dump();
    int skipped = 0;
    for (const auto& text : run.log) {
        // Only the start of the message is matched, because the reason that follows depends on the
        // exception. Each match adds 1.
        skipped += text.find("Skipping feature xml /vendor/etc/lm/bad.xml: ") != std::string::npos;
    }
    EXPECT_EQ(skipped, 1) << run.dump();
}

TEST(CoreStartupTest, ARefusedFeatureIsRemovedFromTheRegistry) {
    // Whichever file the directory yields first, the refused class is never created again after
    // its refusal; with the refusal read first, the second file creates nothing at all.
    for (const auto& files : {std::pair<std::string, std::string>{"a.xml", "b.xml"},
                              std::pair<std::string, std::string>{"b.xml", "a.xml"}}) {
        // Both files name the same class, but only one asks to be refused. Swapping the names
        // tries to get both reading orders.
        ModuleRun run = runModule(
            {{files.first, probe("ProbeA", {{"Disabled", "1"}})}, {files.second, probe("ProbeA")}});
        auto creates = std::find(run.events.begin(), run.events.end(), "create ProbeA");
        ASSERT_NE(creates, run.events.end()) << run.dump();
        // If the accepted file is read first, two creations come before this event; if the refused
        // one is, just one does. The check below holds in both cases because it counts only from
        // the refusal onwards.
        auto refused =
            std::find(run.events.begin(), run.events.end(), "destroy ProbeA async=0 periodic=0");
        ASSERT_NE(refused, run.events.end()) << run.dump();
        EXPECT_EQ(std::count(refused, run.events.end(), "create ProbeA"), 0) << run.dump();
    }
}

// ProbeA has a periodic runner and ProbeB has idle work, so shutdown has more than the delivery
// threads to stop. The last hint, 0x1040, is display off, which starts idle work.
TEST(CoreStartupTest, ShutdownJoinsEveryThreadBeforeDestroyingAndClosesEveryHandle) {
    ModuleRun run = runModule({{"a.xml", probe("ProbeA", {{"Period", "1"}})},
                               {"b.xml", probe("ProbeB", {{"Idle", "1"}})}},
                              {"0x1001", "0x1001", "0x1001", "0x1040"});
    ASSERT_TRUE(run.ready()) << run.dump();
    EXPECT_EQ(run.process.exitCode, 0) << run.dump();
    // The exit trigger comes after the three hints: both features got all three.
    EXPECT_EQ(std::count_if(run.events.begin(), run.events.end(),
                            [](const std::string& e) { return e.rfind("run ProbeA ", 0) == 0; }),
              3)
        << run.dump();
    EXPECT_EQ(std::count_if(run.events.begin(), run.events.end(),
                            [](const std::string& e) { return e.rfind("run ProbeB ", 0) == 0; }),
              3)
        << run.dump();
    // Both handles of the library (two files name it) were closed: it was unloaded, after every
    // feature was destroyed with its threads joined.
    auto unload = std::find(run.events.begin(), run.events.end(), "unload libprobefeature.so");
    // Must be found before it is used as a bound: with the end iterator, every destroy event would
    // seem to come before it.
    ASSERT_NE(unload, run.events.end()) << run.dump();
    for (const char* name : {"ProbeA", "ProbeB"}) {
        auto destroyed = std::find(run.events.begin(), run.events.end(),
                                   std::string("destroy ") + name + " async=0 periodic=0");
        // A missing destroy event fails as well, since the end iterator is not less than `unload`.
        // The text async=0 periodic=0 makes the match require that no such thread was left.
        EXPECT_TRUE(destroyed < unload) << name << "\n" << run.dump();
    }
}

TEST(CoreStartupTest, ADataDirectoryThatNeverAppearsEndsStartUpAfter21Tries) {
    // The last argument leaves out the data directory, and nothing creates it later.
    ModuleRun run = runModule({{"a.xml", probe("ProbeA")}}, {}, false);
    EXPECT_FALSE(run.ready()) << run.dump();
    int waiting = 0;
    int timeouts = 0;
    for (const auto& text : run.log) {
        // The capital W keeps the timeout message, which says "waiting" in lower case, out of this
        // count.
        waiting += text.find("Waiting for LM data dir: ") != std::string::npos;
        timeouts += text.find("Timeout waiting for LM data dir: ") != std::string::npos;
    }
    EXPECT_EQ(waiting, 21) << run.dump();
    EXPECT_EQ(timeouts, 1) << run.dump();
    EXPECT_EQ(run.countEvents("create ProbeA"), 0) << run.dump();
}

// The plug-in throws while it is being created. The host must still learn that start-up has ended,
// print "not ready" and return from main, instead of hanging or aborting.
TEST(CoreStartupTest, ExitAfterACoreExceptionIsCleanAndPrompt) {
    ModuleRun run = runModule({{"a.xml", probe("ProbeA", {{"ThrowInCreate", "1"}})}});
    EXPECT_FALSE(run.ready()) << run.dump();
    EXPECT_TRUE(run.process.exited) << run.dump();
    EXPECT_EQ(run.process.exitCode, 0) << run.dump();
    // The logged text joins the exception's own message with the name of the function that caught
    // it.
    EXPECT_EQ(run.count("Core", "lmMain", "Exception caught: probe refuses to be built in lmMain"),
              1)
        << run.dump();
    // The library was opened before the exception, and its handle is still closed at exit.
    EXPECT_EQ(run.countEvents("unload libprobefeature.so"), 1) << run.dump();
}

}  // namespace
}  // namespace lm::test
