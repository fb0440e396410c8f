/*
 * Checks that the id table holds 34 names and that lookup is exact: another case, a stray space, a
 * shortened name or an empty one finds nothing.
 */
#include <gtest/gtest.h>

#include "AsyncIdMap.h"

namespace {

TEST(AsyncIdMapTest, NamesMatchExactly) {
    AsyncIdMap table;
    EXPECT_EQ(table.mIdMap.size(), 34u);
    EXPECT_EQ(table.mIdMap.at("VENDOR_HINT_DISPLAY_OFF"), 4160u);
    EXPECT_EQ(table.mIdMap.at("VENDOR_HINT_DELVO_THREAD_PIPELINE"), 0x104Fu);
    for (const char* missing : {"vendor_hint_display_off", "VENDOR_HINT_DISPLAY_OFF ",
                                " VENDOR_HINT_DISPLAY_OFF", "VENDOR_HINT_DISPLAY", ""}) {
        EXPECT_EQ(table.mIdMap.count(missing), 0u) << "'" << missing << "'";
    }
}

}  // namespace
