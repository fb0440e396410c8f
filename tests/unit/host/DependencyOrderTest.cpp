#include <DependencyOrder.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lm::host {
namespace {

using Features = std::vector<lm::DependencyOrder::Feature>;
using Names = std::vector<std::string>;

Names namesOf(const Features& features, const std::vector<size_t>& indexes) {
    Names names;
    for (size_t index : indexes) {
        names.push_back(features[index].name);
    }
    return names;
}

TEST(DependencyOrderTest, PutsEachFeatureAfterItsDependencyAsStartUpDoes) {
    struct Case {
        const char* what;
        Features features;  // in creation order
        Names order;
        std::vector<Names> rings;
        Names unknown;  // features whose dependency is not among them
    };
    const Case cases[] = {
        {"none", {}, {}, {}, {}},
        {"already in order", {{"A", ""}, {"B", "A"}}, {"A", "B"}, {}, {}},
        {"moved behind", {{"B", "A"}, {"A", ""}}, {"A", "B"}, {}, {}},
        {"chain", {{"C", "B"}, {"B", "A"}, {"A", ""}}, {"A", "B", "C"}, {}, {}},
        {"unknown dependency keeps its place", {{"B", "X"}, {"A", ""}}, {"B", "A"}, {}, {"B"}},
        {"ring keeps its order",
         {{"A", "B"}, {"B", "A"}, {"C", ""}},
         {"A", "B", "C"},
         {{"A", "B"}},
         {}},
        {"three ring reported once from its first member",
         {{"X", ""}, {"B", "C"}, {"C", "D"}, {"D", "B"}},
         {"X", "B", "C", "D"},
         {{"B", "C", "D"}},
         {}},
        {"behind a ring member",
         {{"Y", "A"}, {"A", "B"}, {"B", "A"}},
         {"A", "B", "Y"},
         {{"A", "B"}},
         {}},
        {"self dependency is no ring", {{"A", "A"}}, {"A"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lm::DependencyOrder order(c.features);
        EXPECT_EQ(namesOf(c.features, order.order()), c.order);
        EXPECT_EQ(order.rings(), c.rings);
        EXPECT_EQ(namesOf(c.features, order.unknownDependencies()), c.unknown);
    }
}

}  // namespace
}  // namespace lm::host
