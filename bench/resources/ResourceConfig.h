// Feature configurations of the resource benchmarks: complete files in the style of the shipped
// examples (switch and settings, meters with triggers, fields, settings and samples, ignored
// applications, a profile, the feature's own triggers), for the features of
// libbenchresources.so ("Res" + index) over the meters of the benchmarks' libmeters.so.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace lm::bench {

// The plug-in library of these features, as the configurations name it.
inline constexpr char kResourceLibrary[] = "libbenchresources.so";

struct ResourceConfig {
    int index = 0;                                                // the feature is "Res" + index
    int meters = 3;                                               // 0 ... 4: "BenchMeterA" ...
    std::map<std::string, std::string> settings;                  // extra "Configs" entries
    std::vector<std::string> hints = {"VENDOR_HINT_DRAG_START"};  // the feature's own triggers
};

// The XML text of one configuration.
std::string resourceFeatureXml(const ResourceConfig& config);

class BenchHost;

// Writes the configurations into the host's root (res<index>.xml), opens libbenchresources.so,
// starts the module and waits until it is ready and its thread count has settled. False, with a
// line on stderr, on failure.
bool startResourceModule(BenchHost& host, const std::vector<ResourceConfig>& configs);

}  // namespace lm::bench
