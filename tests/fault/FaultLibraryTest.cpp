// Libraries that are missing or do not load: the meter library ends start-up with its message, a
// feature library costs only its own feature, a host library only what it offers.
#include "CoreHarness.h"
#include "FaultRun.h"

namespace lm::test {
namespace {

// ProbeA and ProbeC listen to the same hint but come from different libraries, so one can be
// broken while the other shows whether hints still arrive. Names in `erased` leave the map first
// and `replaced` is applied after them, so a name given in both ends up present with the
// replacement.
FaultRun runWith(const std::map<std::string, std::string>& replaced,
                 const std::vector<std::string>& erased = {}) {
    FeatureXml a{"ProbeA", "libprobefeature.so", {"VENDOR_HINT_ACTIVITY_START"}, {}, ""};
    FeatureXml c{"ProbeC", "libfaultfeature.so", {"VENDOR_HINT_ACTIVITY_START"}, {}, ""};
    FaultSetup setup;
    setup.configs = {{"a.xml", a.str()}, {"c.xml", c.str()}};
    setup.libraries = standardLibraries();
    for (const auto& name : erased) {
        setup.libraries.erase(name);
    }
    for (const auto& [name, what] : replaced) {
        setup.libraries[name] = what;
    }
    // The hint is sent even when "ready" found that start-up had ended, because the host goes
    // through its steps regardless. It is sent once, which is why the tests below expect exactly
    // one run event.
    setup.steps = {"init", "boot", "ready", "hint:0x1001:0:app"};
    return runFaultHost(setup);
}

// The parentheses matter: they select the count-and-character constructor, 512 times 'x', where
// braces would select the initializer list.
const std::string kGarbage(512, 'x');  // no ELF header
// Unlike kGarbage, these are paths of built libraries. The loader gets past their header and fails
// only when it resolves symbols, a later stage of loading.
const std::string kUnresolvedMeters = std::string(LM_FAULT_PLUGIN_DIR) + "/libunresolvedmeters.so";
const std::string kUnresolvedFeature =
    std::string(LM_FAULT_PLUGIN_DIR) + "/libunresolvedfeature.so";

TEST(FaultLibraryTest, AMeterLibraryThatDoesNotLoadEndsStartUp) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> replaced;
        std::vector<std::string> erased;
        // Searched for as a substring, so it may stop short of the full text: "No such file" also
        // matches "No such file or directory".
        std::string reason;  // the loader's text, after "<path>: "
    };
    const Case cases[] = {
        {"missing", {}, {"libmeters.so"}, "cannot open shared object file: No such file"},
        {"not a library", {{"libmeters.so", kGarbage}}, {}, "invalid ELF header"},
        {"an unresolved symbol",
         {{"libmeters.so", kUnresolvedMeters}},
         {},
         "undefined symbol: lmFaultSymbolThatNobodyDefines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultRun run = runWith(c.replaced, c.erased);
        ASSERT_TRUE(run.exitedCleanly()) << run.dump();
        EXPECT_TRUE(run.printed("not ready")) << run.dump();
        // The prefix ends before the path and the loader's text, which differ from case to case;
        // the loop below checks the reason.
        ASSERT_EQ(run.countPrefix("Core", "lmMain", "Unable to load library libmeters.so: "), 1)
            << run.dump();
        // The library name and the reason must stand on the same log line, so a reason logged for
        // some other library does not count.
        bool explained = false;
        for (const auto& line : run.log) {
            explained = explained || (line.find("libmeters.so") != std::string::npos &&
                                      line.find(c.reason) != std::string::npos);
        }
        EXPECT_TRUE(explained) << run.dump();
        // The bare prefix matches a create event of whatever feature, so zero means that neither
        // ProbeA nor ProbeC was made.
        EXPECT_EQ(run.countEvents("create "), 0) << run.dump();
    }
}

TEST(FaultLibraryTest, AFeatureLibraryThatDoesNotLoadCostsOnlyItsFeature) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> replaced;
        std::string reason;
    };
    // The missing case replaces nothing and relies on standardLibraries() not offering
    // libfaultfeature.so; adding it there would make this case fail.
    const Case cases[] = {
        {"missing", {}, "cannot open shared object file: No such file"},
        {"not a library", {{"libfaultfeature.so", kGarbage}}, "invalid ELF header"},
        {"an unresolved symbol",
         {{"libfaultfeature.so", kUnresolvedFeature}},
         "undefined symbol: lmFaultSymbolThatNobodyDefines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultRun run = runWith(c.replaced);
        ASSERT_TRUE(run.exitedCleanly()) << run.dump();
        EXPECT_TRUE(run.printed("ready")) << run.dump();
        ASSERT_EQ(run.countPrefix("Core", "lmMain", "Unable to load library libfaultfeature.so: "),
                  1)
            << run.dump();
        bool explained = false;
        for (const auto& line : run.log) {
            explained = explained || (line.find("libfaultfeature.so") != std::string::npos &&
                                      line.find(c.reason) != std::string::npos);
        }
        EXPECT_TRUE(explained) << run.dump();
        EXPECT_EQ(run.countEvents("create ProbeC"), 0) << run.dump();
        // The space after the id keeps a longer id such as 0x10010 from matching.
        EXPECT_EQ(run.countEvents("run ProbeA id=0x1001 "), 1) << run.dump();
    }
}

TEST(FaultLibraryTest, AHostLibraryThatDoesNotLoadCostsOnlyWhatItOffers) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> replaced;
        std::vector<std::string> erased;
        std::string message;  // the loader's line, up to the loader's text
    };
    // Only the first case pins the start of the loader's own text, "cannot open". The others stop
    // after the library name and accept whatever reason the loader gives.
    const Case cases[] = {
        {"perfd missing",
         {},
         {"libmovra-perfd.so"},
         "DynamicLoading Failed to (dl)open libmovra-perfd.so libmovra-perfd.so: cannot open"},
        {"perfd not a library",
         {{"libmovra-perfd.so", kGarbage}},
         {},
         "DynamicLoading Failed to (dl)open libmovra-perfd.so "},
        {"client missing",
         {},
         {"libmovra-perfd-client.so"},
         "DynamicLoading Failed to (dl)open libmovra-perfd-client.so "},
        {"client not a library",
         {{"libmovra-perfd-client.so", kGarbage}},
         {},
         "DynamicLoading Failed to (dl)open libmovra-perfd-client.so "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultRun run = runWith(c.replaced, c.erased);
        ASSERT_TRUE(run.exitedCleanly()) << run.dump();
        // Here start-up must still reach "ready", in contrast to the meter library, whose loss
        // ends it.
        EXPECT_TRUE(run.printed("ready")) << run.dump();
        EXPECT_EQ(run.countPrefix("DYNAMIC-LOADER", "DynamicLoading", c.message), 1) << run.dump();
        EXPECT_EQ(run.countEvents("run ProbeA id=0x1001 "), 1) << run.dump();
    }
}

}  // namespace
}  // namespace lm::test
