/*
 * Checks a configuration directory in two passes. The first takes the files in name order, parses
 * each one, probes its library with the dynamic loader and decides whether its feature would be
 * created; the second looks across the features that passed for duplicate names, unresolved
 * dependencies and cycles, then prints the resulting order. Each file's results are kept in a
 * record that the second pass reads. Probed libraries stay loaded, so what one registers is
 * visible to the probes after it and the order of the files matters. Problems in the files become
 * findings, and only an unreadable directory makes the run itself fail.
 */
#include "ConfigCheck.h"

#include <dlfcn.h>
#include <link.h>
#include <lm/FeatureXML.h>
#include <lm/RegistryBase.h>
#include <lm_host_platform.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "AsyncIdMap.h"
#include "DependencyOrder.h"
#include "Hex.h"

namespace lm::host {
namespace {

namespace fs = std::filesystem;
using tinyxml2::XMLElement;

constexpr char kConfigSuffix[] = ".xml";  // start-up takes every name that contains it
constexpr char kEnableKey[] = "Enable";

// Prints each finding at once as one line and adds it to the caller's counter, so the count is
// current while the run goes on. It keeps references: the printer and the counter must outlive it.
class Findings {
  public:
    Findings(LinePrinter& out, size_t& count) : mOut(out), mCount(count) {}
    void warning(const std::string& path, const std::string& message) {
        add(path, "warning", message);
    }
    void error(const std::string& path, const std::string& message) { add(path, "error", message); }

