// The text of a feature configuration file, for the tests and the benchmarks that write their
// own: name, library, settings, the feature's triggers and its meters, one element per line as the
// shipped examples lay them out. Header only and free of GoogleTest, so that bench/ uses it too.
//
//   lm::test::FeatureXml xml;
//   xml.name = "ProbeA";
//   xml.library = "libprobefeature.so";
//   xml.triggers = {"VENDOR_HINT_ACTIVITY_START"};
//   xml.configs = {{"Answer", "5"}};
//   xml.meters = {{"MeterA", {{"VENDOR_HINT_ACTIVITY_START"}}}};
//   root.writeFile("vendor/etc/lm/a.xml", xml.str());
#pragma once

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace lm::test {

// One <Trigger> of a meter: a hint name (or number), any type, with <Primary> when given.
struct TriggerXml {
    TriggerXml(std::string hintName, std::optional<bool> isPrimary = std::nullopt)
        : hint(std::move(hintName)), primary(isPrimary) {}
    TriggerXml(const char* hintName) : hint(hintName) {}

    std::string hint;
    std::optional<bool> primary;
};

struct MeterXml {
    MeterXml(std::string meterName, std::vector<TriggerXml> meterTriggers,
             std::map<std::string, std::string> meterConfigs = {})
        : name(std::move(meterName)),
          triggers(std::move(meterTriggers)),
          configs(std::move(meterConfigs)) {}

    std::string name;
    std::vector<TriggerXml> triggers;
    std::map<std::string, std::string> configs;  // <Configs>, left out when empty
    std::vector<std::string> fields;             // <Fields>, left out when empty
    int samples = 0;                             // <Samples>, left out when 0
};

// Brace-initialised in the order of the members: {name, library, triggers, configs, ...}.
struct FeatureXml {
    FeatureXml() = default;
    FeatureXml(std::string featureName, std::string libraryName,
               std::vector<std::string> featureTriggers = {},
               std::map<std::string, std::string> featureConfigs = {},
               std::string dependsOnName = "", std::vector<MeterXml> featureMeters = {},
               int samples = 0)
        : name(std::move(featureName)),
          library(std::move(libraryName)),
          triggers(std::move(featureTriggers)),
          configs(std::move(featureConfigs)),
          dependsOn(std::move(dependsOnName)),
          meters(std::move(featureMeters)),
          samplesRequired(samples) {}

    std::string name;
    std::string library;
    std::vector<std::string> triggers;           // hint names (or numbers), any type
    std::map<std::string, std::string> configs;  // <Configs>, always written
    std::string dependsOn;                       // <DependsOn>, left out when empty
    std::vector<MeterXml> meters;                // <Meters>, left out when empty
    int samplesRequired = 0;                     // <Meters><SamplesRequired>, left out when 0
    std::string extra;  // further elements of <Feature> (targets, profiles...), as they are

    std::string str() const {
        std::ostringstream xml;
        xml << "<Feature>\n  <Name>" << name << "</Name>\n  <Libname>" << library << "</Libname>\n";
        if (!dependsOn.empty()) {
            xml << "  <DependsOn>" << dependsOn << "</DependsOn>\n";
        }
        xml << "  <Configs>" << entries(configs) << "</Configs>\n" << extra << "  <Triggers>\n";
        for (const std::string& hint : triggers) {
            xml << "    <Trigger><AsyncId>" << hint << "</AsyncId></Trigger>\n";
        }
        xml << "  </Triggers>\n";
        if (!meters.empty()) {
            xml << "  <Meters>\n";
            if (samplesRequired > 0) {
                xml << "    <SamplesRequired>" << samplesRequired << "</SamplesRequired>\n";
            }
            for (const MeterXml& meter : meters) {
                xml << "    <Meter>\n      <Name>" << meter.name << "</Name>\n      <Triggers>";
                for (const TriggerXml& trigger : meter.triggers) {
                    xml << "<Trigger><AsyncId>" << trigger.hint << "</AsyncId>";
                    if (trigger.primary.has_value()) {
                        xml << "<Primary>" << (*trigger.primary ? "true" : "false") << "</Primary>";
                    }
                    xml << "</Trigger>";
                }
                xml << "</Triggers>\n";
                if (!meter.fields.empty()) {
                    xml << "      <Fields>";
                    for (const std::string& field : meter.fields) {
                        xml << "<Field>" << field << "</Field>";
                    }
                    xml << "</Fields>\n";
                }
                if (!meter.configs.empty()) {
                    xml << "      <Configs>" << entries(meter.configs) << "</Configs>\n";
                }
                if (meter.samples > 0) {
                    xml << "      <Samples>" << meter.samples << "</Samples>\n";
                }
                xml << "    </Meter>\n";
            }
            xml << "  </Meters>\n";
        }
        xml << "</Feature>\n";
        return xml.str();
    }

  private:
    static std::string entries(const std::map<std::string, std::string>& values) {
        std::string text;
        for (const auto& [key, value] : values) {
            text += "<" + key + ">" + value + "</" + key + ">";
        }
        return text;
    }
};

}  // namespace lm::test
