#include "ConfigCheck.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <limits.h>
#include <link.h>
#include <lm/DynamicLoader.h>
#include <lm/FeatureXML.h>
#include <lm/HostApi.h>
#include <lm/RegistryBase.h>
#include <lm_host_platform.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "AsyncIdMap.h"
#include "DependencyOrder.h"
#include "ErrnoText.h"
#include "Hex.h"

namespace lm::host {
namespace {

namespace fs = std::filesystem;
using tinyxml2::XMLElement;

constexpr char kConfigSuffix[] = ".xml";  // start-up takes every name that contains it
constexpr char kEnableKey[] = "Enable";
constexpr char kRootName[] = "Feature";
constexpr char kMeterLibrary[] = "libmeters.so";
// The state store keeps a feature's states in the file <name>State.db, in the table <name>.
constexpr char kStateFileSuffix[] = "State.db";
constexpr char kSqliteReservedPrefix[] = "sqlite_";  // SQLite refuses such table names

// Where the dynamic loader looks after LD_LIBRARY_PATH, for telling a library of another machine
// (which the loader passes by) from a missing one.
constexpr const char* kSystemLibraryDirs[] = {"/lib", "/usr/lib", "/lib64", "/usr/lib64"};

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

std::string lineOf(const XMLElement* element) {
    return std::to_string(element->GetLineNum());
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

std::string lowered(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

bool allDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The core's reading of a switch: decimal leading digits, none gives 0.
long leadingDigits(const std::string& text) {
    return text.empty() || text[0] < '0' || text[0] > '9' ? 0
                                                          : std::strtol(text.c_str(), nullptr, 10);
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

// Edit distance with adjacent transpositions (optimal string alignment), case ignored: "meters"
// is at 0 from "Meters", "SamplesRequried" at 1 from "SamplesRequired".
size_t editDistance(const std::string& a, const std::string& b) {
    const std::string x = lowered(a);
    const std::string y = lowered(b);
    std::vector<std::vector<size_t>> d(x.size() + 1, std::vector<size_t>(y.size() + 1));
    for (size_t i = 0; i <= x.size(); ++i) {
        d[i][0] = i;
    }
    for (size_t j = 0; j <= y.size(); ++j) {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= x.size(); ++i) {
        for (size_t j = 1; j <= y.size(); ++j) {
            const size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[x.size()][y.size()];
}

// ---- The elements the parser reads ----

// What the parser reads below one element: the names it knows there, or any name (the children
// are values); and the names of which it reads only the first occurrence.
struct ElementRule {
    const char* name;
    std::vector<const char*> children;
    bool anyChildren;
    std::vector<const char*> firstOnly;
};

const std::vector<ElementRule>& elementRules() {
    static const auto* const rules = new std::vector<ElementRule>{
        {kRootName,
         {"Name", "Libname", "DependsOn", "Meters", "IgnoredApps", "SpuriousHintApps", "Profiles",
          "Configs", "Triggers", "PipelinedPackages"},
         false,
         {"Name", "Libname", "DependsOn", "Meters", "SpuriousHintApps", "Profiles", "Triggers",
          "PipelinedPackages"}},
        {"Meters", {"SamplesRequired", "Meter"}, false, {"SamplesRequired"}},
        {"Meter", {"Name", "Triggers", "Fields", "Samples", "Configs"}, false, {}},
        {"Triggers", {"Trigger"}, false, {}},
        {"Trigger", {"Primary", "AsyncId", "AsyncType"}, false, {}},
        {"IgnoredApps", {"App"}, false, {}},
        {"SpuriousHintApps", {"App"}, false, {}},
        {"Profiles", {"Profile"}, false, {}},
        {"Profile", {}, true, {}},
        {"Configs", {}, true, {}},
        {"Fields", {}, true, {}},
        {"PipelinedPackages", {"Package"}, false, {}},
    };
    return *rules;
}

const ElementRule* ruleFor(const std::string& name) {
    for (const ElementRule& rule : elementRules()) {
        if (name == rule.name) {
            return &rule;
        }
    }
    return nullptr;  // a text element: the parser reads no child of it
}

bool listed(const std::vector<const char*>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// Where the parser reads an element of this name, if anywhere else, or else " (did you mean <X>?)"
// for the nearest name known under the parent when it is close; or nothing.
std::string suggestion(const std::string& name, const ElementRule* parent) {
    std::vector<std::string> parents;
    for (const ElementRule& rule : elementRules()) {
        if (listed(rule.children, name)) {
            parents.push_back(std::string("<") + rule.name + ">");
        }
    }
    if (!parents.empty()) {
        return " (<" + name + "> is read only under " + joined(parents) + ")";
    }
    const char* nearest = nullptr;
    size_t best = 0;
    for (const char* known : parent != nullptr ? parent->children : std::vector<const char*>()) {
        const size_t distance = editDistance(name, known);
        if (nearest == nullptr || distance < best) {
            nearest = known;
            best = distance;
        }
    }
    if (nearest != nullptr && best <= std::max<size_t>(1, std::strlen(nearest) / 4)) {
        return std::string(" (did you mean <") + nearest + ">?)";
    }
    return "";
}

// The texts the parser reads as integers: used only when they start with a digit, and read up to
// the first character that is not one.
void checkIntegerText(const XMLElement* element, const std::string& path, Findings& findings) {
    const std::string text = FeatureXML::getElementText(const_cast<XMLElement*>(element));
    const std::string name = element->Name();
    if (text.empty()) {
        return;
    }
    if (text[0] < '0' || text[0] > '9') {
        findings.warning(path, name + " " + quoted(text) + " on line " + lineOf(element) +
                                   " does not start with a digit and is ignored");
    } else if (!allDigits(text)) {
        findings.warning(path, name + " " + quoted(text) + " on line " + lineOf(element) +
                                   " has characters after its digits: the parser reads it as " +
                                   std::to_string(leadingDigits(text)));
    }
}

void checkTrigger(const XMLElement* trigger, const std::string& path, const AsyncIdMap& ids,
                  Findings& findings) {
    bool hasId = false;
    for (const XMLElement* child = trigger->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        const std::string text = FeatureXML::getElementText(const_cast<XMLElement*>(child));
        const std::string name = child->Name();
        if (name == "AsyncId" && !text.empty()) {
            hasId = true;
            if (ids.mIdMap.count(text) == 0) {
                findings.warning(path, "AsyncId " + quoted(text) + " on line " + lineOf(child) +
                                           " is not a hint name: the trigger gets id 0");
            }
        } else if (name == "AsyncType") {
            checkIntegerText(child, path, findings);
        } else if (name == "Primary" && !text.empty() && text != "true" && text != "false") {
            findings.warning(path, "Primary " + quoted(text) + " on line " + lineOf(child) +
                                       " is neither \"true\" nor \"false\": the parser reads it "
                                       "as false");
        }
    }
    if (!hasId) {
        findings.warning(
            path, "the Trigger on line " + lineOf(trigger) + " has no AsyncId text: it gets id 0");
    }
}

// The elements whose "target" attribute the parser reads: root-level Configs, IgnoredApps,
// Profile and Package.
bool readsTarget(const ElementRule& parent, const std::string& name) {
    const std::string parentName = parent.name;
    return (parentName == kRootName && (name == "Configs" || name == "IgnoredApps")) ||
           (parentName == "Profiles" && name == "Profile") ||
           (parentName == "PipelinedPackages" && name == "Package");
}

// Walks what the parser reads below `element` (ruled by `rule`) and reports every element it
// passes by and every text it reads other than it looks.
void checkElements(const XMLElement* element, const ElementRule& rule, const std::string& path,
                   const AsyncIdMap& ids, Findings& findings) {
    if (rule.anyChildren) {
        return;
    }
    std::set<std::string> seen;
    const std::string parent = std::string("<") + element->Name() + ">";
    for (const XMLElement* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        const std::string name = child->Name();
        if (!listed(rule.children, name)) {
            findings.warning(path, "element <" + name + "> on line " + lineOf(child) + " under " +
                                       parent + " is not read by the parser" +
                                       suggestion(name, &rule));
            continue;
        }
        if (!seen.insert(name).second && listed(rule.firstOnly, name)) {
            findings.warning(path, "element <" + name + "> on line " + lineOf(child) + " under " +
                                       parent + " is not read: the parser reads only the first");
            continue;
        }
        if (child->Attribute("target") != nullptr && !readsTarget(rule, name)) {
            findings.warning(path, "the target attribute of <" + name + "> on line " +
                                       lineOf(child) +
                                       " is not read: the block is used on every target");
        }
        if (name == "Trigger") {
            checkTrigger(child, path, ids, findings);
        } else if (name == "SamplesRequired" || name == "Samples") {
            checkIntegerText(child, path, findings);
        }
        const ElementRule* childRule = ruleFor(name);
        if (childRule != nullptr) {
            checkElements(child, *childRule, path, ids, findings);
        } else if (const XMLElement* inner = child->FirstChildElement()) {
            findings.warning(path, "element <" + std::string(inner->Name()) + "> on line " +
                                       lineOf(inner) + " under <" + name +
                                       "> is not read by the parser" +
                                       suggestion(inner->Name(), nullptr));
        }
    }
}

// ---- Libraries ----

// The registries' maps: static members that the module defines and exports, found through a
// library that links the module. Their names as the module's compiler mangles them (of a type
// with the C++11 string ABI).
constexpr char kFeatureRegistrySymbol[] =
    "_ZN12RegistryBaseI7Feature11FeatureInfoE9classListB5cxx11E";
constexpr char kMeterRegistrySymbol[] = "_ZN12RegistryBaseI5Meter9MeterInfoE9classListB5cxx11E";
using FeatureRegistry = RegistryBase<Feature, FeatureInfo>::Map;
using MeterRegistry = RegistryBase<Meter, MeterInfo>::Map;

struct ElfIdentity {
    bool elf = false;
    unsigned char elfClass = 0;  // ELFCLASS32 or ELFCLASS64
    uint16_t machine = EM_NONE;
};

ElfIdentity readElfIdentity(const std::string& path) {
    ElfIdentity identity;
    unsigned char header[20] = {};  // e_ident, e_type, e_machine
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) ||
        std::memcmp(header, ELFMAG, SELFMAG) != 0) {
        return identity;
    }
    identity.elf = true;
    identity.elfClass = header[EI_CLASS];
    identity.machine = header[EI_DATA] == ELFDATA2MSB
                           ? static_cast<uint16_t>(header[18] << 8 | header[19])
                           : static_cast<uint16_t>(header[19] << 8 | header[18]);
    return identity;
}

const ElfIdentity& hostIdentity() {
    static const ElfIdentity identity = readElfIdentity("/proc/self/exe");
    return identity;
}

std::string machineText(const ElfIdentity& identity) {
    std::string machine;
    switch (identity.machine) {
        case EM_AARCH64:
            machine = "aarch64";
            break;
        case EM_ARM:
            machine = "arm";
            break;
        case EM_X86_64:
            machine = "x86-64";
            break;
        case EM_386:
            machine = "x86";
            break;
        case EM_RISCV:
            machine = "riscv";
            break;
        default:
            machine = "machine " + std::to_string(identity.machine);
    }
    const char* bits = identity.elfClass == ELFCLASS64   ? "64-bit"
                       : identity.elfClass == ELFCLASS32 ? "32-bit"
                                                         : "unknown class";
    return std::string("ELF ") + bits + " " + machine;
}

// The file the loader would take for `name`, searched as the loader searches (LD_LIBRARY_PATH,
// then the system's directories) but whatever its machine; empty when there is none.
std::string findLibraryFile(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return access(name.c_str(), F_OK) == 0 ? name : std::string();
    }
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("LD_LIBRARY_PATH")) {
        std::string list = path;
        for (size_t start = 0; start <= list.size();) {
            size_t end = list.find(':', start);
            end = end == std::string::npos ? list.size() : end;
            dirs.push_back(end == start ? "." : list.substr(start, end - start));
            start = end + 1;
        }
    }
    dirs.insert(dirs.end(), std::begin(kSystemLibraryDirs), std::end(kSystemLibraryDirs));
    for (const std::string& dir : dirs) {
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), F_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// What the dynamic loader makes of a library as start-up names it.
struct Library {
    enum class State { kNotChecked, kLoaded, kForeign, kNotFound, kFailed };
    State state = State::kNotChecked;
    std::string where;    // kLoaded, kForeign: the file; kNotFound, kFailed: the loader's message
    std::string machine;  // kForeign: the file's machine
    void* handle = nullptr;
};

// Opens `name` as start-up does (RTLD_NOW). The library stays loaded after dlclose
// (RTLD_NODELETE), as start-up keeps every library open: what its static initialisers registered
// stays valid.
Library openLibrary(const std::string& name) {
    Library library;
    library.handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library.handle != nullptr) {
        library.state = Library::State::kLoaded;
        link_map* map = nullptr;
        library.where = dlinfo(library.handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr
                            ? map->l_name
                            : name;
        return library;
    }
    const char* message = dlerror();
    library.where = message != nullptr ? message : "unknown error";
    const std::string file = findLibraryFile(name);
    const ElfIdentity identity = file.empty() ? ElfIdentity() : readElfIdentity(file);
    if (identity.elf && (identity.machine != hostIdentity().machine ||
                         identity.elfClass != hostIdentity().elfClass)) {
        library.state = Library::State::kForeign;
        library.where = file;
        library.machine = machineText(identity);
    } else {
        library.state = file.empty() ? Library::State::kNotFound : Library::State::kFailed;
    }
    return library;
}

template <typename Map>
Map** registryOf(void* handle, const char* symbol) {
    return handle != nullptr ? static_cast<Map**>(dlsym(handle, symbol)) : nullptr;
}

std::string libraryText(const Library& library) {
    switch (library.state) {
        case Library::State::kLoaded:
            return "found at " + library.where;
        case Library::State::kForeign:
            return "found at " + library.where + " (" + library.machine +
                   ", not this machine's: class and symbol checks skipped)";
        case Library::State::kNotFound:
            return "not found";
        case Library::State::kFailed:
            return "cannot be loaded";
        case Library::State::kNotChecked:
            break;
    }
    return "not checked";
}

// ---- One file ----

enum class ClassCheck { kRegistered, kNotRegistered, kNoRegistry, kSkipped };

const char* classText(ClassCheck check) {
    switch (check) {
        case ClassCheck::kRegistered:
            return "registered";
        case ClassCheck::kNotRegistered:
            return "not registered";
        case ClassCheck::kSkipped:
            return "not checked";
        case ClassCheck::kNoRegistry:
            break;
    }
    return "not checked (the library does not link the module)";
}

// What start-up makes of one file.
struct CheckedFile {
    std::string name;   // in the directory
    std::string path;   // as findings name it
    bool read = false;  // parsed, with a root element, within range
    std::string library;
    FeatureInfo info;
    bool enabled = true;
    bool loads = false;  // start-up creates the feature (when its class's factory makes one)
};

// What the run knows of the libraries, filled as start-up would open them.
struct Libraries {
    bool open = true;  // false: --no-libs, or start-up stops at the meter library
    std::string notOpenedWhy;
    Library meters;
    MeterRegistry** meterRegistry = nullptr;  // from the first library that links the module
};

void reportTargetBlocks(const XMLElement* root, const CheckOptions& options, LinePrinter& report) {
    auto describe = [&](const XMLElement* block) {
        const char* target = block->Attribute("target");
        if (target == nullptr) {
            return;
        }
        const bool inForce = !options.hasTarget || options.target == target;
        report.print(std::string("  block <") + block->Name() + " target=" + quoted(target) +
                     "> on line " + lineOf(block) + ": " +
                     (inForce ? (options.hasTarget ? "in force" : "in force (no target given)")
                              : "not in force on target " + quoted(options.target)));
    };
    for (const XMLElement* child = root->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        const std::string name = child->Name();
        if (name == "IgnoredApps" || name == "Configs") {
            describe(child);
        }
    }
    const XMLElement* profiles = root->FirstChildElement("Profiles");
    for (const XMLElement* profile = profiles ? profiles->FirstChildElement("Profile") : nullptr;
         profile != nullptr; profile = profile->NextSiblingElement("Profile")) {
        describe(profile);
    }
    const XMLElement* packages = root->FirstChildElement("PipelinedPackages");
    for (const XMLElement* package = packages ? packages->FirstChildElement("Package") : nullptr;
         package != nullptr; package = package->NextSiblingElement("Package")) {
        describe(package);
    }
}

template <typename Map>
std::vector<std::pair<std::string, typename Map::mapped_type>> sortedEntries(const Map& map) {
    std::vector<std::pair<std::string, typename Map::mapped_type>> entries(map.begin(), map.end());
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
}

std::string intList(const std::vector<int32_t>& values) {
    std::string text;
    for (int32_t value : values) {
        text += (text.empty() ? "" : ", ") + std::to_string(value);
    }
    return "[" + text + "]";
}

// Every value of the record that the short report leaves out.
void reportValues(const FeatureInfo& info, LinePrinter& report) {
    for (const auto& config : sortedEntries(info.configs)) {
        report.print("  config " + config.first + " = " + quoted(config.second));
    }
    report.print("  samples required " + std::to_string(info.samplesRequired));
    for (const MeterInfo& meter : info.meters) {
        report.print("  meter " + quoted(meter.name) + " samples " + std::to_string(meter.samples) +
                     ", fields: " + (meter.fields.empty() ? "none" : joined(meter.fields)));
        for (const auto& config : sortedEntries(meter.configs)) {
            report.print("    config " + config.first + " = " + quoted(config.second));
        }
    }
    std::vector<std::string> apps;
    for (const std::string& app : info.ignoredApps) {
        apps.push_back(quoted(app));
    }
    report.print("  ignored apps: " + (apps.empty() ? "none" : joined(apps)));
    apps.clear();
    for (const std::string& app : info.spuriousHintApps) {
        apps.push_back(quoted(app));
    }
    report.print("  spurious hint apps: " + (apps.empty() ? "none" : joined(apps)));
    for (const auto& profile : sortedEntries(info.profiles)) {
        std::vector<std::string> arrays;
        for (const std::vector<int32_t>& values : profile.second) {
            arrays.push_back(intList(values));
        }
        report.print("  profile " + profile.first + ": " + joined(arrays));
    }
    for (const auto& package : sortedEntries(info.pipelinedPackages)) {
        std::map<int32_t, int32_t> rates(package.second.begin(), package.second.end());
        std::vector<std::string> texts;
        for (const auto& rate : rates) {
            texts.push_back(std::to_string(rate.first) + " fps: " + std::to_string(rate.second) +
                            " threads");
        }
        report.print("  pipelined package " + quoted(package.first) + ": " + joined(texts));
    }
}

// Why the state store can keep no database for a feature of this name, or empty.
std::string stateNameProblem(const std::string& name) {
    if (name == "." || name == ".." || name.find('/') != std::string::npos) {
        return "a path character in the name; the file name would be " + name + kStateFileSuffix;
    }
    const size_t fileLength = name.size() + std::strlen(kStateFileSuffix);
    if (fileLength > NAME_MAX) {
        return "its file name " + name.substr(0, 8) + "..." + kStateFileSuffix + " would have " +
               std::to_string(fileLength) + " bytes, more than " + std::to_string(NAME_MAX);
    }
    if (lowered(name).compare(0, std::strlen(kSqliteReservedPrefix), kSqliteReservedPrefix) == 0) {
        return std::string("SQLite reserves table names that begin with \"") +
               kSqliteReservedPrefix + "\"";
    }
    return {};
}

void reportRecord(const FeatureInfo& info, LinePrinter& report) {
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
            line.pop_back();
        }
        report.print(line);
    }
}

// Reads the file as start-up does and reports it; `loads` is decided here except for the checks
// across files.
void readFile(CheckedFile& file, const CheckOptions& options, Libraries& libraries,
              LinePrinter& report, Findings& findings) {
    // The document as the parser loads it, for the texts the parser does not keep.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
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
    try {
        file.info = parser.getFeatureInfo();
    } catch (const std::out_of_range&) {
        report.print(file.path + ": an integer is out of range");
        findings.error(file.path,
                       "an integer text (SamplesRequired, Samples or AsyncType) is beyond the "
                       "32-bit range: start-up skips the file");
        return;
    }
    file.read = true;
    const FeatureInfo& info = file.info;

    report.print(file.path + ": feature " + quoted(info.name));
    auto enable = info.configs.find(kEnableKey);
    file.enabled = enable == info.configs.end() || leadingDigits(enable->second) != 0;
    if (enable == info.configs.end()) {
        report.print("  enabled: no Enable setting");
    } else {
        report.print(std::string("  ") + (file.enabled ? "enabled" : "switched off") + ": Enable " +
                     quoted(enable->second) + " reads as " +
                     std::to_string(leadingDigits(enable->second)));
    }

    // Opened only where start-up opens it: for a feature switched on, with a library name.
    Library library;
    if (file.library.empty()) {
        report.print("  library: none");
    } else if (!file.enabled) {
        report.print("  library " + file.library + ": not opened (switched off)");
    } else if (!libraries.open) {
        report.print("  library " + file.library + ": not opened (" + libraries.notOpenedWhy + ")");
    } else {
        library = openLibrary(file.library);
        report.print("  library " + file.library + ": " + libraryText(library));
    }
    ClassCheck featureClass = ClassCheck::kSkipped;
    if (library.state == Library::State::kLoaded) {
        auto** registry = registryOf<FeatureRegistry>(library.handle, kFeatureRegistrySymbol);
        featureClass = registry == nullptr ? ClassCheck::kNoRegistry
                       : *registry != nullptr && (*registry)->count(info.name) != 0
                           ? ClassCheck::kRegistered
                           : ClassCheck::kNotRegistered;
        if (libraries.meterRegistry == nullptr) {
            libraries.meterRegistry =
                registryOf<MeterRegistry>(library.handle, kMeterRegistrySymbol);
        }
    }
    if (library.state == Library::State::kLoaded && !info.name.empty()) {
        report.print("  feature class " + quoted(info.name) + ": " + classText(featureClass));
    }
    if (!info.dependsOn.empty()) {
        report.print("  depends on " + info.dependsOn);
    }
    reportRecord(info, report);
    if (options.verbose) {
        reportValues(info, report);
        reportTargetBlocks(root, options, report);
    }

    if (std::string(root->Name()) != kRootName) {
        findings.warning(file.path, std::string("the root element is <") + root->Name() +
                                        ">, not <" + kRootName +
                                        ">: start-up reads it as a feature all the same");
    }
    const AsyncIdMap ids;
    checkElements(root, *ruleFor(kRootName), file.path, ids, findings);
    if (enable != info.configs.end() && !allDigits(enable->second)) {
        findings.warning(file.path,
                         "Enable " + quoted(enable->second) +
                             " is not a plain integer: start-up reads it as " +
                             std::to_string(leadingDigits(enable->second)) +
                             (file.enabled ? " (switched on)" : " and switches the feature off"));
    }
    if (!file.enabled) {
        return;  // start-up stops here, quietly and on purpose
    }
    if (file.library.empty()) {
        findings.error(file.path, "no Libname: start-up skips the feature");
        return;
    }
    if (library.state == Library::State::kNotFound) {
        findings.error(file.path, "library " + file.library + " is not found (" + library.where +
                                      "): start-up skips the feature");
        return;
    }
    if (library.state == Library::State::kFailed) {
        findings.error(file.path, "library " + file.library + " cannot be loaded (" +
                                      library.where + "): start-up skips the feature");
        return;
    }
    if (info.name.empty()) {
        findings.error(file.path,
                       "no Name: start-up opens " + file.library + " and creates no feature");
        return;
    }
    if (featureClass == ClassCheck::kNotRegistered) {
        findings.error(file.path, "no feature class " + quoted(info.name) + " is registered (by " +
                                      file.library +
                                      " or a library opened before it): start-up creates no "
                                      "feature");
        return;
    }
    if (!libraries.open && libraries.meters.state != Library::State::kNotChecked) {
        return;  // start-up stopped at the meter library
    }
    file.loads = true;

    if (info.dependsOn == info.name) {
        findings.warning(file.path, "DependsOn " + quoted(info.dependsOn) +
                                        " names the feature itself: start-up ignores it");
    }
    const std::string stateProblem = stateNameProblem(info.name);
    if (!stateProblem.empty()) {
        findings.warning(file.path, "feature name " + quoted(info.name) +
                                        " can get no state database (" + stateProblem +
                                        "): the feature keeps no states");
    }
    if (!info.meters.empty()) {
        bool primary = false;
        for (const MeterInfo& meter : info.meters) {
            for (const AsyncInfo& trigger : meter.triggers) {
                primary = primary || trigger.primary;
            }
        }
        if (!primary) {
            findings.warning(file.path,
                             "the feature has meters and no primary trigger: no collection cycle "
                             "can start");
        }
    }
    // Meters are made when the feature is created: by then libmeters.so and the libraries of
    // the files before this one (and this one's) have registered theirs.
    const bool metersReadable = library.state == Library::State::kLoaded &&
                                libraries.meters.state == Library::State::kLoaded &&
                                libraries.meterRegistry != nullptr;
    for (const MeterInfo& meter : metersReadable ? info.meters : std::vector<MeterInfo>()) {
        const MeterRegistry* registry = *libraries.meterRegistry;
        if (registry == nullptr || registry->count(meter.name) == 0) {
            findings.warning(file.path, "meter " + quoted(meter.name) + " is not registered (by " +
                                            kMeterLibrary +
                                            " or a feature library opened before): its "
                                            "collection cycle can never complete");
        }
    }
}

// The names start-up takes from the directory, in the order it yields them.
bool directoryEntries(const std::string& dir, std::vector<std::string>& names, std::string& error) {
    std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
    if (handle == nullptr) {
        error = "cannot read the directory " + dir + ": " + lm::errnoText(errno);
        return false;
    }
    while (dirent* entry = readdir(handle.get())) {
        const std::string name = entry->d_name;
        if (name.find(kConfigSuffix) != std::string::npos) {
            names.push_back(name);
        }
    }
    return true;
}

// The feature names in the order DependencyOrder gives `features`.
std::vector<std::string> orderedNames(const std::vector<lm::DependencyOrder::Feature>& features) {
    std::vector<std::string> names;
    const lm::DependencyOrder order(features);
    for (size_t index : order.order()) {
        names.push_back(features[index].name);
    }
    return names;
}

// The host's vendor object as the parser finds it through the module's loader, for one run: with
// a target name when one is given, else none.
class ScopedVendor : public HostEngine {
  public:
    explicit ScopedVendor(const CheckOptions& options) : mName(options.target) {
        DynamicLoader::getInstance()->mCurrVendor.store(options.hasTarget ? this : nullptr,
                                                        std::memory_order_release);
    }
    ~ScopedVendor() override {
        DynamicLoader::getInstance()->mCurrVendor.store(nullptr, std::memory_order_release);
    }
    ScopedVendor(const ScopedVendor&) = delete;
    ScopedVendor& operator=(const ScopedVendor&) = delete;
    const char* getTargetName() const override { return mName.c_str(); }

  private:
    std::string mName;
};

}  // namespace

bool ConfigCheck::run(const CheckOptions& options, std::string& error) {
    mFindingCount = 0;
    const std::string& dir = options.configDir;
    std::vector<std::string> names;
    if (!directoryEntries(dir, names, error)) {
        return false;
    }

    // The parser and the libraries log what they skip; the findings say it instead.
    lm::platform::setLogSink([](const lm::platform::LogRecord&) {});
    lm::platform::setLogEcho(false);
    const ScopedVendor vendor(options);

    Findings findings(mFindings, mFindingCount);
    mReport.print(
        "checking " + dir + " (" +
        (options.hasTarget
             ? "target " + quoted(options.target) + ": blocks for other targets are not used"
             : std::string("no vendor object: every block with a \"target\" attribute "
                           "is used")) +
        ")");
    std::vector<std::string> sortedNames = names;
    std::sort(sortedNames.begin(), sortedNames.end());
    mReport.print("directory order: " + (names.empty() ? std::string("no file") : joined(names)));

    Libraries libraries;
    if (options.noLibs) {
        libraries.open = false;
        libraries.notOpenedWhy = "--no-libs";
        mReport.print(std::string("meter library ") + kMeterLibrary + ": not checked (--no-libs)");
    } else {
        libraries.meters = openLibrary(kMeterLibrary);
        mReport.print(std::string("meter library ") + kMeterLibrary + ": " +
                      libraryText(libraries.meters));
        libraries.meterRegistry =
            registryOf<MeterRegistry>(libraries.meters.handle, kMeterRegistrySymbol);
        const Library::State state = libraries.meters.state;
        if (state == Library::State::kNotFound || state == Library::State::kFailed) {
            libraries.open = false;
            libraries.notOpenedWhy = std::string("start-up stops at ") + kMeterLibrary;
            findings.error(dir, std::string(kMeterLibrary) +
                                    (state == Library::State::kNotFound ? " is not found ("
                                                                        : " cannot be loaded (") +
                                    libraries.meters.where +
                                    "): start-up stops before any feature");
        }
    }

    std::vector<CheckedFile> files(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        files[i].name = names[i];
        files[i].path = (fs::path(dir) / names[i]).string();
        readFile(files[i], options, libraries, mReport, findings);
    }

    // Across files: names and dependencies are checked in name order, so that each finding is
    // the same whatever order the directory has; the order itself is start-up's.
    std::vector<const CheckedFile*> byName;
    for (const CheckedFile& file : files) {
        byName.push_back(&file);
    }
    std::sort(byName.begin(), byName.end(),
              [](const CheckedFile* a, const CheckedFile* b) { return a->name < b->name; });
    std::unordered_map<std::string, const CheckedFile*> firstByName;
    std::unordered_map<std::string, const CheckedFile*> firstByLowerName;
    std::set<std::string> configured;
    std::vector<lm::DependencyOrder::Feature> sortedFeatures;
    std::vector<const CheckedFile*> featureFiles;
    for (const CheckedFile* file : byName) {
        if (file->read && !file->info.name.empty()) {
            configured.insert(file->info.name);
        }
        if (!file->loads) {
            continue;
        }
        const std::string& name = file->info.name;
        auto first = firstByName.emplace(name, file);
        if (!first.second) {
            findings.error(file->path, "feature name " + quoted(name) + " is also configured by " +
                                           first.first->second->path +
                                           ": start-up creates both under one name");
        }
        auto sameCase = firstByLowerName.emplace(lowered(name), file);
        if (!sameCase.second && sameCase.first->second->info.name != name) {
            const std::string& other = sameCase.first->second->info.name;
            findings.warning(file->path,
                             "feature name " + quoted(name) + " differs only in case from " +
                                 quoted(other) + " of " + sameCase.first->second->path +
                                 ": on a case-insensitive file system both keep their states in " +
                                 other + kStateFileSuffix +
                                 ", where SQLite takes the two table "
                                 "names as one");
        }
        sortedFeatures.push_back({name, file->info.dependsOn});
        featureFiles.push_back(file);
    }
    lm::DependencyOrder sortedOrder(sortedFeatures);
    for (size_t index : sortedOrder.unknownDependencies()) {
        const std::string& dependency = sortedFeatures[index].dependsOn;
        findings.error(featureFiles[index]->path, "DependsOn " + quoted(dependency) +
                                                      (configured.count(dependency) != 0
                                                           ? " names a feature that does not load"
                                                           : " names no configured feature") +
                                                      ": start-up ignores the dependency");
    }
    for (std::vector<std::string> ring : sortedOrder.rings()) {
        std::rotate(ring.begin(), std::min_element(ring.begin(), ring.end()), ring.end());
        std::string text;
        for (const std::string& name : ring) {
            text += name + " -> ";
        }
        text += ring.front();
        findings.error(firstByName.at(ring.front())->path,
                       "dependency cycle " + text +
                           ": start-up keeps these features in the directory's order");
    }

    std::vector<lm::DependencyOrder::Feature> features;
    for (const CheckedFile& file : files) {
        if (file.loads) {
            features.push_back({file.info.name, file.info.dependsOn});
        }
    }
    const std::vector<std::string> order = orderedNames(features);
    mReport.print(features.empty() ? "order: no feature loads" : "order: " + joined(order));
    const std::vector<std::string> nameOrder = orderedNames(sortedFeatures);
    if (order != nameOrder && sortedOrder.rings().empty()) {
        findings.warning(dir,
                         "the feature order depends on the directory's order: start-up "
                         "reads " +
                             joined(names) + " and orders " + joined(order) +
                             "; in name order it would be " + joined(nameOrder));
    }
    const bool stopped = !libraries.open && !options.noLibs;
    if (features.empty() && !stopped) {
        findings.error(dir,
                       "no feature would load: start-up ends with \"No features enabled\" "
                       "and the module answers -1 to every request");
    }
    size_t switchedOff = 0;
    for (const CheckedFile& file : files) {
        switchedOff += file.read && !file.enabled ? 1 : 0;
    }
    mReport.print(std::to_string(files.size()) + " files, " + std::to_string(features.size()) +
                  " features load, " + std::to_string(switchedOff) + " switched off, " +
                  std::to_string(mFindingCount) + " findings");
    return true;
}

}  // namespace lm::host
