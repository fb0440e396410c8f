#include "DependencyOrder.h"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>

namespace lm {
namespace {

using Features = std::vector<DependencyOrder::Feature>;
using Link = std::pair<std::string, std::string>;  // a name and a name it depends on

// The links between names: for each name, the names its features depend on, in creation order.
// A dependency that names no feature, or the feature's own name, is no link. Several features of
// one name give that name all their links.
class NameGraph {
  public:
    explicit NameGraph(const Features& features) {
        for (const auto& feature : features) {
            mLinks[feature.name];
        }
        for (const auto& feature : features) {
            if (isLink(feature)) {
                std::vector<std::string>& next = mLinks[feature.name];
                if (std::find(next.begin(), next.end(), feature.dependsOn) == next.end()) {
                    next.push_back(feature.dependsOn);
                }
            }
        }
    }

    bool known(const std::string& name) const { return mLinks.count(name) != 0; }

    bool isLink(const DependencyOrder::Feature& feature) const {
        return !feature.dependsOn.empty() && feature.dependsOn != feature.name &&
               known(feature.dependsOn);
    }

    // A shortest path of names from `from` to `to` along the links, both ends included; empty when
    // `to` cannot be reached.
    std::vector<std::string> path(const std::string& from, const std::string& to) const {
        std::unordered_map<std::string, std::string> cameFrom{{from, std::string()}};
        std::deque<std::string> queue{from};
        while (!queue.empty()) {
            const std::string current = queue.front();
            queue.pop_front();
            if (current == to) {
                std::vector<std::string> names{current};
                while (names.back() != from) {
                    names.push_back(cameFrom.at(names.back()));
                }
                std::reverse(names.begin(), names.end());
                return names;
            }
            for (const std::string& next : mLinks.at(current)) {
                if (cameFrom.emplace(next, current).second) {
                    queue.push_back(next);
                }
            }
        }
        return {};
    }

  private:
    std::unordered_map<std::string, std::vector<std::string>> mLinks;
};

}  // namespace

DependencyOrder::DependencyOrder(const std::vector<Feature>& features) {
    const NameGraph graph(features);

    // A feature is a ring member when the names lead from its dependency back to its own name.
    // Each ring is reported from the first feature whose link lies on it and on no ring yet.
    std::vector<bool> ringMember(features.size(), false);
    std::set<Link> linksInRings;
    for (size_t i = 0; i < features.size(); ++i) {
        const Feature& feature = features[i];
        if (!graph.isLink(feature)) {
            continue;
        }
        std::vector<std::string> back = graph.path(feature.dependsOn, feature.name);
        if (back.empty()) {
            continue;
        }
        ringMember[i] = true;
        if (linksInRings.count({feature.name, feature.dependsOn}) != 0) {
            continue;
        }
        back.pop_back();  // the ring ends where it starts
        std::vector<std::string> ring{feature.name};
        ring.insert(ring.end(), back.begin(), back.end());
        for (size_t k = 0; k < ring.size(); ++k) {
            linksInRings.insert({ring[k], ring[(k + 1) % ring.size()]});
        }
        mRings.push_back(std::move(ring));
    }
    for (size_t i = 0; i < features.size(); ++i) {
        const std::string& dependency = features[i].dependsOn;
        if (!dependency.empty() && !graph.known(dependency)) {
            mUnknown.push_back(i);
        }
    }

    // One pass: a feature whose dependency has not been placed yet moves to the end. The pass
    // ends: were it to move features for ever, each of them would depend on the name of another,
    // so their links would close a ring of names, whose members never move.
    for (size_t i = 0; i < features.size(); ++i) {
        mOrder.push_back(i);
    }
    std::vector<std::string> placed;
    size_t cursor = 0;
    while (cursor < mOrder.size()) {
        const Feature& feature = features[mOrder[cursor]];
        placed.push_back(feature.name);
        const std::string& dependency = feature.dependsOn;
        if (dependency.empty() || !graph.known(dependency) ||
            std::find(placed.begin(), placed.end(), dependency) != placed.end() ||
            ringMember[mOrder[cursor]]) {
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
