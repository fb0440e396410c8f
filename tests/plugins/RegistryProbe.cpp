// A plug-in library that registers one feature factory, "RegistryProbe", when it is opened. The
// factory records the record it was given, changes its own copy, and refuses creation (null).
#include "RegistryProbe.h"

#include <lm/PluginRegistration.h>

namespace {

int gCalls = 0;
FeatureInfo gLastInfo;

Feature* probeFactory(FeatureInfo info) {
    ++gCalls;
    gLastInfo = info;
    info.name = "changed by the factory";
    info.configs["Enable"] = "0";
    return nullptr;
}

}  // namespace

LM_REGISTER_FEATURE_FACTORY("RegistryProbe", probeFactory);

extern "C" __attribute__((visibility("default"))) int registryProbeCalls() {
    return gCalls;
}
extern "C" __attribute__((visibility("default"))) const FeatureInfo* registryProbeLastInfo() {
    return &gLastInfo;
}
