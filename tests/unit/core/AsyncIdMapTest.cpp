/*
 * Checks the hint name table that AsyncIdMap holds against the constants and lookups of
 * lm/HintIds.h. The first test pins the table's size, two ids and the exactness of name matching;
 * the second walks kHintNames and compares both lookup directions with the map.
 */
#include <gtest/gtest.h>
#include <lm/HintIds.h>

#include <set>
#include <string>

#include "AsyncIdMap.h"

namespace {

TEST(AsyncIdMapTest, NamesMatchExactly) {
    AsyncIdMap table;
    EXPECT_EQ(table.mIdMap.size(), 34u);
    // 4160 is 0x1040, one below VENDOR_HINT_DISPLAY_ON (0x1041).
    EXPECT_EQ(table.mIdMap.at("VENDOR_HINT_DISPLAY_OFF"), 4160u);
    EXPECT_EQ(table.mIdMap.at("VENDOR_HINT_DELVO_THREAD_PIPELINE"), 0x104Fu);
    // Near misses in case, surrounding blanks and length must all fail; hintId reports an unknown
    // name as 0.
    for (const char* missing : {"vendor_hint_display_off", "VENDOR_HINT_DISPLAY_OFF ",
                                " VENDOR_HINT_DISPLAY_OFF", "VENDOR_HINT_DISPLAY", ""}) {
        EXPECT_EQ(table.mIdMap.count(missing), 0u) << "'" << missing << "'";
        EXPECT_EQ(lm::hintId(missing), 0u) << "'" << missing << "'";
    }
}

// The SDK's named constants and lookups are the table the module registers and parses with.
TEST(AsyncIdMapTest, SdkNamesAreTheTable) {
    static_assert(lm::hintId("VENDOR_HINT_ACTIVITY_START") == lm::VENDOR_HINT_ACTIVITY_START);
    static_assert(lm::VENDOR_HINT_DISPLAY_ON == 0x1041);
    AsyncIdMap table;
    // With equal sizes and distinct ids, finding each SDK name in the map also proves that the map
    // holds no extra name.
    ASSERT_EQ(lm::kHintCount, table.mIdMap.size());
    std::set<uint32_t> ids;
    for (const lm::HintName& hint : lm::kHintNames) {
        EXPECT_EQ(table.mIdMap.at(hint.name), hint.id) << hint.name;
        EXPECT_EQ(lm::hintId(hint.name), hint.id) << hint.name;
        EXPECT_STREQ(lm::hintName(hint.id), hint.name);
        EXPECT_FALSE(lm::isFeedbackId(hint.id)) << hint.name;
        ids.insert(hint.id);
    }
    EXPECT_EQ(ids.size(), lm::kHintCount) << "two names share an id";
    EXPECT_EQ(lm::hintName(0x1600), nullptr);
    EXPECT_EQ(lm::hintId(nullptr), 0u);
    EXPECT_TRUE(lm::isFeedbackId(lm::kFeedbackFirst) && lm::isFeedbackId(lm::kFeedbackLast));
    EXPECT_FALSE(lm::isFeedbackId(lm::kFeedbackFirst - 1) ||
                 lm::isFeedbackId(lm::kFeedbackLast + 1));
}

}  // namespace
