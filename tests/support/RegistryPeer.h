// Test access to a registry's map pointer, to see when the map is created and what it holds
// without creating it.
#pragma once

#include <lm/RegistryBase.h>

namespace lm::test {

class RegistryPeer {
  public:
    // The map as it is now; null before its first use.
    template <class T, class Info>
    static const typename RegistryBase<T, Info>::Map* classList() {
        lm::LockGuard lock(RegistryBase<T, Info>::mMutex);
        return RegistryBase<T, Info>::classList;
    }
};

}  // namespace lm::test
