// Loading the module registers its hint ids with the host glue, once per load.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <algorithm>

#include "GlueRecord.h"
#include "ModuleHost.h"

namespace {

// The ids of every named hint, in the order of the name table.
const std::vector<int> kNamedHintIds = {
    0x1081, 0x1042, 0x1040, 0x1041, 0x1043, 0x1044, 0x1045, 0x1001, 0x1002, 0x1003, 0x1004, 0x1093,
    0x1092, 0x1047, 0x1046, 0x1048, 0x1049, 0x104A, 0x104B, 0x104C, 0x104D, 0x104E, 0x104F, 0x1080,
    0x1007, 0x1051, 0x1052, 0x10A0, 0x10A1, 0x10A2, 0x10A3, 0x10A4, 0x1054, 0x1055};

TEST(HintRegistrationTest, LoadingRegistersTheFeedbackBoundsAndEveryNamedHintOnce) {
    ASSERT_TRUE(lm::host::hintRegistrations().empty());
    lm::test::loadModule(LM_MODULE_PATH);
    void* again = dlopen(LM_MODULE_PATH, RTLD_NOW);  // the same load, counted twice
    ASSERT_NE(again, nullptr);

    auto registrations = lm::host::hintRegistrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].library, "liblearningmodule.so");
    const std::vector<int>& ids = registrations[0].ids;
    ASSERT_EQ(ids.size(), 36u);
    EXPECT_EQ(ids[0], 0x1600);
    EXPECT_EQ(ids[1], 0x1632);
    std::vector<int> named(ids.begin() + 2, ids.end());
    std::vector<int> expected = kNamedHintIds;
    std::sort(named.begin(), named.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(named, expected);
}

}  // namespace
