// The configuration of one meter of a feature, as read from the feature's XML file. A plain value;
// copies share nothing.
#pragma once

#include <lm/AsyncInfo.h>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

struct MeterInfo {
    std::string name;                 // meter class name, the key of its factory
    std::set<AsyncInfo> triggers;     // this meter's own triggers
    std::vector<std::string> fields;  // data field names, in document order
    std::unordered_map<std::string, std::string> configs;  // settings for the meter plug-in
    int32_t samples = 0;
};
