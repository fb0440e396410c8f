/*
 * Checks how a JSON dump is fetched from a module, parsed, and searched by dotted path. The lookup
 * test parses one literal document and tries many paths on it, while the capture test puts its own
 * dump functions into a ModuleEntryPoints, so no module has to be loaded. Failures are checked by
 * their return value and by the message left in the error string.
 */
#include <DumpReader.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace lm::host {
namespace {

// Uses EXPECT rather than ASSERT because a fatal assertion can only return from a void function.
// After a parse failure the caller therefore goes on with whatever value holds.
Json::Value document(const std::string& text) {
    Json::Value value;
    std::string error;
    EXPECT_TRUE(DumpReader::parse(text, value, error)) << error;
    return value;
}

TEST(DumpReaderTest, FindsIntegersByPath) {
    // The members a, a.b and a.b.c overlap, so features.a.b.delivery.lost must pick a.b and give 2
    // although a matches the start as well. The member n is the largest int64_t and over is one
    // more, which must be refused and not wrapped.
    const Json::Value dump = document(R"({
        "module": {"ready": true, "hints": {"accepted": 7}, "runningHooks": ["a"],
                   "feedback": {"answers": {"0x1601": 3}}},
        "features": {"a": {"delivery": {"lost": 1}},
                     "a.b": {"delivery": {"lost": 2}},
                     "a.b.c": {"lost": 9},
                     "big": {"n": 9223372036854775807, "over": 9223372036854775808,
                             "neg": -4, "real": 2.5}}})");
    struct Case {
        const char* path;
        bool found;
        int64_t value;
        const char* error;
    };
    const Case cases[] = {
        {"module.hints.accepted", true, 7, ""},
        {"module.feedback.answers.0x1601", true, 3, ""},
        // A feature name with dots: the longest matching member wins at each level.
        {"features.a.delivery.lost", true, 1, ""},
        {"features.a.b.delivery.lost", true, 2, ""},
        {"features.a.b.c.lost", true, 9, ""},
        {"features.big.n", true, 9223372036854775807, ""},
        {"features.big.neg", true, -4, ""},
        {"module.hints.refused", false, 0, "'module.hints' has no member 'refused'"},
        {"nothing.at.all", false, 0, "the dump has no member 'nothing'"},
        {"features.a.b.delivery.lost.more", false, 0,
         "'features.a.b.delivery.lost' is 2, not an object"},
        {"module.ready", false, 0, "holds true, not an integer"},
        {"module.hints", false, 0, "holds {\"accepted\":7}, not an integer"},
        {"module.runningHooks", false, 0, "holds [\"a\"], not an integer"},
        {"features.big.over", false, 0, "holds 9223372036854775808, not an integer"},
        {"features.big.real", false, 0, "holds 2.5, not an integer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Both outputs start fresh for each path: a failed lookup must leave value at 0 and a
        // successful one must leave error empty.
        int64_t value = 0;
        std::string error;
        EXPECT_EQ(DumpReader::integerAt(dump, c.path, value, error), c.found);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(error, c.error);
    }
}

TEST(DumpReaderTest, ParseFailureSaysWhy) {
    Json::Value value;
    std::string error;
    EXPECT_FALSE(DumpReader::parse("{\"module\": ", value, error));
    // With position 0, rfind can match only at the start, so this pins the prefix and leaves the
    // parser's own wording open.
    EXPECT_EQ(error.rfind("the JSON dump does not parse: ", 0), 0u) << error;
    EXPECT_NE(error.back(), '\n');
}

// Stands in for the module's entry point: writes more than a pipe holds, naming its arguments.
int largeDump(int fd, int argc, const char* const argv[]) {
    std::string text = std::to_string(argc) + (argc > 0 ? argv[0] : "") + "\n";
    text += std::string(200000, 'x');
    // A short write counts as failure. On a blocking pipe this call returns only if the other end
    // is read meanwhile, so a capture that read only after the dump had returned would hang here.
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : -1;
}

int failingDump(int, int, const char* const[]) {
    return -1;
}

TEST(DumpReaderTest, CapturesTheWholeDumpOrSaysWhyNot) {
    ModuleEntryPoints module;
    std::string text = "stale";
    std::string error;
    EXPECT_FALSE(DumpReader::capture(module, false, text, error));
    EXPECT_EQ(error, "the module has no perfmodule_dump entry point");

    module.dump = largeDump;
    ASSERT_TRUE(DumpReader::capture(module, false, text, error)) << error;
    // The exact comparison also shows that "stale" was replaced and not appended to.
    EXPECT_EQ(text, "0\n" + std::string(200000, 'x'));
    ASSERT_TRUE(DumpReader::capture(module, true, text, error)) << error;
    // The JSON form passes one argument, --json, as argv[0], with no program name before it.
    EXPECT_EQ(text.substr(0, 8), "1--json\n");

    module.dump = failingDump;
    EXPECT_FALSE(DumpReader::capture(module, true, text, error));
    EXPECT_EQ(error, "perfmodule_dump --json could not write");
}

}  // namespace
}  // namespace lm::host
