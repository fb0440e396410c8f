// The symbols liblearningmodule.so exports are a contract with hosts and plug-ins: the list in
// learningmodule.symbols is what `nm -D --defined-only` shows (demangled, "TYPE name", sorted,
// one line per symbol). An added or a lost symbol fails until the list is updated on purpose.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "LmTestEnv.h"
#include "Subprocess.h"

namespace lm::test {
namespace {

constexpr char kHeader[] =
    "# The dynamic symbols that liblearningmodule.so defines: nm -D --defined-only, demangled,\n"
    "# as \"TYPE name\", sorted. packaging_test fails when the library exports a symbol more or\n"
    "# less than this list. After an intended change of the API:\n"
    "#   cmake --build <build dir> --target lm_update_exported_symbols\n";

// Symbols that only instrumentation adds: the sanitizers' own (ASan's __odr_asan.* markers of
// exported variables) and the type information that UBSan's vptr checks make the module emit for
// other libraries' classes. The SDK's types are all in the global namespace.
bool addedBySanitizer(const std::string& symbol) {
    const std::string name = symbol.substr(symbol.find(' ') + 1);
    for (const char* prefix : {"__odr_asan", "__asan", "__ubsan", "__tsan", "__sanitizer"}) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    for (const char* prefix : {"typeinfo for ", "typeinfo name for "}) {
        if (name.rfind(prefix, 0) == 0 && name.find("::") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The library's defined dynamic symbols as "TYPE name", sorted; duplicates kept (a constructor's
// complete and base object variants demangle alike).
std::vector<std::string> exportedSymbols(std::string& error) {
    ProcessResult nm = runProcess({LM_NM, "-D", "--defined-only", "-C", LM_MODULE});
    if (nm.timedOut || nm.exitCode != 0) {
        error = "nm failed: " + nm.err;
        return {};
    }
    const bool sanitized = std::string(LM_SANITIZE) != "";
    std::vector<std::string> symbols;
    std::istringstream lines(nm.out);
    for (std::string line; std::getline(lines, line);) {
        // "<address> <type> <name>"
        const size_t type = line.find(' ');
        if (type == std::string::npos) {
            continue;
        }
        std::string symbol = line.substr(type + 1);
        if (!sanitized || !addedBySanitizer(symbol)) {
            symbols.push_back(symbol);
        }
    }
    std::sort(symbols.begin(), symbols.end());
    return symbols;
}

// The list is the gcc build's. Clang exports the same with two differences no plug-in meets:
// vtables and type information are strong data (D, R) where gcc makes them weak (V), and an
// abstract class gets no complete-object constructor (nothing constructs one). A clang build
// compares data symbols by name only, and a constructor's variants as one.
std::vector<std::string> comparable(std::vector<std::string> symbols) {
    if (!LM_CLANG_BUILD) {
        return symbols;
    }
    for (std::string& symbol : symbols) {
        if (symbol[0] == 'D' || symbol[0] == 'R') {
            symbol[0] = 'V';
        }
    }
    std::sort(symbols.begin(), symbols.end());
    symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
    return symbols;
}

std::vector<std::string> listedSymbols() {
    std::ifstream in(LM_SYMBOLS_FILE);
    std::vector<std::string> symbols;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') {
            symbols.push_back(line);
        }
    }
    std::sort(symbols.begin(), symbols.end());
    return symbols;
}

// "+ symbol" for each one exported and not listed, "- symbol" for each listed and not exported.
std::string difference(const std::vector<std::string>& listed,
                       const std::vector<std::string>& exported) {
    std::vector<std::string> added;
    std::vector<std::string> lost;
    std::set_difference(exported.begin(), exported.end(), listed.begin(), listed.end(),
                        std::back_inserter(added));
    std::set_difference(listed.begin(), listed.end(), exported.begin(), exported.end(),
                        std::back_inserter(lost));
    std::string text;
    for (const std::string& symbol : added) {
        text += "+ " + symbol + "\n";
    }
    for (const std::string& symbol : lost) {
        text += "- " + symbol + "\n";
    }
    return text;
}

TEST(ExportedSymbolsTest, LibraryExportsExactlyTheListedSymbols) {
    std::string error;
    const std::vector<std::string> exported = exportedSymbols(error);
    ASSERT_EQ(error, "");
    ASSERT_FALSE(exported.empty());

    if (const char* update = std::getenv("LM_UPDATE_SYMBOLS"); update && *update == '1') {
        ASSERT_FALSE(LM_CLANG_BUILD) << "update the list from a gcc build";
        std::ofstream out(LM_SYMBOLS_FILE, std::ios::trunc);
        out << kHeader;
        for (const std::string& symbol : exported) {
            out << symbol << "\n";
        }
        ASSERT_TRUE(out.good()) << "cannot write " << LM_SYMBOLS_FILE;
        return;
    }

    const std::vector<std::string> listed = comparable(listedSymbols());
    EXPECT_TRUE(listed == comparable(exported))
        << "liblearningmodule.so exports other symbols than " << LM_SYMBOLS_FILE
        << " lists (+ exported, not listed; - listed, not exported):\n"
        << difference(listed, comparable(exported))
        << "An export that plug-ins or hosts need is marked LM_EXPORT; anything else stays hidden."
        << " If the change is intended, update the list:\n"
        << "  cmake --build " << LM_BUILD_DIR << " --target lm_update_exported_symbols\n";
}

// What hosts and plug-ins link against is part of the list.
TEST(ExportedSymbolsTest, ListHoldsTheEntryPointsRegistriesAndPluginClasses) {
    const std::vector<std::string> listed = listedSymbols();
    for (const char* symbol :
         {"T perfmodule_init", "T perfmodule_submit_request", "T perfmodule_sync_request_ext",
          "T perfmodule_exit", "T perfmodule_dump", "B RegistryBase<Feature, FeatureInfo>::mMutex",
          "B RegistryBase<Meter, MeterInfo>::mMutex", "V vtable for Feature", "V vtable for Meter",
          "V vtable for MetaMeter", "V typeinfo for Meter", "T Feature::Feature(FeatureInfo)"}) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), symbol), listed.end()) << symbol;
    }
}

// The standard library's template code that the module instantiates for its own types stays
// inside the module (the linker version script): by mangled name, nothing of std:: or __gnu_cxx::.
TEST(ExportedSymbolsTest, NoStandardLibraryCodeIsExported) {
    ProcessResult nm = runProcess({LM_NM, "-D", "--defined-only", LM_MODULE});
    ASSERT_EQ(nm.exitCode, 0) << nm.err;
    std::istringstream lines(nm.out);
    int checked = 0;
    for (std::string line; std::getline(lines, line); ++checked) {
        const std::string name = line.substr(line.rfind(' ') + 1);
        for (const char* prefix : {"_ZNSt", "_ZNKSt", "_ZSt", "_ZN9__gnu_cxx", "_ZNK9__gnu_cxx"}) {
            EXPECT_NE(name.rfind(prefix, 0), 0u) << line;
        }
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace lm::test
