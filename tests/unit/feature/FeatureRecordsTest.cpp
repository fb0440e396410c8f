// The configuration records themselves: copies share nothing, and the order of trigger entries.
// (A meter's trigger set and the merged feature trigger map are checked through the parser.)
#include <lm/FeatureXML.h>
#include <lm/HintIds.h>

#include <set>
#include <string>

#include "LmTestEnv.h"
#include "RecordText.h"

namespace {

using lm::test::describe;

class FeatureRecordsTest : public lm::test::LmTest {};

TEST_F(FeatureRecordsTest, CopyIsDeep) {
    std::string path = LM_FEATURE_XML_FIXTURES "/SampleFeature.xml";
    const FeatureInfo original = FeatureXML(path).getFeatureInfo();
    ASSERT_EQ(original.meters.size(), 1u);
    const std::string before = describe(original);

    FeatureInfo copy(original);
    EXPECT_EQ(describe(copy), before);
    copy.name += "Copy";
    copy.triggers[lm::VENDOR_HINT_ACTIVITY_START].insert(3);
    copy.triggers[lm::VENDOR_HINT_KILL].insert(-1);
    copy.meters[0].name = "OtherMeter";
    copy.meters[0].triggers.insert(AsyncInfo{});
    copy.meters[0].fields.push_back("utime");
    copy.meters[0].configs["Rate"] = "10";
    copy.meters[0].samples = 9;
    copy.meters.push_back(MeterInfo{});
    copy.ignoredApps.push_back("a");
    copy.spuriousHintApps.push_back("b");
    copy.intArrays.push_back({1});
    copy.profiles["Weights"][0].push_back(32);
    copy.configs["Enable"] = "0";
    copy.dependsOn.clear();
    copy.pipelinedPackages["SampleGame"][90] = 8;

    EXPECT_EQ(describe(original), before);

    FeatureInfo assigned;
    assigned = original;
    assigned.profiles["Weights"].clear();
    assigned.meters[0].triggers.clear();
    EXPECT_EQ(describe(original), before);
}

// Iterating a std::set exposes the order of AsyncInfo. Id 0x80000000 comes last, as 2147483648,
// where a signed comparison would put it first. Type -1 sorts before 0, where an unsigned
// comparison would put it after. The entry 1/-1/true is given twice and kept once, so six entries
// yield five lines; equality thus depends on the same three fields.
TEST(AsyncInfoOrderTest, ByUnsignedIdThenSignedTypeThenPrimaryFalseFirst) {
    auto entry = [](uint32_t id, int32_t type, bool primary) {
        AsyncInfo info;
        info.asyncId = id;
        info.asyncType = type;
        info.primary = primary;
        return info;
    };
    const std::set<AsyncInfo> triggers = {
        entry(0x80000000u, -1, true), entry(1, 0, false), entry(1, -1, true),
        entry(1, -1, false),          entry(1, -1, true), entry(0, 5, true),
    };
    std::vector<std::string> order;
    for (const AsyncInfo& t : triggers) {
        order.push_back(std::to_string(t.asyncId) + "/" + std::to_string(t.asyncType) + "/" +
                        (t.primary ? "true" : "false"));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"0/5/true", "1/-1/false", "1/-1/true", "1/0/false",
                                               "2147483648/-1/true"}));
}

}  // namespace
