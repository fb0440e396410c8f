// One trigger entry of a feature's configuration: a hint id, the hint type it is limited to, and
// whether it is a primary trigger of its meter. A plain value; copies share nothing.
#pragma once

#include <cstdint>
#include <tuple>

struct AsyncInfo {
    static constexpr int32_t kAnyType = -1;

    bool primary = true;
    uint32_t asyncId = 0;  // 0 when the configured hint name is unknown
    int32_t asyncType = kAnyType;

    // By id, then type, then primary flag (false first): the order of a meter's trigger set.
    bool operator<(const AsyncInfo& other) const {
        return std::tie(asyncId, asyncType, primary) <
               std::tie(other.asyncId, other.asyncType, other.primary);
    }
};
