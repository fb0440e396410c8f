#include <lm/FeatureXML.h>

#include <lm/DynamicLoader.h>
#include <lm/Log.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "AsyncIdMap.h"

using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

namespace {

constexpr char kComponent[] = "FeatureXML";

bool named(const XMLElement* element, const char* name) {
    return std::strcmp(element->Name(), name) == 0;
}

// An element with a "target" attribute is used only on the target of exactly that name; without
// a target name (no vendor object) every element is used.
bool usedOnTarget(const XMLElement* element, const std::optional<std::string>& target) {
    const char* wanted = element->Attribute("target");
    return wanted == nullptr || !target.has_value() || *target == wanted;
}

// An integer text counts only when it starts with a digit; its leading decimal digits then give
// the value, and anything after them is ignored. Throws std::out_of_range beyond 32 bits.
void readIntegerText(const std::string& text, int32_t& field) {
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        field = std::stoi(text, nullptr, 10);
    }
}

// The low 32 bits of `value` as a signed number (two's complement), without relying on an
// implementation-defined narrowing.
int32_t lowBits(long long value) {
    const auto bits = static_cast<uint32_t>(static_cast<unsigned long long>(value));
    if (bits <= static_cast<uint32_t>(INT32_MAX)) {
        return static_cast<int32_t>(bits);
    }
    return static_cast<int32_t>(bits - 0x80000000u) + INT32_MIN;
}

// tinyxml2's integer attribute query: 0 when the attribute is absent or not an integer. tinyxml2
// reads the value with sscanf ("%x" after a "0x" prefix, else "%d"), which has no defined result
// beyond 32 bits; such a value counts as not an integer too, instead of wrapping silently.
int32_t intAttribute(const XMLElement* element, const char* name) {
    int value = 0;
    if (element->QueryIntAttribute(name, &value) != tinyxml2::XML_SUCCESS) {
        return 0;
    }
    const char* text = element->Attribute(name);
    const char* start = text;
    while (*start == ' ' || (*start >= '\t' && *start <= '\r')) {
        ++start;
    }
    const bool hex = start[0] == '0' && (start[1] == 'x' || start[1] == 'X');
    errno = 0;
    bool fits;
    if (hex) {
        const unsigned long long wide = std::strtoull(start, nullptr, 16);
        fits = errno != ERANGE && wide <= UINT32_MAX;
    } else {
        const long long wide = std::strtoll(start, nullptr, 10);
        fits = errno != ERANGE && wide >= INT32_MIN && wide <= INT32_MAX;
    }
    return fits ? value : 0;
}

// Every child element of `block` sets the entry named after it; a later one overwrites.
void readSettings(XMLElement* block, std::unordered_map<std::string, std::string>& settings) {
    for (XMLElement* child = block->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        settings[child->Name()] = FeatureXML::getElementText(child);
    }
}

void readApps(XMLElement* block, std::vector<std::string>& apps) {
    for (XMLElement* app = block->FirstChildElement("App"); app != nullptr;
         app = app->NextSiblingElement("App")) {
        apps.push_back(FeatureXML::getElementText(app));
    }
}

AsyncInfo readTrigger(XMLElement* trigger, const AsyncIdMap& ids) {
    AsyncInfo info;
    for (XMLElement* child = trigger->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        const std::string text = FeatureXML::getElementText(child);
        if (named(child, "Primary")) {
            if (!text.empty()) {
                info.primary = text == "true";
            }
        } else if (named(child, "AsyncId")) {
            if (!text.empty()) {
                auto found = ids.mIdMap.find(text);
                info.asyncId = found != ids.mIdMap.end() ? found->second : 0;
            }
        } else if (named(child, "AsyncType")) {
            readIntegerText(text, info.asyncType);
        }
    }
    return info;
}

void readTriggers(XMLNode* triggers, FeatureInfo& feature, MeterInfo* meter,
                  const AsyncIdMap& ids) {
    if (triggers == nullptr) {
        return;
    }
    for (XMLElement* trigger = triggers->FirstChildElement("Trigger"); trigger != nullptr;
         trigger = trigger->NextSiblingElement("Trigger")) {
        const AsyncInfo info = readTrigger(trigger, ids);
        if (meter != nullptr) {
            meter->triggers.insert(info);
        }
        feature.triggers[info.asyncId].insert(info.asyncType);
    }
}

// The hint name table of the parser, built on first use and only read afterwards: it never
// changes, and building it costs more than reading a whole configuration's triggers. Never
// destroyed: a process may exit while start-up still parses configurations.
const AsyncIdMap& hintNames() {
    static const AsyncIdMap* const table = new AsyncIdMap;
    return *table;
}

MeterInfo readMeter(XMLElement* element, FeatureInfo& feature, const AsyncIdMap& ids) {
    MeterInfo meter;
    for (XMLElement* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (named(child, "Name")) {
            meter.name = FeatureXML::getElementText(child);
        } else if (named(child, "Triggers")) {
            readTriggers(child, feature, &meter, ids);
        } else if (named(child, "Fields")) {
            for (XMLElement* field = child->FirstChildElement(); field != nullptr;
                 field = field->NextSiblingElement()) {
                meter.fields.push_back(FeatureXML::getElementText(field));
            }
        } else if (named(child, "Samples")) {
            readIntegerText(FeatureXML::getElementText(child), meter.samples);
        } else if (named(child, "Configs")) {
            readSettings(child, meter.configs);
        }
    }
    return meter;
}

}  // namespace

