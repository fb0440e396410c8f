/*
 * Exercises the property store through the cutils calls and through files loaded into it.
 * Table-driven tests cover boolean parsing, truncation, rejected writes and the line syntax of a
 * properties file, and a last test runs setters and getters in parallel. The store is shared by
 * the whole process, so tables that reuse one key clear it before each case. Values too long for
 * property_set enter through load(), which writes a file and has the platform read it.
 */
#include <LmTestEnv.h>
#include <cutils/properties.h>
#include <lm_host_platform.h>

#include <string>
#include <thread>
#include <vector>

namespace lm::test {
namespace {

constexpr char kUnset[] = "<unset>";

class PlatformPropertiesTest : public LmTest {
  protected:
    // The value of `key`, or kUnset.
    static std::string get(const char* key) {
        // The returned length is compared with the copied string, so each lookup through this
        // helper also checks that the two agree.
        char value[PROPERTY_VALUE_MAX];
        int length = property_get(key, value, kUnset);
        EXPECT_EQ(length, static_cast<int>(std::string(value).size()));
        return value;
    }

    // Stores `content` through a properties file, which takes values of any length.
    void load(const std::string& content) const {
        // A failed ASSERT here returns from load() only; the calling test goes on and then fails
        // on the values it reads.
        mRoot->writeFile("load.properties", content);
        ASSERT_TRUE(platform::loadProperties(root() + "/load.properties"));
    }
};

TEST_F(PlatformPropertiesTest, GetBoolParsesTheAndroidWordsExactly) {
    // 42 is neither 0 nor 1, so a fallback to the default cannot be mistaken for a parsed word.
    constexpr int8_t kDefault = 42;
    struct Case {
        const char* value;  // nullptr: unset
        int8_t expected;
    };
    const Case cases[] = {
        {"1", 1},
        {"y", 1},
        {"yes", 1},
        {"on", 1},
        {"true", 1},
        {"0", 0},
        {"n", 0},
        {"no", 0},
        {"off", 0},
        {"false", 0},
        {"TRUE", kDefault},
        {"Yes", kDefault},
        {"N", kDefault},
        {"Off", kDefault},
        {"2", kDefault},
        {"yess", kDefault},
        {" 1", kDefault},
        {"", kDefault},
        {nullptr, kDefault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? std::string("\"") + c.value + "\"" : "unset");
        // Without this the unset case would still find the value stored by the case before it.
        platform::clearProperties();
        if (c.value != nullptr) {
            ASSERT_EQ(property_set("test.bool", c.value), 0);
        }
        EXPECT_EQ(property_get_bool("test.bool", kDefault), c.expected);
    }
}

TEST_F(PlatformPropertiesTest, GetCopiesTheValueOrTheDefaultTruncatedToTheBuffer) {
    // One byte of the buffer belongs to the terminator, so PROPERTY_VALUE_MAX - 1 characters is
    // the longest value that survives a read whole.
    const std::string longest(PROPERTY_VALUE_MAX - 1, 'v');
    const std::string tooLong(200, 'v');
    struct Case {
        const char* what;
        const char* stored;  // nullptr: unset
        const char* defaultValue;
        std::string expected;
    };
    const Case cases[] = {
        {"unset", nullptr, "dflt", "dflt"},
        {"unset, null default", nullptr, nullptr, ""},
        {"empty value", "", "dflt", "dflt"},
        {"value", "v1", "dflt", "v1"},
        {"longest value", longest.c_str(), "dflt", longest},
        {"long value", tooLong.c_str(), "dflt", longest},
        {"long default", nullptr, tooLong.c_str(), longest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::clearProperties();
        if (c.stored != nullptr) {
            // property_set refuses a value of 200 characters, so the stored value has to come from
            // a file to reach the truncation on reading.
            load(std::string("test.key=") + c.stored + "\n");
        }
        char value[PROPERTY_VALUE_MAX];
        EXPECT_EQ(property_get("test.key", value, c.defaultValue),
                  static_cast<int>(c.expected.size()));
        EXPECT_EQ(value, c.expected);
    }
    char value[PROPERTY_VALUE_MAX];
    // A null key counts as unset: the default is copied and its length, 4, returned.
    EXPECT_EQ(property_get(nullptr, value, "dflt"), 4);
    EXPECT_STREQ(value, "dflt");
}

TEST_F(PlatformPropertiesTest, SetRejectsNullKeysAndValuesThatDoNotFit) {
    const std::string longest(PROPERTY_VALUE_MAX - 1, 'v');
    const std::string tooLong(PROPERTY_VALUE_MAX, 'v');
    struct Case {
        const char* key;
        const char* value;
        int result;
    };
    const Case cases[] = {
        {nullptr, "v", -1},     {"test.key", nullptr, -1},        {"", "v", -1},
        {"test.key", "new", 0}, {"test.key", longest.c_str(), 0}, {"test.key", tooLong.c_str(), -1},
        {"test.key", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key != nullptr ? c.key : "null key") + " = " +
                     (c.value != nullptr ? c.value : "null value"));
        platform::clearProperties();
        // Each case starts from "old", so a rejected call can be seen to leave the stored value
        // alone.
        ASSERT_EQ(property_set("test.key", "old"), 0);
        EXPECT_EQ(property_set(c.key, c.value), c.result);
        // A failed call keeps "old", a stored empty value reads as the default, and anything else
        // reads back as given. The result is tested first because the null value occurs only in a
        // failing case and must not be dereferenced.
        std::string expected = c.result != 0 ? "old" : c.value[0] != '\0' ? c.value : kUnset;
        EXPECT_EQ(get("test.key"), expected);
    }
}

TEST_F(PlatformPropertiesTest, LoadReadsKeyValueLinesOverTheStore) {
    ASSERT_EQ(property_set("kept", "yes"), 0);
    ASSERT_EQ(property_set("replaced", "old"), 0);
    // A line is split at its first equals sign, so "equals=a=b" gives "a=b", and blanks around key
    // and value are dropped, as is the carriage return of "crlf". A hash sign starts a comment
    // only at the front of a line, not inside a value.
    load(
        "# comment=not a property\n"
        "\n"
        "   \t\n"
        "plain=1\n"
        "  spaced.key \t=  spaced value \t\n"
        "a line without an equals sign\n"
        "equals=a=b\n"
        "hash=#not a comment\n"
        "crlf=yes\r\n"
        "=no key\n"
        "empty=\n"
        "replaced=new\n"
        "last=no newline");
    struct Case {
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"plain", "1"},
        {"spaced.key", "spaced value"},
        {"equals", "a=b"},
        {"hash", "#not a comment"},
        {"crlf", "yes"},
        {"empty", kUnset},
        {"replaced", "new"},
        {"kept", "yes"},
        {"last", "no newline"},
        {"# comment", kUnset},
        {"a line without an equals sign", kUnset},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get(c.key), c.expected) << c.key;
    }
    // A file that cannot be opened gives false and leaves the loaded properties in place.
    EXPECT_FALSE(platform::loadProperties(root() + "/absent.properties"));
    EXPECT_EQ(get("plain"), "1");
}

TEST_F(PlatformPropertiesTest, ConcurrentSetAndGet) {
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string own = "thread." + std::to_string(t);
            // Each thread reads the key its neighbour is writing; with four threads, thread 3
            // reads "thread.0".
            const std::string other = "thread." + std::to_string((t + 1) % kThreads);
            for (int i = 0; i < 500; ++i) {
                ASSERT_EQ(property_set(own.c_str(), std::to_string(i).c_str()), 0);
                char value[PROPERTY_VALUE_MAX];
                // The neighbour may be at any step, so this result is not checked; only the
                // thread's own key has a known value.
                property_get(other.c_str(), value, "0");
                ASSERT_EQ(property_get(own.c_str(), value, ""),
                          static_cast<int>(std::to_string(i).size()));
                ASSERT_EQ(value, std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

}  // namespace
}  // namespace lm::test
