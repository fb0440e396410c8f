// Run with LM_PROPERTIES naming fixtures/seed.properties (see CMakeLists.txt).
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <lm_host_platform.h>

#include <string>

namespace lm::test {
namespace {

// The default "<unset>" makes an absent key visible, though a key stored with an empty value would
// give it too.
std::string get(const char* key) {
    char value[PROPERTY_VALUE_MAX];
    property_get(key, value, "<unset>");
    return value;
}

TEST(PlatformPropertiesEnvTest, StoreIsSeededOnceFromLmProperties) {
    struct Case {
        const char* key;
        const char* expected;
    };
    // The last two entries look for lines that must not have become properties.
    const Case cases[] = {
        {"ro.lm.seeded", "1"},
        {"persist.lm.spaced", "two words"},
        {"vendor.lm.url", "http://host/?a=b#c"},
        {"ro.lm.commented", "<unset>"},
        {"a line without an equals sign", "<unset>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get(c.key), c.expected) << c.key;
    }

    // Clearing must not lead to a second seeding on the next read. The value "2" gives the reset
    // something to remove, so the last check shows that neither "2" nor the seeded "1" is left.
    platform::clearProperties();
    EXPECT_EQ(get("ro.lm.seeded"), "<unset>");
    ASSERT_EQ(property_set("ro.lm.seeded", "2"), 0);
    platform::resetForTest();
    EXPECT_EQ(get("ro.lm.seeded"), "<unset>");
}

}  // namespace
}  // namespace lm::test
