// libcheckconfig.so: a feature library for the files of broken-configs/. It registers a feature
// class under each name those files use; check-config only asks whether a name is registered, so
// the factories make nothing.
#include <lm/plugin.h>

namespace {

Feature* makeNothing(FeatureInfo) {
    return nullptr;
}

}  // namespace

LM_REGISTER_FEATURE_FACTORY("CaseTwin", &makeNothing);
LM_REGISTER_FEATURE_FACTORY("casetwin", &makeNothing);
LM_REGISTER_FEATURE_FACTORY("CycleA", &makeNothing);
LM_REGISTER_FEATURE_FACTORY("CycleB", &makeNothing);
LM_REGISTER_FEATURE_FACTORY("IgnoredType", &makeNothing);
LM_REGISTER_FEATURE_FACTORY("Launch/Boost", &makeNothing);
// "Long" 62 times: 248 characters, too long for a state database's file name.
LM_REGISTER_FEATURE_FACTORY(
    "LongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLong"
    "LongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLong"
    "LongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLongLong",
    &makeNothing);
LM_REGISTER_FEATURE_FACTORY("OffDependency", &makeNothing);
LM_REGISTER_FEATURE_FACTORY("Plain", &makeNothing);
LM_REGISTER_FEATURE_FACTORY("sqlite_Stats", &makeNothing);
LM_REGISTER_FEATURE_FACTORY("SwitchedOff", &makeNothing);
LM_REGISTER_FEATURE_FACTORY("TriggerWithoutId", &makeNothing);
LM_REGISTER_FEATURE_FACTORY("Twin", &makeNothing);
LM_REGISTER_FEATURE_FACTORY("UnknownDependency", &makeNothing);
LM_REGISTER_FEATURE_FACTORY("UnknownHint", &makeNothing);
