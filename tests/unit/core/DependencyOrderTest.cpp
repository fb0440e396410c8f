/*
 * Runs the learning module's alterFeaturesRegistered on small dependency graphs and compares the
 * resulting order and the logged Core line with what each case expects. order() builds real
 * Feature objects from the specs, passes raw pointers to them through LearningModulePeer, and
 * reads the names back from the rearranged vector.
 */
#include <lm/Feature.h>

#include <memory>

#include "LearningModulePeer.h"
#include "LmTestEnv.h"

namespace {

struct Spec {
    const char* name;
    const char* dependsOn;
};

class DependencyOrderTest : public lm::test::LmTest {
  protected:
    void SetUp() override {
        LmTest::SetUp();
        mRoot->makeDirs("data/vendor/lm");
    }

    // Builds the features, orders them, and returns their names in the resulting order.
    std::vector<std::string> order(const std::vector<Spec>& specs) {
        // Owns the features while `features` is reordered. They are destroyed on return, so the
        // names are copied out first.
        std::vector<std::unique_ptr<Feature>> owned;
        std::vector<Feature*> features;
        for (const Spec& spec : specs) {
            FeatureInfo info;
            info.name = spec.name;
            info.dependsOn = spec.dependsOn;
            owned.push_back(std::make_unique<Feature>(info));
            features.push_back(owned.back().get());
        }
        lm::test::LearningModulePeer::alterFeaturesRegistered(features);
        std::vector<std::string> names;
        for (Feature* feature : features) {
            names.push_back(feature->mName);
        }
        return names;
    }
};

TEST_F(DependencyOrderTest, EachFeatureEndsUpAfterItsDependency) {
    struct Case {
        std::vector<Spec> features;
        std::vector<std::string> expected;
        const char* message;  // the one line logged, or null
    };
    // A dependency on itself is ignored silently; an unknown one is logged and leaves the order
    // alone. Members of a cycle keep their relative order, but features outside it are still
    // placed: in the last case X depends on A, so it moves behind A, B and C, and the message
    // names only the cycle, without X.
    const Case cases[] = {
        {{{"A", ""}}, {"A"}, nullptr},
        {{{"A", "A"}}, {"A"}, nullptr},
        {{{"B", ""}, {"A", "B"}}, {"B", "A"}, nullptr},
        {{{"A", "B"}, {"B", ""}}, {"B", "A"}, nullptr},
        {{{"A", "B"}, {"B", ""}, {"C", "A"}}, {"B", "A", "C"}, nullptr},
        {{{"A", "X"}, {"B", ""}}, {"A", "B"}, "Error: Invalid feature dependency X for A"},
        {{{"A", "B"}, {"B", "A"}},
         {"A", "B"},
         "Error: Feature dependency cycle A -> B -> A, keeping the order"},
        {{{"C", ""}, {"A", "B"}, {"B", "A"}, {"D", "A"}},
         {"C", "A", "B", "D"},
         "Error: Feature dependency cycle A -> B -> A, keeping the order"},
        {{{"X", "A"}, {"A", "B"}, {"B", "C"}, {"C", "A"}},
         {"A", "B", "C", "X"},
         "Error: Feature dependency cycle A -> B -> C -> A, keeping the order"},
    };
    for (const Case& c : cases) {
        std::string description;
        for (const Spec& spec : c.features) {
            description += std::string(spec.name) + "->" + spec.dependsOn + " ";
        }
        SCOPED_TRACE(description);
        mLog.reset();
        mLog = std::make_unique<lm::test::LogCapture>();
        EXPECT_EQ(order(c.features), c.expected);
        int coreLines = 0;
        for (const auto& record : mLog->records()) {
            // Counts only lines of the Core component, so whatever other components log while
            // features are built does not matter. Together with the exact match below, a count of
            // 1 means the expected line is the only Core line.
            coreLines += record.text.rfind("Core: ", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(coreLines, c.message != nullptr ? 1 : 0) << mLog->dump();
        if (c.message != nullptr) {
            EXPECT_EQ(mLog->count("Core", "alterFeaturesRegistered", c.message), 1) << mLog->dump();
        }
    }
}

}  // namespace