FeatureXML::FeatureXML(std::string& path) : mDocument(true, tinyxml2::PRESERVE_WHITESPACE) {
    const tinyxml2::XMLError error = mDocument.LoadFile(path.c_str());
    if (error != tinyxml2::XML_SUCCESS) {
        LM_LOGE(kComponent, "Unable to load XML file %s : error code: %d", path.c_str(),
                static_cast<int>(error));
        return;
    }
    mRoot = mDocument.FirstChildElement();
    if (mRoot == nullptr) {
        LM_LOGE(kComponent, "Unable to find XMLRoot in %s", path.c_str());
    }
}

FeatureXML::FeatureXML(const char* xml) : mDocument(true, tinyxml2::PRESERVE_WHITESPACE) {
    // tinyxml2 reports a null text as an empty document; the log must not format a null string.
    const char* shown = xml != nullptr ? xml : "(null)";
    const tinyxml2::XMLError error = mDocument.Parse(xml);
    if (error != tinyxml2::XML_SUCCESS) {
        LM_LOGE(kComponent, "Unable to load XML string %s : error code: %d", shown,
                static_cast<int>(error));
        return;
    }
    mRoot = mDocument.FirstChildElement();
    if (mRoot == nullptr) {
        LM_LOGE(kComponent, "Unable to find XMLRoot in XML String %s", shown);
    }
}

std::string FeatureXML::getFeatureLibName() {
    if (mRoot == nullptr) {
        LM_LOGE(kComponent, "Fatal: No XmlRoot in XML File");
        return {};
    }
    return getFirstChildText(mRoot, "Libname");
}

FeatureInfo FeatureXML::getFeatureInfo() {
    std::optional<std::string> target;
    const HostEngine* vendor = DynamicLoader::getInstance()->currentVendor();
    if (vendor == nullptr) {
        LM_LOGE(kComponent, "mCurrVendor is Empty!!");
    } else {
        const char* name = vendor->getTargetName();
        target = name != nullptr ? name : "";
    }

    FeatureInfo info;
    if (mRoot == nullptr) {
        return info;
    }
    const AsyncIdMap& ids = hintNames();

    info.name = getFirstChildText(mRoot, "Name");
    info.dependsOn = getFirstChildText(mRoot, "DependsOn");

    if (XMLElement* meters = mRoot->FirstChildElement("Meters")) {
        readIntegerText(getFirstChildText(meters, "SamplesRequired"), info.samplesRequired);
        for (XMLElement* meter = meters->FirstChildElement("Meter"); meter != nullptr;
             meter = meter->NextSiblingElement("Meter")) {
            info.meters.push_back(readMeter(meter, info, ids));
        }
    }

    for (XMLElement* block = mRoot->FirstChildElement("IgnoredApps"); block != nullptr;
         block = block->NextSiblingElement("IgnoredApps")) {
        if (usedOnTarget(block, target)) {
            readApps(block, info.ignoredApps);
        }
    }

    if (XMLElement* block = mRoot->FirstChildElement("SpuriousHintApps")) {
        readApps(block, info.spuriousHintApps);
    }

    if (XMLElement* profiles = mRoot->FirstChildElement("Profiles")) {
        for (XMLElement* profile = profiles->FirstChildElement("Profile"); profile != nullptr;
             profile = profile->NextSiblingElement("Profile")) {
            if (!usedOnTarget(profile, target)) {
                continue;
            }
            for (XMLElement* list = profile->FirstChildElement(); list != nullptr;
                 list = list->NextSiblingElement()) {
                std::vector<int> values;
                ConvertToIntArray(getElementText(list).c_str(), values);
                info.profiles[list->Name()].push_back(std::move(values));
            }
        }
    }

    for (XMLElement* block = mRoot->FirstChildElement("Configs"); block != nullptr;
         block = block->NextSiblingElement("Configs")) {
        if (usedOnTarget(block, target)) {
            readSettings(block, info.configs);
        }
    }

    readTriggers(mRoot->FirstChildElement("Triggers"), info, nullptr, ids);

    if (XMLElement* packages = mRoot->FirstChildElement("PipelinedPackages")) {
        for (XMLElement* package = packages->FirstChildElement("Package"); package != nullptr;
             package = package->NextSiblingElement("Package")) {
            const char* name = package->Attribute("Name");
            if (name == nullptr || !usedOnTarget(package, target)) {
                continue;
            }
            info.pipelinedPackages[name][intAttribute(package, "FPS")] =
                intAttribute(package, "NumThreads");
        }
    }
    return info;
}

void FeatureXML::getTriggerInfo(XMLNode* triggers, FeatureInfo& feature, MeterInfo* meter) {
    if (triggers == nullptr) {
        return;
    }
    const AsyncIdMap& ids = hintNames();
    readTriggers(triggers, feature, meter, ids);
}

std::string FeatureXML::getElementText(XMLNode* node) {
    if (node == nullptr) {
        return {};
    }
    const XMLNode* first = node->FirstChild();
    if (first == nullptr || first->ToText() == nullptr) {
        return {};
    }
    return first->Value();
}

std::string FeatureXML::getFirstChildText(XMLNode* node, std::string name) {
    if (node == nullptr) {
        return {};
    }
    return getElementText(node->FirstChildElement(name.c_str()));
}

int FeatureXML::ConvertToIntArray(const char* text, std::vector<int>& values) {
    if (text == nullptr) {
        return 0;
    }
    const char* piece = text;
    while (true) {
        const char* comma = std::strchr(piece, ',');
        const std::string digits =
            comma != nullptr ? std::string(piece, comma) : std::string(piece);
        // strtoll, not strtol: the same syntax, and a 64-bit value to cut on every ABI.
        values.push_back(lowBits(std::strtoll(digits.c_str(), nullptr, 0)));
        if (comma == nullptr || comma[1] == '\0') {
            break;
        }
        piece = comma + 1;
    }
    return 0;
}
