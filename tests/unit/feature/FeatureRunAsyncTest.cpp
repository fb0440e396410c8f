// The base class's runAsync: it hands a payload to the feature's meta meter when the feature's
// configuration accepts the payload's hint id with the payload's type or with type -1 (any type).
#include <lm/Feature.h>
#include <lm/MetaMeter.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "LmTestEnv.h"

namespace {

// Without meters, a meta meter logs "<feature> Invalid Async" once for each payload handed to it.
class BareMetaMeter : public MetaMeter {
  public:
    using MetaMeter::MetaMeter;
    void handleMeterData(std::vector<Meter*>) override {}
};

class FeatureRunAsyncTest : public lm::test::LmTest {
  protected:
    void SetUp() override {
        LmTest::SetUp();
        mRoot->makeDirs("data/vendor/lm");
    }
};

TEST_F(FeatureRunAsyncTest, TheMetaMeterGetsThePayloadsOfAcceptedIdsAndTypes) {
    using Triggers = std::unordered_map<uint32_t, std::unordered_set<int32_t>>;
    struct Case {
        const char* name;
        Triggers triggers;
        bool metaMeter;
        uint32_t id;
        int32_t type;
        int handed;  // how often the meta meter got the payload
    };
    const Case cases[] = {
        {"the configured type", {{7, {3}}}, true, 7, 3, 1},
        {"a type not configured", {{7, {3}}}, true, 7, 4, 0},
        {"type -1 accepts a type it does not name", {{7, {-1}}}, true, 7, 4, 1},
        {"type -1 accepts type 0", {{7, {-1}}}, true, 7, 0, 1},
        {"type -1 beside the payload's type hands it once", {{7, {-1, 3}}}, true, 7, 3, 1},
        {"an id without an entry", {{7, {-1}}, {8, {}}}, true, 9, 3, 0},
        {"an id with no type", {{7, {-1}}, {8, {}}}, true, 8, 3, 0},
        {"no meta meter", {{7, {-1}}}, false, 7, 3, 0},
    };
    const std::string handed = "Runner Invalid Async";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureInfo info;
        info.name = "Runner";
        info.triggers = c.triggers;
        Feature feature(info);
        BareMetaMeter meta(feature.mFeatureInfo, feature.mFeatureState);
        feature.mMetaMeter = c.metaMeter ? &meta : nullptr;
        const int before = mLog->count("MetaMeter", "handleAsync", handed);
        AsyncTriggerPayload payload;
        payload.asyncId = c.id;
        payload.asyncType = c.type;
        payload.text = "com.example.app";
        feature.runAsync(payload);
        EXPECT_EQ(mLog->count("MetaMeter", "handleAsync", handed) - before, c.handed)
            << mLog->dump();
        feature.mMetaMeter = nullptr;
    }
}

}  // namespace
