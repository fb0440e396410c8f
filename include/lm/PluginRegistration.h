// One line per plug-in class registers its factory when the plug-in library is opened:
//
//     LM_REGISTER_FEATURE(LaunchLearner, "LaunchLearner");   // class derived from Feature
//     LM_REGISTER_METER(LaunchTimeMeter, "LaunchTimeMeter"); // class derived from Meter
//
// The name is the key that configurations use: the feature's "Name" element, a meter's "Name".
// The class needs a constructor that takes its configuration record by value. Objects are made
// with the non-throwing allocation, so an allocation failure yields null (creation refused).
// A factory of one's own can be registered with LM_REGISTER_FEATURE_FACTORY/_METER_FACTORY.
#pragma once

#include <lm/RegistryBase.h>

#include <new>
#include <utility>

namespace lm {

// Registers a factory from a static initialiser of the plug-in library.
template <class T, class Info>
class PluginRegistration {
  public:
    PluginRegistration(const char* name, typename RegistryBase<T, Info>::Factory factory) {
        RegistryBase<T, Info>::add(name, factory);
    }
};

template <class Derived, class T, class Info>
T* createPlugin(Info info) {
    return new (std::nothrow) Derived(std::move(info));
}

}  // namespace lm

#define LM_REGISTRATION_CONCAT_(a, b) a##b
#define LM_REGISTRATION_NAME_(line) LM_REGISTRATION_CONCAT_(lmPluginRegistration_, line)

#define LM_REGISTER_FEATURE_FACTORY(name, factory)                                               \
    static const ::lm::PluginRegistration<Feature, FeatureInfo> LM_REGISTRATION_NAME_(__LINE__)( \
        name, factory)
#define LM_REGISTER_METER_FACTORY(name, factory)                                             \
    static const ::lm::PluginRegistration<Meter, MeterInfo> LM_REGISTRATION_NAME_(__LINE__)( \
        name, factory)

#define LM_REGISTER_FEATURE(Class, name) \
    LM_REGISTER_FEATURE_FACTORY(name, (&::lm::createPlugin<Class, Feature, FeatureInfo>))
#define LM_REGISTER_METER(Class, name) \
    LM_REGISTER_METER_FACTORY(name, (&::lm::createPlugin<Class, Meter, MeterInfo>))
