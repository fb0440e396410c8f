// The whole configuration of one feature, as read from its XML file at start-up. The core reads
// the name, the triggers, "Enable" in `configs` and `dependsOn`; every other field belongs to the
// plug-ins. A plain value: factories and the Feature constructor take it by value, and copies
// share nothing.
#pragma once

#include <lm/MeterInfo.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct FeatureInfo {
    std::string name;  // feature name: factory key, database name, thread name
    // Every hint id the feature listens to (its own triggers and its meters'), with the accepted
    // types; -1 accepts every type of that id.
    std::unordered_map<uint32_t, std::unordered_set<int32_t>> triggers;
    int32_t samplesRequired = 0;
    std::vector<MeterInfo> meters;  // in document order
    std::vector<std::string> ignoredApps;
    std::vector<std::string> spuriousHintApps;
    std::vector<std::vector<int32_t>> intArrays;  // not filled by the parser; carried along
    std::unordered_map<std::string, std::vector<std::vector<int32_t>>> profiles;
    std::unordered_map<std::string, std::string> configs;
    std::string dependsOn;  // name of a feature that must stand before this one; empty: none
    // Package name -> frame rate -> thread count.
    std::unordered_map<std::string, std::unordered_map<int32_t, int32_t>> pipelinedPackages;
};
