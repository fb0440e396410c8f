// The registries' state, defined once for the module and every plug-in library. The mutexes are
// constant-initialised, so they are usable from the plug-ins' static initialisers whatever the
// order of initialisation; the maps are created on first use and never freed.
#include <lm/RegistryBase.h>

template <>
LM_EXPORT RegistryBase<Feature, FeatureInfo>::Map* RegistryBase<Feature, FeatureInfo>::classList =
    nullptr;
template <>
LM_EXPORT lm::Mutex RegistryBase<Feature, FeatureInfo>::mMutex{};
template <>
LM_EXPORT RegistryBase<Meter, MeterInfo>::Map* RegistryBase<Meter, MeterInfo>::classList = nullptr;
template <>
LM_EXPORT lm::Mutex RegistryBase<Meter, MeterInfo>::mMutex{};
