/*
 * Checks how features are ordered so that each one follows the feature it depends on, and how
 * rings and unknown dependencies are reported. One test compares a table of chosen lists with
 * their exact results; the other builds each short list over a few names and checks general rules
 * instead. Both run the ordering on a separate thread with a deadline, so an endless loop becomes
 * a test failure. Results are indexes into the input list, which matters because several features
 * can share a name.
 */
#include <DependencyOrder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lm::host {
namespace {

using Features = std::vector<lm::DependencyOrder::Feature>;
using Names = std::vector<std::string>;

// Turns indexes into names for readable comparisons. Features that share a name look the same
// afterwards, so the table cannot tell which of them came first.
Names namesOf(const Features& features, const std::vector<size_t>& indexes) {
    Names names;
    for (size_t index : indexes) {
        names.push_back(features[index].name);
    }
    return names;
}

// Runs `body` on a thread of its own and gives its result, or nothing when it has not returned
// within `deadline`: an ordering that never ends then fails the test instead of hanging it (the
// thread is left behind, on its own copies).
template <typename Result, typename Body>
std::optional<Result> within(std::chrono::seconds deadline, Body body) {
    // Shared with the thread, which may outlive this call after a timeout and still needs a
    // promise to write to.
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> result = promise->get_future();
    // Detached on purpose: a future from std::async would wait in its destructor and bring the
    // hang back. The body is copied in, so it must not refer to locals of the caller.
    std::thread([promise, body] { promise->set_value(body()); }).detach();
    if (result.wait_for(deadline) != std::future_status::ready) {
        return std::nullopt;
    }
    return result.get();
}

struct Outcome {
    Names order;
    std::vector<Names> rings;
    Names unknown;
};

TEST(DependencyOrderTest, PutsEachFeatureAfterItsDependencyAsStartUpDoes) {
    struct Case {
        const char* what;
        Features features;  // in creation order
        Names order;
        // In a ring each name depends on the next one and the last on the first: {"B", "C", "A"}
        // stands for B on C, C on A and A on B.
        std::vector<Names> rings;
        Names unknown;  // features whose dependency is not among them
    };
    // In "moved behind", B is created first but depends on A, so the index order becomes 1, 0 and
    // the names read A, B. An unknown dependency moves nothing and is only reported. Members of a
    // ring stay where they are, while a feature that depends on one from outside, such as Y on A,
    // still moves behind it.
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
        // Two features may share a name; a ring is one of names.
        {"ring through a shared name",
         {{"X", "A"}, {"A", ""}, {"A", "X"}},
         {"X", "A", "A"},
         {{"X", "A"}},
         {}},
        {"ring through a shared name, its other order",
         {{"A", ""}, {"A", "X"}, {"X", "A"}},
         {"A", "A", "X"},
         {{"A", "X"}},
         {}},
        {"shared name outside the ring keeps its place",
         {{"A", "B"}, {"B", "A"}, {"A", ""}},
         {"A", "B", "A"},
         {{"A", "B"}},
         {}},
        {"two rings through one name",
         {{"A", "B"}, {"B", "A"}, {"B", "C"}, {"C", "A"}},
         {"A", "B", "B", "C"},
         {{"A", "B"}, {"B", "C", "A"}},
         {}},
        {"both of one name move behind their dependency",
         {{"A", "B"}, {"A", "B"}, {"B", ""}},
         {"B", "A", "A"},
         {},
         {}},
        {"a moved name is placed again by its later feature",
         {{"X", "A"}, {"A", ""}, {"A", "Y"}, {"Y", ""}},
         {"A", "Y", "A", "X"},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Features features = c.features;
        // The features are captured by value because the thread may go on after this case has been
        // given up.
        std::optional<Outcome> outcome = within<Outcome>(std::chrono::seconds(30), [features] {
            lm::DependencyOrder order(features);
            return Outcome{namesOf(features, order.order()), order.rings(),
                           namesOf(features, order.unknownDependencies())};
        });
        ASSERT_TRUE(outcome.has_value()) << "the ordering did not end";
        EXPECT_EQ(outcome->order, c.order);
        EXPECT_EQ(outcome->rings, c.rings);
        EXPECT_EQ(outcome->unknown, c.unknown);
    }
}

// Every list of up to four features over three names (dependencies on those names, on none, on
// an unknown one): the ordering ends with a permutation in which each feature outside a ring
// stands after a feature of the name it depends on, and ring members keep their creation order.
TEST(DependencyOrderTest, EveryShortListWithSharedNamesEnds) {
    std::optional<std::string> fault = within<std::string>(std::chrono::seconds(60), [] {
        const Names names = {"A", "B", "C"};
        // The empty string stands for no dependency, and "Z" is a name no feature has.
        const Names dependencies = {"", "A", "B", "C", "Z"};
        Features choices;
        for (const std::string& name : names) {
            for (const std::string& dependency : dependencies) {
                choices.push_back({name, dependency});
            }
        }
        for (size_t length = 1; length <= 4; ++length) {
            // Works as a counter with one digit per feature, each digit choosing one of the 15
            // pairs of name and dependency. Lengths 1 to 4 give 15 + 225 + 3375 + 50625 = 54240
            // lists.
            std::vector<size_t> pick(length, 0);
            for (;;) {
                Features features;
                std::string text;
                for (size_t p : pick) {
                    features.push_back(choices[p]);
                    // Spells the list out, as in [A->B][B->], so a failure can be replayed from
                    // its message.
                    text += "[" + choices[p].name + "->" + choices[p].dependsOn + "]";
                }
                lm::DependencyOrder order(features);
                std::vector<size_t> sorted = order.order();
                // Once sorted, a permutation of the indexes has value i at place i, so a repeated
                // or skipped index shows at the first place that differs.
                std::sort(sorted.begin(), sorted.end());
                for (size_t i = 0; i < sorted.size(); ++i) {
                    if (sorted.size() != length || sorted[i] != i) {
                        return text + ": not a permutation";
                    }
                }
                std::vector<bool> inRing(length, false);
                for (size_t i = 0; i < length; ++i) {
                    for (const Names& ring : order.rings()) {
                        for (size_t k = 0; k < ring.size(); ++k) {
                            // A feature belongs to a ring when its name is followed there by its
                            // own dependency. The modulo closes the ring: in {A, B} the second
                            // pair is B and A. Matching the pair and not just the name keeps
                            // another A with a different dependency out.
                            inRing[i] =
                                inRing[i] || (ring[k] == features[i].name &&
                                              ring[(k + 1) % ring.size()] == features[i].dependsOn);
                        }
                    }
                }
                // Names placed so far. One earlier feature of the wanted name is enough, even when
                // several share it.
                Names before;
                size_t lastRingMember = 0;
                bool seenRingMember = false;
                for (size_t index : order.order()) {
                    const std::string& dependency = features[index].dependsOn;
                    const bool known =
                        std::find(names.begin(), names.end(), dependency) != names.end();
                    if (inRing[index]) {
                        // Creation indexes of ring members must rise along the result, taken over
                        // all rings together.
                        if (seenRingMember && index < lastRingMember) {
                            return text + ": a ring member moved";
                        }
                        seenRingMember = true;
                        lastRingMember = index;
                    } else if (known && dependency != features[index].name &&
                               std::find(before.begin(), before.end(), dependency) ==
                                   before.end()) {
                        // The name may be one of the three and still be absent from this list, as
                        // in [A->B] alone; then there is nothing to stand behind.
                        bool present = false;
                        for (const auto& feature : features) {
                            present = present || feature.name == dependency;
                        }
                        if (present) {
                            return text + ": " + features[index].name + " before " + dependency;
                        }
                    }
                    before.push_back(features[index].name);
                }
                size_t digit = 0;
                // Adds one to the first digit and carries on overflow: with two features, 14, 0
                // becomes 0, 1. When the carry leaves the last digit, all lists of this length
                // have been tried.
                while (digit < length && ++pick[digit] == choices.size()) {
                    pick[digit++] = 0;
                }
                if (digit == length) {
                    break;
                }
            }
        }
        // An empty text means no rule was broken; a timeout gives no value at all, so the two
        // outcomes stay apart.
        return std::string();
    });
    ASSERT_TRUE(fault.has_value()) << "an ordering did not end";
    EXPECT_EQ(*fault, "");
}

}  // namespace
}  // namespace lm::host
