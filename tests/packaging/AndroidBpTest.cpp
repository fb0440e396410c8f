// The Android build files cannot be built here; what can go wrong unseen is their source lists
// drifting from the CMake build. Each module's "srcs" must name exactly the files that the CMake
// target compiles (the target's SOURCES, written at generation time into LM_SOURCE_LISTS).
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "LmTestEnv.h"

namespace lm::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error; moduleBlock then finds no
// block, and the tests stop at their check that the block is not empty.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares the extension exactly, so headers and other files that a CMake target may list among
// its SOURCES are left out of the comparison.
bool compiled(const std::string& path) {
    const std::string extension = fs::path(path).extension().string();
    return extension == ".cpp" || extension == ".cc" || extension == ".c";
}

// The text without // and /* */ comments (Blueprint has both; neither appears inside its strings
// here).
std::string withoutComments(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "//") == 0) {
            // Stops at the newline and not after it, so the line break is still copied and the
            // next line stays separate. A comment that runs to the end of the text drops the rest.
            i = text.find('\n', i);
            i = i == std::string::npos ? text.size() : i;
        } else if (text.compare(i, 2, "/*") == 0) {
            i = text.find("*/", i);
            i = i == std::string::npos ? text.size() : i + 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The quoted strings of the list that follows `key:` at the top level of the module block
// `block`; `found` says whether the key is there.
std::set<std::string> stringList(const std::string& block, const std::string& key, bool& found) {
    std::set<std::string> values;
    found = false;
    // The block starts with its own '{', so the module's properties are at depth 1. The same key
    // inside a nested block or list is at depth 2 or more and is passed over.
    int depth = 0;
    for (size_t i = 0; i < block.size(); ++i) {
        const char c = block[i];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (depth == 1 && block.compare(i, key.size(), key) == 0 &&
                   (i == 0 || !std::isalnum(static_cast<unsigned char>(block[i - 1]))) &&
                   block.compare(i + key.size(), 1, ":") == 0) {
            const size_t open = block.find('[', i);
            // Reads one literal list, from the next '[' to the first ']' after it. If either is
            // missing, `found` stays false and the result is empty.
            const size_t close = block.find(']', open);
            if (open == std::string::npos || close == std::string::npos) {
                return values;
            }
            found = true;
            const std::string list = block.substr(open + 1, close - open - 1);
            // Steps from one opening quote to the next by jumping over the closing one. In
            // `"a.cpp", "b.cc"` q is 0, its closing quote is at 6, and the search from 7 finds the
            // next opening quote at 9.
            for (size_t q = list.find('"'); q != std::string::npos;
                 q = list.find('"', list.find('"', q + 1) + 1)) {
                const size_t end = list.find('"', q + 1);
                // Must leave before the loop's step runs: npos + 1 wraps to 0, which would start
                // the search again at the beginning of the list.
                if (end == std::string::npos) {
                    break;
                }
                // A set, so a file listed twice counts once and the order in the list does not
                // matter.
                values.insert(list.substr(q + 1, end - q - 1));
            }
            return values;
        }
    }
    return values;
}

// The block "{...}" of the module whose name is `name`, or empty.
std::string moduleBlock(const std::string& blueprint, const std::string& name) {
    const std::string text = withoutComments(blueprint);
    for (size_t open = text.find('{'); open != std::string::npos;) {
        int depth = 0;
        // Counts from the opening brace, so the depth is 1 after the first character and returns
        // to 0 only at the matching '}'. For a block that never closes, `close` ends at the text's
        // size and substr takes what is left.
        size_t close = open;
        for (; close < text.size(); ++close) {
            depth += text[close] == '{' ? 1 : text[close] == '}' ? -1 : 0;
            if (depth == 0) {
                break;
            }
        }
        std::string block = text.substr(open, close - open + 1);
        // The closing quote is part of the pattern, so a module whose name merely begins with
        // `name` does not match.
        if (block.find("name: \"" + name + "\"") != std::string::npos) {
            return block;
        }
        // Continues behind the whole block, so nested blocks are never taken for modules.
        open = text.find('{', close + 1);
    }
    return "";
}

// The compiled sources of a CMake target, relative to `base`.
std::set<std::string> cmakeSources(const std::string& target, const fs::path& base) {
    std::ifstream in(std::string(LM_SOURCE_LISTS) + "/" + target + ".txt");
    std::string sourceDir;
    // The first line of the list file is the directory that the relative paths below it start
    // from; each further line is one source.
    std::getline(in, sourceDir);
    std::set<std::string> sources;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || !compiled(line)) {
            continue;
        }
        fs::path path = fs::path(line).is_absolute() ? fs::path(line) : fs::path(sourceDir) / line;
        sources.insert(fs::relative(path.lexically_normal(), base).generic_string());
    }
    return sources;
}