  private:
    void add(const std::string& path, const char* kind, const std::string& message) {
        mOut.print(path + ": " + kind + ": " + message);
        ++mCount;
    }
    LinePrinter& mOut;
    size_t& mCount;
};

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Finds the name for a numeric id by inverting the name-to-id map, which is done once, on the
// first call, and kept for the life of the process. An id without a name, say 7, reads "id 7 (no
// hint name)".
std::string hintName(uint32_t id) {
    static const std::map<uint32_t, std::string>* const names = [] {
        auto* table = new std::map<uint32_t, std::string>;
        for (const auto& entry : AsyncIdMap().mIdMap) {
            // emplace keeps the first entry, so when two names share an id the report shows
            // whichever the map yields first.
            table->emplace(entry.second, entry.first);
        }
        return table;
    }();
    auto found = names->find(id);
    return found != names->end() ? found->second + " (" + hex(id) + ")"
                                 : "id " + std::to_string(id) + " (no hint name)";
}

std::string typeText(int32_t type) {
    return type == AsyncInfo::kAnyType ? "any type" : "type " + std::to_string(type);
}

// The feature class registry's map: a static member that the module defines and exports, found
// through the feature library, which links the module. Its name as the module's compiler mangles
// it (RegistryBase<Feature, FeatureInfo>::classList, of a type with the C++11 string ABI).
constexpr char kFeatureRegistrySymbol[] =
    "_ZN12RegistryBaseI7Feature11FeatureInfoE9classListB5cxx11E";
using FeatureRegistry = RegistryBase<Feature, FeatureInfo>::Map;

// kNoRegistry is also the state before any probe. readFile does not count it against a file: a
// class that cannot be checked gets a line in the report but no finding.
enum class ClassCheck { kRegistered, kNotRegistered, kNoRegistry };

// What the dynamic loader makes of `library` as start-up names it.
struct LibraryProbe {
    bool found = false;
    std::string where;  // the file opened, or the loader's message
    ClassCheck featureClass = ClassCheck::kNoRegistry;
};

// What start-up makes of one file.
struct CheckedFile {
    std::string path;   // as findings name it
    bool read = false;  // parsed, with a root element, within range
    std::string library;
    LibraryProbe probe;
    FeatureInfo info;
    bool enabled = true;
    bool loads = false;  // start-up creates the feature (when its library registers the class)
};

const char* classText(ClassCheck check) {
    switch (check) {
        case ClassCheck::kRegistered:
            return "registered";
        case ClassCheck::kNotRegistered:
            return "not registered";
        case ClassCheck::kNoRegistry:
            break;
    }
    return "not checked (the library does not link the module)";
}

// Opens `library` and asks the registry whether a feature class `name` is registered. The library
// stays loaded after dlclose (RTLD_NODELETE), as start-up keeps every feature library open: what
// its static initialisers registered stays valid.
LibraryProbe probeLibrary(const std::string& library, const std::string& name) {
    LibraryProbe probe;
    // Opening runs the library's static initialisers, so its classes are registered before the
    // lookup below. RTLD_LAZY leaves function symbols unresolved until they are called, so a
    // missing function need not show up here.
    void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        // dlerror() must be read before another dl call replaces its message; the text is copied
        // into the probe.
        const char* message = dlerror();
        probe.where = message != nullptr ? message : "unknown error";
        return probe;
    }
    probe.found = true;
    link_map* map = nullptr;
    // The link map gives the path the loader settled on, which shows which directory of the search
    // path won; without it the name as configured stands in.
    probe.where =
        dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr ? map->l_name : library;
    // dlsym on a handle also searches the libraries it depends on, which is how a symbol of the
    // module is reached through a feature library. The symbol is itself a pointer to the map,
    // hence the double pointer and the second null check.
    auto* registry = static_cast<FeatureRegistry**>(dlsym(handle, kFeatureRegistrySymbol));
    if (registry != nullptr) {
        probe.featureClass = *registry != nullptr && (*registry)->count(name) != 0
                                 ? ClassCheck::kRegistered
                                 : ClassCheck::kNotRegistered;
    }
    // Gives back the handle only. The registry entries remain, so a later file may name a class
    // that this library registered.
    dlclose(handle);
    return probe;
}

// The triggers the parser reads, checked against the texts it would drop or misread: it reads the
// first "Triggers" of the root and every "Triggers" of each "Meter" of the first "Meters".
void checkTrigger(XMLElement* trigger, const std::string& path, const AsyncIdMap& ids,
                  Findings& findings) {
    // Set by any non-empty AsyncId, known or not, so an unknown name gets its own warning and not
    // the one about a missing id as well.
    bool hasId = false;
    for (XMLElement* child = trigger->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        const std::string text = FeatureXML::getElementText(child);
        const std::string line = std::to_string(child->GetLineNum());
        const std::string name = child->Name();
        if (name == "AsyncId" && !text.empty()) {
            hasId = true;
            if (ids.mIdMap.count(text) == 0) {
                findings.warning(path, "AsyncId " + quoted(text) + " on line " + line +
                                           " is not a hint name: the trigger gets id 0");
            }
        } else if (name == "AsyncType" && !text.empty() && (text[0] < '0' || text[0] > '9')) {
            findings.warning(path, "AsyncType " + quoted(text) + " on line " + line +
                                       " does not start with a digit and is ignored");
        }
    }
    if (!hasId) {
        findings.warning(path, "the Trigger on line " + std::to_string(trigger->GetLineNum()) +
                                   " has no AsyncId text: it gets id 0");
    }
}

void checkTriggers(XMLElement* triggers, const std::string& path, const AsyncIdMap& ids,
                   Findings& findings) {
    // A null `triggers` is allowed and means nothing to check, so callers can pass the result of
    // FirstChildElement directly.
    for (XMLElement* trigger = triggers != nullptr ? triggers->FirstChildElement("Trigger")
                                                   : nullptr;
         trigger != nullptr; trigger = trigger->NextSiblingElement("Trigger")) {
        checkTrigger(trigger, path, ids, findings);
    }
}

void checkTriggerTexts(XMLElement* root, const std::string& path, Findings& findings) {
    const AsyncIdMap ids;
    checkTriggers(root->FirstChildElement("Triggers"), path, ids, findings);
    XMLElement* meters = root->FirstChildElement("Meters");
    for (XMLElement* meter = meters != nullptr ? meters->FirstChildElement("Meter") : nullptr;
         meter != nullptr; meter = meter->NextSiblingElement("Meter")) {
        for (XMLElement* triggers = meter->FirstChildElement("Triggers"); triggers != nullptr;
             triggers = triggers->NextSiblingElement("Triggers")) {
            checkTriggers(triggers, path, ids, findings);
        }
    }
}

// Reads the file as start-up does and reports it; `loads` is decided here except for the checks
// across files.
void readFile(CheckedFile& file, LinePrinter& report, Findings& findings) {
    // The document as the parser loads it, for the texts the parser does not keep.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    // Loading the document here first yields the error name and line for the finding; the parser
    // below then reads the same path again by itself.
    if (document.LoadFile(file.path.c_str()) != tinyxml2::XML_SUCCESS) {
        report.print(file.path + ": does not parse");
        findings.error(file.path, std::string("does not parse (") + document.ErrorName() +
                                      " at line " + std::to_string(document.ErrorLineNum()) +
                                      "): start-up skips the file");
        return;
    }
    XMLElement* root = document.FirstChildElement();
    if (root == nullptr) {
        report.print(file.path + ": holds no element");
        findings.error(file.path, "holds no element: start-up skips the file");
        return;
    }
    FeatureXML parser(file.path);
    file.library = parser.getFeatureLibName();
    // Converting an integer text that does not fit throws out of the parser. Catching it here
    // costs this one file its result and lets the run go on with the next.
    try {
        file.info = parser.getFeatureInfo();
    } catch (const std::out_of_range&) {
        report.print(file.path + ": an integer is out of range");
        findings.error(file.path,
                       "an integer text (SamplesRequired, Samples or AsyncType) is beyond the "
                       "32-bit range: start-up skips the file");
        return;
    }
    // From here on the name counts as configured in the pass across files, even if the feature
    // turns out not to load.
    file.read = true;
    const FeatureInfo& info = file.info;

    report.print(file.path + ": feature " + quoted(info.name));
    auto enable = info.configs.find(kEnableKey);
    // A missing setting means enabled; otherwise the leading decimal number decides. "1" and "-1"
    // enable, while "0", "true" and an empty text read as 0 and switch the feature off, which is
    // why the report prints the number next to the text.
    file.enabled = enable == info.configs.end() || std::strtol(enable->second.c_str(), nullptr, 10);
    if (enable == info.configs.end()) {
        report.print("  enabled: no Enable setting");
    } else {
        report.print(std::string("  ") + (file.enabled ? "enabled" : "switched off") + ": Enable " +
                     quoted(enable->second) + " reads as " +
                     std::to_string(std::strtol(enable->second.c_str(), nullptr, 10)));
    }

    // A reference, not a copy: the assignment to file.probe below shows through it. With no
    // library the probe keeps its defaults, and `found` stays false.
    const LibraryProbe& probe = file.probe;
    if (file.library.empty()) {
        report.print("  library: none");
    } else {
        file.probe = probeLibrary(file.library, info.name);
        report.print("  library " + file.library + ": " +
                     (probe.found ? "found at " + probe.where : "not found"));
    }
    if (probe.found && !info.name.empty()) {
        report.print("  feature class " + quoted(info.name) + ": " + classText(probe.featureClass));
    }
    if (!info.dependsOn.empty()) {
        report.print("  depends on " + info.dependsOn);
    }
    // The set also merges repeated types: types 3, 1 and 3 for one id are listed as "type 1, type
    // 3".
    std::map<uint32_t, std::set<int32_t>> triggers;  // sorted, for a stable report
    for (const auto& trigger : info.triggers) {
        triggers[trigger.first].insert(trigger.second.begin(), trigger.second.end());
    }
    for (const auto& trigger : triggers) {
        std::string types;
        for (int32_t type : trigger.second) {
            types += (types.empty() ? "" : ", ") + typeText(type);
        }
        report.print("  trigger " + hintName(trigger.first) + ": " + types);
    }
    for (const MeterInfo& meter : info.meters) {
        std::string line = "  meter " + quoted(meter.name) + ":";
        for (const AsyncInfo& trigger : meter.triggers) {
            line += " " + hintName(trigger.asyncId) + " " + typeText(trigger.asyncType) +
                    (trigger.primary ? " primary" : " secondary") + ";";
        }
        if (meter.triggers.empty()) {
            line += " no triggers";
        } else {
            // Each trigger was added with a closing ";", so the last one is dropped: two triggers
            // give "... primary; ... secondary". Without triggers the last character would be the
            // colon, hence the branch.
            line.pop_back();
        }
        report.print(line);
    }

    // Placed before the early returns, so a switched-off feature or one without a usable library
    // still has its trigger texts checked.
    checkTriggerTexts(root, file.path, findings);
    if (!file.enabled) {
        return;  // start-up stops here, quietly and on purpose
    }
    // The checks from here to the end run in order and stop at the first failure, so a file gets
    // at most one error from them. Each relies on those before it: the class result means
    // something only for a library that was found and a name that is not empty.
    if (file.library.empty()) {
        findings.error(file.path, "no Libname: start-up skips the feature");
        return;
    }
    if (!probe.found) {
        findings.error(file.path, "library " + file.library + " is not found (" + probe.where +
                                      "): start-up skips the feature");
        return;
    }
    if (info.name.empty()) {
        findings.error(file.path,
                       "no Name: start-up opens " + file.library + " and creates no feature");
        return;
    }
    if (probe.featureClass == ClassCheck::kNotRegistered) {
        findings.error(file.path, "no feature class " + quoted(info.name) + " is registered (by " +
                                      file.library +
                                      " or a library opened before it): start-up creates no "
                                      "feature");
        return;
    }
    // Also reached with kNoRegistry, so a feature whose class could not be checked is counted as
    // loading.
    file.loads = true;
}

}  // namespace

