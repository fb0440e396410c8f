// The parser of a feature's XML configuration file.
//
// The core builds one per file on its core thread at start-up, asks it for the feature library's
// name and the feature's configuration, and destroys it; plug-ins may use it the same way, or use
// its helpers on tinyxml2 nodes of their own. One object is used by one thread at a time. It owns
// its document; the nodes it hands to the helpers belong to that document.
//
// The parser is lenient: unknown elements are ignored, a missing element leaves the field's
// default, and texts are taken as they stand (blanks and line breaks included, entities decoded).
// The one error it reports by throwing is an integer text ("SamplesRequired", "Samples",
// "AsyncType") whose leading digits exceed the signed 32-bit range: getFeatureInfo then throws
// std::out_of_range, and the caller decides what to do with the file.
#pragma once

#include <lm/Export.h>
#include <lm/FeatureInfo.h>
#include <lm/MeterInfo.h>
#include <tinyxml2.h>

#include <string>
#include <vector>

class LM_EXPORT FeatureXML {
  public:
    // Loads the file at `path`. A file that cannot be loaded, or holds no element, is logged; the
    // object then reads as an empty configuration.
    explicit FeatureXML(std::string& path);
    // Parses `xml` as the document's text (not a path: a string literal or c_str() lands here).
    // Failures are logged as for a file.
    explicit FeatureXML(const char* xml);

    FeatureXML(const FeatureXML&) = delete;
    FeatureXML& operator=(const FeatureXML&) = delete;

    // Text of the root's first "Libname" child; empty when there is none or nothing was loaded.
    std::string getFeatureLibName();

    // The whole configuration. Elements carrying a "target" attribute are used only on the host
    // target of that name (all are used when the host's vendor object is missing). Throws
    // std::out_of_range for an integer text beyond the 32-bit range.
    FeatureInfo getFeatureInfo();

    // Reads the "Trigger" children of the "Triggers" element `triggers`: each adds its type to
    // `feature.triggers` under its id and, when `meter` is not null, its entry to meter->triggers.
    // A null node reads nothing.
    void getTriggerInfo(tinyxml2::XMLNode* triggers, FeatureInfo& feature, MeterInfo* meter);

    // The value of the node's first child when that child is text (or CDATA), else empty; empty
    // for a null node.
    static std::string getElementText(tinyxml2::XMLNode* node);

    // The text of the node's first child element named `name`; empty when there is none or the
    // node is null.
    static std::string getFirstChildText(tinyxml2::XMLNode* node, std::string name);

    // Appends the comma-separated integers of `text` to `values`; a null text appends nothing.
    // Each piece reads as by strtol with base 0 (blanks, sign, 0x hexadecimal, 0 octal; no digits
    // gives 0) and keeps the low 32 bits of its 64-bit value. Pieces are read while a ',' follows
    // and the text after it is not empty: "" gives [0], ",5" [0, 5], "1,,2" [1, 0, 2] and "1,2,"
    // [1, 2]. No text makes it throw std::out_of_range. Returns 0.
    static int ConvertToIntArray(const char* text, std::vector<int>& values);

  private:
    tinyxml2::XMLDocument mDocument;
    // The document's first element, whatever its name; null when loading failed or there is none.
    tinyxml2::XMLElement* mRoot = nullptr;
};
