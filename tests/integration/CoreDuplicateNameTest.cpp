// Start-up of the real module with two features of one name whose dependencies close a ring
// through that name, in a child process with a deadline: start-up must end, log the ring, and the
// process must exit.
#include <dirent.h>

#include <algorithm>

#include "ChildRun.h"
#include "CoreHarness.h"

namespace lm::test {
namespace {

// The configuration files of `directory` in the order the core reads them (readdir).
std::vector<std::string> readOrder(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.find(".xml") != std::string::npos) {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

std::string probe(const std::string& name, const std::string& dependsOn,
                  const std::string& answer) {
    FeatureXml config;
    config.name = name;
    config.library = "libprobefeature.so";
    config.triggers = {"VENDOR_HINT_ACTIVITY_START"};
    config.configs = {{"Answer", answer}};
    config.dependsOn = dependsOn;
    return config.str();
}

TEST(CoreDuplicateNameTest, ARingThroughASharedNameEndsStartUp) {
    TempDir root;
    root.makeDirs("data/vendor/lm");
    for (const char* file : {"a.xml", "b.xml", "c.xml"}) {
        root.writeFile(std::string("vendor/etc/lm/") + file, "");
    }
    // Rewriting a file keeps its place in the directory: the core reads the features in this
    // order, [ProbeB depends on ProbeA, ProbeA, ProbeA depends on ProbeB].
    const std::vector<std::string> files = readOrder(root.path() + "/vendor/etc/lm");
    ASSERT_EQ(files.size(), 3u);
    root.writeFile("vendor/etc/lm/" + files[0], probe("ProbeB", "ProbeA", "1"));
    root.writeFile("vendor/etc/lm/" + files[1], probe("ProbeA", "", "2"));
    root.writeFile("vendor/etc/lm/" + files[2], probe("ProbeA", "ProbeB", "3"));

    ChildRun run;
    run.runIn(root.path(), {LM_CORE_PROBE_HOST, LM_MODULE_PATH, "0x1001"}, {},
              std::chrono::seconds(30));
    ASSERT_FALSE(run.process.timedOut) << run.dump();
    ASSERT_TRUE(run.process.exited) << run.dump();
    EXPECT_EQ(run.process.exitCode, 0) << run.dump();
    EXPECT_EQ(run.process.out, "ready\n") << run.dump();
    EXPECT_EQ(run.count("Core", "alterFeaturesRegistered",
                        "Error: Feature dependency cycle ProbeB -> ProbeA -> ProbeB, keeping the "
                        "order"),
              1)
        << run.dump();
    // All three were created, and each ran the hint.
    for (const char* answer : {"1", "2", "3"}) {
        EXPECT_EQ(std::count_if(run.events.begin(), run.events.end(),
                                [&](const std::string& e) {
                                    return e.rfind("create Probe", 0) == 0 &&
                                           e.find(std::string(" answer=") + answer) !=
                                               std::string::npos;
                                }),
                  1)
            << answer << "\n"
            << run.dump();
    }
    EXPECT_EQ(std::count_if(run.events.begin(), run.events.end(),
                            [](const std::string& e) { return e.rfind("run Probe", 0) == 0; }),
              3)
        << run.dump();
}

}  // namespace
}  // namespace lm::test