bool ConfigCheck::run(const std::string& dir, std::string& error) {
    // Each run counts from zero, so findingCount() covers the latest run alone.
    mFindingCount = 0;
    std::vector<std::string> names;
    std::error_code code;
    // The error-code overloads do not throw. A failed open or increment sets `code`, which ends
    // the loop and is told apart from a normal end by the check after it.
    for (fs::directory_iterator entry(dir, code), end; !code && entry != end;
         entry.increment(code)) {
        const std::string name = entry->path().filename().string();
        // The suffix may stand anywhere in the name: "a.xml.bak" is taken too.
        if (name.find(kConfigSuffix) != std::string::npos) {
            names.push_back(name);
        }
    }
    if (code) {
        error = "cannot read the directory " + dir + ": " + code.message();
        return false;
    }
    // Directory order is unspecified; sorting makes the report repeatable and fixes the order in
    // which libraries are opened.
    std::sort(names.begin(), names.end());

    // The parser and the libraries log what they skip; the findings say it instead.
    lm::platform::setLogSink([](const lm::platform::LogRecord&) {});
    // The silent sink and the switched-off echo apply to the whole process and are still in force
    // when run() returns.
    lm::platform::setLogEcho(false);

    Findings findings(mFindings, mFindingCount);
    mReport.print("checking " + dir + " (no vendor object: every block with a \"target\" " +
                  "attribute is used)");
    // Sized once and not resized afterwards: the pass across files keeps pointers to these
    // elements, which a reallocation would leave dangling.
    std::vector<CheckedFile> files(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        files[i].path = (fs::path(dir) / names[i]).string();
        readFile(files[i], mReport, findings);
    }

    // Across files: names, dependencies, order; among the features start-up creates.
    std::vector<lm::DependencyOrder::Feature> features;
    // Parallel to `features`: entry i of both describes the same feature, so an index from
    // DependencyOrder serves for either. Push to both or to neither.
    std::vector<const CheckedFile*> featureFiles;
    std::unordered_map<std::string, const CheckedFile*> firstByName;
    // Names from every file that was read, loading or not. It separates a dependency on a feature
    // that exists but does not load from one on a name that no file configures.
    std::set<std::string> configured;
    for (const CheckedFile& file : files) {
        if (file.read && !file.info.name.empty()) {
            configured.insert(file.info.name);
        }
        if (!file.loads) {
            continue;
        }
        // emplace leaves an existing entry alone, so with three files of one name the second and
        // the third each point to the first. The duplicates still go into `features`, as start-up
        // would create them.
        auto first = firstByName.emplace(file.info.name, &file);
        if (!first.second) {
            findings.error(file.path, "feature name " + quoted(file.info.name) +
                                          " is also configured by " + first.first->second->path +
                                          ": start-up creates both under one name");
        }
        features.push_back({file.info.name, file.info.dependsOn});
        featureFiles.push_back(&file);
    }
    // Built after the loop, once `features` holds all that load; a dependency on a file that
    // failed its checks is therefore unknown here.
    lm::DependencyOrder order(features);
    for (size_t index : order.unknownDependencies()) {
        const std::string& dependency = features[index].dependsOn;
        findings.error(featureFiles[index]->path, "DependsOn " + quoted(dependency) +
                                                      (configured.count(dependency) != 0
                                                           ? " names a feature that does not load"
                                                           : " names no configured feature") +
                                                      ": start-up ignores the dependency");
    }
    for (const std::vector<std::string>& ring : order.rings()) {
        std::string text;
        for (const std::string& name : ring) {
            text += name + " -> ";
        }
        // Repeating the first name closes the cycle in the text: a ring of A and B reads "A -> B
        // -> A". The one finding is filed under the file of the first name.
        text += ring.front();
        findings.error(
            firstByName.at(ring.front())->path,
            "dependency cycle " + text + ": start-up keeps these features in file order");
    }

    std::string line = "order:";
    // The first name follows a blank and later ones a comma, giving "order: A, B".
    const char* separator = " ";
    for (size_t index : order.order()) {
        line += separator + features[index].name;
        separator = ", ";
    }
    mReport.print(features.empty() ? "order: no feature loads" : line);
    size_t switchedOff = 0;
    for (const CheckedFile& file : files) {
        switchedOff += file.read && !file.enabled ? 1 : 0;
    }
    // The counts need not add up: of 5 files with 3 loading and 1 switched off, the fifth failed a
    // check and shows only in the findings.
    mReport.print(std::to_string(files.size()) + " files, " + std::to_string(features.size()) +
                  " features load, " + std::to_string(switchedOff) + " switched off, " +
                  std::to_string(mFindingCount) + " findings");
    // True even when there are findings; callers tell a faultless directory by findingCount().
    return true;
}

}  // namespace lm::host
