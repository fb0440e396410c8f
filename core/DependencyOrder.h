// The order start-up gives the features it created: each feature moves behind the feature named by
// its DependsOn, in one pass over the list. A feature of a dependency ring keeps its place, and so
// does one whose dependency is not among the features. Rings are found on names, so features that
// share a name (they may) count as one: [X depends on A, A, A depends on X] holds the ring X, A.
// The pass always ends. Used by the core and by lmhost check-config, so both order alike.
#pragma once

#include <string>
#include <vector>

namespace lm {

class DependencyOrder {
  public:
    struct Feature {
        std::string name;
        std::string dependsOn;  // empty: none
    };

    // Orders `features`, given in creation order.
    explicit DependencyOrder(const std::vector<Feature>& features);

    // Indexes into the features, in the order start-up leaves them.
    const std::vector<size_t>& order() const { return mOrder; }

    // Each ring once, as the names along it, from the first feature in creation order whose link
    // lies on it and on no ring reported before.
    const std::vector<std::vector<std::string>>& rings() const { return mRings; }

    // Indexes of the features whose dependency names no feature of the list, in creation order.
    const std::vector<size_t>& unknownDependencies() const { return mUnknown; }

  private:
    std::vector<size_t> mOrder;
    std::vector<std::vector<std::string>> mRings;
    std::vector<size_t> mUnknown;
};

}  // namespace lm
