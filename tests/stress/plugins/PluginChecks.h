// What the stress tests' feature plug-ins share: reading a setting of their configuration, and
// noticing plug-in code that runs after the library's own static objects were destroyed at exit.
// Each plug-in library includes this once and gets its own copy (hidden symbols).
#pragma once

#include <lm/FeatureInfo.h>

#include <atomic>
#include <string>

#include "probe/TestProbe.h"

namespace lm::test::plugin {

// Raised when the library's static objects are destroyed; trivially destructible itself, so it
// stays readable afterwards.
inline std::atomic<bool> gFinalized{false};
struct LibraryLifetime {
    ~LibraryLifetime() { gFinalized.store(true); }
};
inline LibraryLifetime gLifetime;

// Records "after-finalize NAME OPERATION" when called after the library's statics went.
inline void checkAlive(const std::string& name, const char* operation) {
    if (gFinalized.load()) {
        lm::probe::record("after-finalize " + name + " " + operation);
    }
}

inline std::string setting(const FeatureInfo& info, const std::string& key,
                           const std::string& fallback) {
    auto entry = info.configs.find(key);
    return entry != info.configs.end() ? entry->second : fallback;
}

}  // namespace lm::test::plugin
