/*
 * Turns a feature record into text that is equal for equal records, whatever order their hash
 * containers iterate in. The public function writes one field after another and leaves the nested
 * parts to small helpers for strings, lists, ids, settings and meters. Keyed containers are copied
 * into ordered maps first, while vectors keep their order, so a changed order in a vector shows up
 * as a difference.
 */
#include "RecordText.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

namespace lm::test {

namespace {

std::string quoted(const std::string& text) {
    return '"' + text + '"';
}

std::string list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
        out += (i == 0 ? "" : ", ") + quoted(texts[i]);
    }
    return out + "]";
}

std::string list(const std::vector<int32_t>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        out += (i == 0 ? "" : ", ") + std::to_string(values[i]);
    }
    return out + "]";
}

// Uses the overload for integers on each inner array: {{1, 2}, {}} becomes [[1, 2], []].
std::string list(const std::vector<std::vector<int32_t>>& arrays) {
    std::string out = "[";
    for (size_t i = 0; i < arrays.size(); ++i) {
        out += (i == 0 ? "" : ", ") + list(arrays[i]);
    }
    return out + "]";
}

// A stream of its own keeps std::hex from sticking to the caller's stream, where later numbers
// must stay decimal. 4097 becomes 0x1001, without padding.
std::string hex(uint32_t id) {
    std::ostringstream out;
    out << "0x" << std::hex << id;
    return out.str();
}

std::string settings(const std::unordered_map<std::string, std::string>& map) {
    std::map<std::string, std::string> sorted(map.begin(), map.end());
    std::string out = "{";
    for (const auto& [key, value] : sorted) {
        // A length of 1 means only the opening brace is there, so this is the first entry and
        // takes no comma.
        out += (out.size() == 1 ? "" : ", ") + quoted(key) + ": " + quoted(value);
    }
    return out + "}";
}

std::string describe(const MeterInfo& meter) {
    std::string triggers = "[";
    for (const AsyncInfo& trigger : meter.triggers) {
        // Same length test as in settings(). A primary trigger with id 0x1001 and type 2 reads
        // (true, 0x1001, 2).
        triggers += (triggers.size() == 1 ? "(" : ", (") +
                    std::string(trigger.primary ? "true" : "false") + ", " + hex(trigger.asyncId) +
                    ", " + std::to_string(trigger.asyncType) + ")";
    }
    triggers += "]";
    return "{name " + quoted(meter.name) + ", triggers " + triggers + ", fields " +
           list(meter.fields) + ", configs " + settings(meter.configs) + ", samples " +
           std::to_string(meter.samples) + "}";
}

}  // namespace

std::string describe(const FeatureInfo& info) {
    std::ostringstream out;
    out << "name " << quoted(info.name) << "\n";

    out << "triggers {";
    std::map<uint32_t, std::vector<int32_t>> triggers;
    for (const auto& [id, types] : info.triggers) {
        // Ids are ordered by the map and the types of each id are sorted here, because neither
        // order is fixed in the record.
        std::vector<int32_t>& sorted = triggers[id];
        sorted.assign(types.begin(), types.end());
        std::sort(sorted.begin(), sorted.end());
    }
    for (const auto& [id, types] : triggers) {
        // Keys are unique in a map, so only the first entry equals the first key and goes without
        // a comma.
        out << (id == triggers.begin()->first ? "" : ", ") << hex(id) << ": " << list(types);
    }
    out << "}\n";

    out << "samplesRequired " << info.samplesRequired << "\n";
    out << "meters [";
    for (size_t i = 0; i < info.meters.size(); ++i) {
        // Each meter starts a new indented line; a record without meters gives "meters []".
        out << (i == 0 ? "" : ",") << "\n  " << describe(info.meters[i]);
    }
    out << "]\n";
    out << "ignoredApps " << list(info.ignoredApps) << "\n";
    out << "spuriousHintApps " << list(info.spuriousHintApps) << "\n";
    out << "intArrays " << list(info.intArrays) << "\n";

    out << "profiles {";
    // Sorted by name only; the arrays of a profile keep their order.
    std::map<std::string, std::vector<std::vector<int32_t>>> profiles(info.profiles.begin(),
                                                                      info.profiles.end());
    for (const auto& [name, arrays] : profiles) {
        out << (name == profiles.begin()->first ? "" : ", ") << quoted(name) << ": "
            << list(arrays);
    }
    out << "}\n";

    out << "configs " << settings(info.configs) << "\n";
    out << "dependsOn " << quoted(info.dependsOn) << "\n";

    out << "pipelinedPackages {";
    std::map<std::string, std::map<int32_t, int32_t>> packages;
    for (const auto& [name, rates] : info.pipelinedPackages) {
        // The inner map orders the rates too, so both levels are independent of hashing.
        packages[name].insert(rates.begin(), rates.end());
    }
    for (const auto& [name, rates] : packages) {
        out << (name == packages.begin()->first ? "" : ", ") << quoted(name) << ": {";
        for (const auto& [fps, threads] : rates) {
            out << (fps == rates.begin()->first ? "" : ", ") << fps << ": " << threads;
        }
        out << "}";
    }
    out << "}\n";
    return out.str();
}

}  // namespace lm::test
