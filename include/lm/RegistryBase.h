// The plug-in class registries: a map from class name to factory for features
// (RegistryBase<Feature, FeatureInfo>) and for meters (RegistryBase<Meter, MeterInfo>).
//
// Plug-in libraries add their factories while they are being opened (see PluginRegistration.h);
// the module creates objects by name. The operations are inline and run in every library, but
// the two static members of each registry are defined once, in the module, and exported, so every
// library works on the same map under the same mutex. Every operation takes the registry's mutex;
// a factory runs with it held and must not use the same registry. Lock order: the feature
// registry's mutex before the meter registry's.
//
// A plug-in registers through add() (PluginRegistration.h does it), or by locking mMutex, taking
// the map from getMap() and inserting into it. The map pointer itself is private: it is created
// once and never replaced.
#pragma once

#include <lm/Export.h>
#include <lm/FeatureInfo.h>
#include <lm/Log.h>
#include <lm/MeterInfo.h>
#include <lm/internal/Mutex.h>

#include <new>
#include <string>
#include <unordered_map>

class Feature;
class Meter;

namespace lm {
// The component string of each registry's log lines.
template <class T>
struct RegistryComponent;
template <>
struct RegistryComponent<Feature> {
    static constexpr const char* kName = "Registry";
};
template <>
struct RegistryComponent<Meter> {
    static constexpr const char* kName = "MeterRegistry";
};
}  // namespace lm

namespace lm::test {
class RegistryPeer;
}

template <class T, class Info>
class LM_EXPORT RegistryBase {
  public:
    // Makes a new object from its own copy of the configuration; null refuses.
    using Factory = T* (*)(Info);
    using Map = std::unordered_map<std::string, Factory>;

    // The map, created on first use; null when it cannot be allocated. Call with mMutex held.
    static Map* getMap() LM_REQUIRES(mMutex) {
        if (classList == nullptr) {
            classList = new (std::nothrow) Map();
            if (classList != nullptr) {
                classList->max_load_factor(1.0f);
            }
        }
        return classList;
    }

    // The object that the factory registered under `name` makes from a copy of `info`; null when
    // nothing is registered under `name` or the factory refuses. The caller owns the object.
    static T* get(const std::string& name, Info info) LM_EXCLUDES(mMutex) {
        lm::LockGuard lock(mMutex);
        Map* map = getMap();
        if (map == nullptr) {
            LM_LOGE(kComponent, "getMap() returned nullptr");
            return nullptr;
        }
        auto entry = map->find(name);
        if (entry == map->end()) {
            return nullptr;
        }
        // The factory runs with mMutex held; that it leaves this registry alone is its own rule,
        // which no annotation reaches through the pointer.
        return entry->second(info);
    }

    // Forgets the factory registered under `name`, if any.
    static void remove(const std::string& name) LM_EXCLUDES(mMutex) {
        lm::LockGuard lock(mMutex);
        Map* map = getMap();
        if (map == nullptr) {
            LM_LOGE(kComponent, "getMap() returned nullptr");
            return;
        }
        map->erase(name);
    }

    // Registers `factory` under `name`. A name that is already registered keeps its first factory.
    // Returns false when the factory was not registered.
    static bool add(const std::string& name, Factory factory) LM_EXCLUDES(mMutex) {
        lm::LockGuard lock(mMutex);
        Map* map = getMap();
        if (map == nullptr) {
            LM_LOGE(kComponent, "getMap() returned nullptr");
            return false;
        }
        if (!map->emplace(name, factory).second) {
            LM_LOGE(kComponent, "%s is already registered, keeping the first factory",
                    name.c_str());
            return false;
        }
        return true;
    }

  private:
    friend class lm::test::RegistryPeer;

    // Reached only through getMap().
    static Map* classList LM_GUARDED_BY(mMutex);

  public:
    // Guards classList and the map behind it. The order of the two registries' mutexes is a rule
    // between two specialisations, which the annotations cannot state.
    static lm::Mutex mMutex;

  private:
    static constexpr const char* kComponent = lm::RegistryComponent<T>::kName;
};

// Defined in the module.
template <>
RegistryBase<Feature, FeatureInfo>::Map* RegistryBase<Feature, FeatureInfo>::classList;
template <>
lm::Mutex RegistryBase<Feature, FeatureInfo>::mMutex;
template <>
RegistryBase<Meter, MeterInfo>::Map* RegistryBase<Meter, MeterInfo>::classList;
template <>
lm::Mutex RegistryBase<Meter, MeterInfo>::mMutex;