std::string lines(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += "  " + name + "\n";
    }
    return text;
}

TEST(AndroidBpTest, EveryModuleListsTheSourcesOfItsCMakeTarget) {
    struct Case {
        const char* target;     // CMake target
        const char* blueprint;  // relative to the source tree
        const char* module;     // name in the blueprint
    };
    // Each target here needs its own <target>.txt in LM_SOURCE_LISTS; without it cmakeSources
    // returns an empty set and the test fails.
    const Case cases[] = {
        {"lm_module_objs", "Android.bp", "liblearningmodule"},
        {"lm_example_meters", "examples/Android.bp", "libmeters"},
        {"lm_example_appclassifier", "examples/Android.bp", "libappclassifier"},
        {"lm_example_preferredapps", "examples/Android.bp", "libpreferredapps"},
    };
    // A failed ASSERT ends the whole test, so the cases after it are not compared; the trace names
    // the case that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.blueprint) + " " + c.module + " / " + c.target);
        const fs::path blueprint = fs::path(LM_SOURCE_DIR) / c.blueprint;
        // Blueprint paths are relative to the blueprint's own directory, so the CMake sources are
        // made relative to the same place.
        const std::set<std::string> built = cmakeSources(c.target, blueprint.parent_path());
        ASSERT_FALSE(built.empty()) << "no source list for " << c.target;
        const std::string block = moduleBlock(readFile(blueprint), c.module);
        ASSERT_FALSE(block.empty()) << "no module " << c.module;
        bool found = false;
        const std::set<std::string> listed = stringList(block, "srcs", found);
        ASSERT_TRUE(found) << "no srcs in " << c.module;

        // Both directions are checked separately, so one run reports all differences of a case.
        // set_difference needs sorted ranges, which std::set provides.
        std::set<std::string> missing;
        std::set_difference(built.begin(), built.end(), listed.begin(), listed.end(),
                            std::inserter(missing, missing.end()));
        std::set<std::string> extra;
        std::set_difference(listed.begin(), listed.end(), built.begin(), built.end(),
                            std::inserter(extra, extra.end()));
        EXPECT_TRUE(missing.empty()) << "compiled by CMake, missing from srcs:\n" << lines(missing);
        EXPECT_TRUE(extra.empty()) << "in srcs, not compiled by CMake:\n" << lines(extra);
    }
}

// The parts of the module's blueprint that the device build depends on.
TEST(AndroidBpTest, ModuleIsAVendorLibraryWithThePlatformDependencies) {
    const std::string block =
        moduleBlock(readFile(fs::path(LM_SOURCE_DIR) / "Android.bp"), "liblearningmodule");
    ASSERT_FALSE(block.empty());
    EXPECT_NE(block.find("vendor: true"), std::string::npos);
    bool found = false;
    const std::set<std::string> libs = stringList(block, "shared_libs", found);
    // Only these libraries are required; others may be listed too. Without a shared_libs list the
    // set is empty and every one of them fails.
    for (const char* lib :
         {"liblog", "libcutils", "libutils", "libsqlite", "libtinyxml2", "libmovra-glue"}) {
        EXPECT_EQ(libs.count(lib), 1u) << lib;
    }
    // Compared as a whole, unlike the libraries above: a further directory fails as well, and so
    // does a missing key, which gives an empty set.
    EXPECT_EQ(stringList(block, "export_include_dirs", found), std::set<std::string>{"include"});
    for (const char* path :
         {"include", "core", "feature", "platform", "cmake/learningmodule.map"}) {
        EXPECT_TRUE(fs::exists(fs::path(LM_SOURCE_DIR) / path)) << path;
        // Searched with its quotes, so "core" must stand as a complete string; a longer path such
        // as "core/x" does not satisfy it.
        EXPECT_NE(block.find(std::string("\"") + path + "\""), std::string::npos) << path;
    }
}

}  // namespace
}  // namespace lm::test
