// The registries as plug-ins see them: this program links the module, and the probe plug-in
// registers itself when it is opened.
#include <dlfcn.h>
#include <lm/HintIds.h>
#include <lm/RegistryBase.h>

#include "LmTestEnv.h"
#include "RegistryPeer.h"
#include "RegistryProbe.h"

namespace {

using FeatureRegistry = RegistryBase<Feature, FeatureInfo>;
using MeterRegistry = RegistryBase<Meter, MeterInfo>;

// The registries' maps as they are, without creating them.
const FeatureRegistry::Map* featureMap() {
    // Null until the first registration or lookup creates the map, so callers check the pointer
    // before they read through it.
    return lm::test::RegistryPeer::classList<Feature, FeatureInfo>();
}
const MeterRegistry::Map* meterMap() {
    return lm::test::RegistryPeer::classList<Meter, MeterInfo>();
}

class RegistryTest : public lm::test::LmTest {
  protected:
    template <typename Fn>
    static Fn probe(void* handle, const char* name) {
        // dlsym looks for the exact symbol name, so the plug-in must export its functions
        // unmangled. A missing name gives null, which the caller has to check before calling.
        return reinterpret_cast<Fn>(dlsym(handle, name));
    }
};

TEST_F(RegistryTest, LookupBeforeAnyRegistrationCreatesAnEmptyMap) {
    // Nothing may have created the feature map before this line: a map left by an earlier add or
    // get would fail the check.
    ASSERT_EQ(featureMap(), nullptr);
    EXPECT_EQ(FeatureRegistry::get("Anything", FeatureInfo{}), nullptr);
    ASSERT_NE(featureMap(), nullptr);
    EXPECT_TRUE(featureMap()->empty());

    EXPECT_EQ(MeterRegistry::get("AnyMeter", MeterInfo{}), nullptr);
    ASSERT_NE(meterMap(), nullptr);
    EXPECT_TRUE(meterMap()->empty());
    EXPECT_TRUE(mLog->records().empty()) << mLog->dump();
}

TEST_F(RegistryTest, PluginRegistersWhenOpenedAndItsFactoryGetsACopy) {
    // Static initializers run before dlopen returns, so the registration is already in the map for
    // the checks below. The two function pointers taken from the handle point into the library,
    // which must stay loaded while they are used.
    void* plugin = dlopen(LM_REGISTRY_PROBE, RTLD_NOW);
    ASSERT_NE(plugin, nullptr) << dlerror();
    auto calls = probe<int (*)()>(plugin, "registryProbeCalls");
    auto lastInfo = probe<const FeatureInfo* (*)()>(plugin, "registryProbeLastInfo");
    ASSERT_NE(calls, nullptr);
    ASSERT_NE(lastInfo, nullptr);
    ASSERT_NE(featureMap(), nullptr);
    EXPECT_EQ(featureMap()->count("RegistryProbe"), 1u);

    FeatureInfo info;
    info.name = "RegistryProbe";
    info.configs["Enable"] = "1";
    info.triggers[lm::VENDOR_HINT_ACTIVITY_START].insert(-1);
    // Null comes back here just as it does for an unknown name, so the call count is what shows
    // that the factory ran.
    EXPECT_EQ(FeatureRegistry::get(info.name, info), nullptr);
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(lastInfo()->name, "RegistryProbe");
    EXPECT_EQ(lastInfo()->triggers.at(lm::VENDOR_HINT_ACTIVITY_START).count(-1), 1u);
    // The factory changed its own copy only.
    EXPECT_EQ(info.name, "RegistryProbe");
    EXPECT_EQ(info.configs.at("Enable"), "1");

    FeatureRegistry::remove("RegistryProbe");
    EXPECT_EQ(FeatureRegistry::get("RegistryProbe", info), nullptr);
    // Still 1: the lookup after the removal did not reach the factory.
    EXPECT_EQ(calls(), 1);
}

TEST_F(RegistryTest, RemoveOfAnUnknownNameChangesNothing) {
    ASSERT_TRUE(FeatureRegistry::add("Known", [](FeatureInfo) -> Feature* { return nullptr; }));
    FeatureRegistry::remove("Unknown");
    ASSERT_NE(featureMap(), nullptr);
    EXPECT_EQ(featureMap()->size(), 1u);
    EXPECT_EQ(featureMap()->count("Known"), 1u);
    EXPECT_TRUE(mLog->records().empty()) << mLog->dump();
}

TEST_F(RegistryTest, SecondRegistrationOfANameKeepsTheFirstFactory) {
    // Static, so the lambda can count its calls without a capture. Both factories return null, so
    // this count is what tells them apart.
    static int made = 0;
    ASSERT_TRUE(FeatureRegistry::add("Twice", [](FeatureInfo) -> Feature* {
        ++made;
        return nullptr;
    }));
    EXPECT_FALSE(FeatureRegistry::add("Twice", [](FeatureInfo) -> Feature* { return nullptr; }));
    FeatureRegistry::get("Twice", FeatureInfo{});
    EXPECT_EQ(made, 1);
    EXPECT_EQ(
        mLog->count("Registry", "add", "Twice is already registered, keeping the first factory"), 1)
        << mLog->dump();
}

}  // namespace
