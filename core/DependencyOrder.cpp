#include "DependencyOrder.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace lm {
namespace {

using Features = std::vector<DependencyOrder::Feature>;

// Follows the dependency links from `start`: true when they lead back to it through at least one
// other feature; `chain` then holds the indexes along the ring.
bool inRing(size_t start, const Features& features,
            const std::unordered_map<std::string, size_t>& byName, std::vector<size_t>& chain) {
    chain.clear();
    std::unordered_set<size_t> seen;
    size_t current = start;
    while (seen.insert(current).second) {
        chain.push_back(current);
        const std::string& dependency = features[current].dependsOn;
        auto next = byName.find(dependency);
        if (dependency.empty() || next == byName.end()) {
            return false;
        }
        current = next->second;
    }
    return current == start && chain.size() > 1;
}

}  // namespace

DependencyOrder::DependencyOrder(const std::vector<Feature>& features) {
    std::unordered_map<std::string, size_t> byName;  // the first feature of each name
    for (size_t i = 0; i < features.size(); ++i) {
        byName.emplace(features[i].name, i);
    }
    std::unordered_set<size_t> ringMembers;
    std::vector<size_t> chain;
    for (size_t i = 0; i < features.size(); ++i) {
        if (ringMembers.count(i) != 0 || !inRing(i, features, byName, chain)) {
            continue;
        }
        std::vector<std::string> ring;
        for (size_t member : chain) {
            ringMembers.insert(member);
            ring.push_back(features[member].name);
        }
        mRings.push_back(std::move(ring));
    }
    for (size_t i = 0; i < features.size(); ++i) {
        const std::string& dependency = features[i].dependsOn;
        if (!dependency.empty() && byName.count(dependency) == 0) {
            mUnknown.push_back(i);
        }
    }

    for (size_t i = 0; i < features.size(); ++i) {
        mOrder.push_back(i);
    }
    std::vector<std::string> placed;
    size_t cursor = 0;
    while (cursor < mOrder.size()) {
        const Feature& feature = features[mOrder[cursor]];
        placed.push_back(feature.name);
        const std::string& dependency = feature.dependsOn;
        if (dependency.empty() || byName.count(dependency) == 0 ||
            std::find(placed.begin(), placed.end(), dependency) != placed.end() ||
            ringMembers.count(mOrder[cursor]) != 0) {
            ++cursor;
            continue;
        }
        const size_t moved = mOrder[cursor];
        mOrder.erase(mOrder.begin() + static_cast<std::ptrdiff_t>(cursor));
        mOrder.push_back(moved);
        placed.erase(std::remove(placed.begin(), placed.end(), feature.name), placed.end());
    }
}

}  // namespace lm
