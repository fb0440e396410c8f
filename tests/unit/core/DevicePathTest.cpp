/*
 * Sets LM_ROOT to several values and checks the path devicePath builds: an unset or empty root
 * changes nothing, and trailing slashes of the root are dropped, so "/tmp/x//" and
 * "/vendor/etc/lm/a.xml" join with one slash.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "DevicePath.h"

namespace {

TEST(DevicePathTest, ResolvesDevicePathsUnderTheRoot) {
    struct Case {
        const char* root;  // null: LM_ROOT unset
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "/data/vendor/lm/", "/data/vendor/lm/"},
        {"", "/vendor/etc/lm/", "/vendor/etc/lm/"},
        {"/tmp/x", "/data/vendor/lm/", "/tmp/x/data/vendor/lm/"},
        {"/tmp/x/", "/sys/class/power_supply/battery/status",
         "/tmp/x/sys/class/power_supply/battery/status"},
        {"/tmp/x//", "/vendor/etc/lm/a.xml", "/tmp/x/vendor/etc/lm/a.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root == nullptr ? "(unset)" : c.root);
        if (c.root == nullptr) {
            unsetenv("LM_ROOT");
        } else {
            // Overwrite is 1, or the previous case's root would stay.
            setenv("LM_ROOT", c.root, 1);
        }
        EXPECT_EQ(lm::devicePath(c.path), c.expected);
    }
}

}  // namespace
