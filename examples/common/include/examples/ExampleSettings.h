// Reading the example features' own settings from their configuration's "Configs" block.
#pragma once

#include <lm/plugin.h>

#include <cstdint>
#include <exception>
#include <string>

namespace examples {

// The integer setting `key` of `info`, or `fallback` when it is missing or not a number (said in
// the log, under `component`).
inline int32_t intSetting(const FeatureInfo& info, const std::string& key, int32_t fallback,
                          const char* component) {
    auto entry = info.configs.find(key);
    if (entry == info.configs.end()) {
        return fallback;
    }
    try {
        return std::stoi(entry->second);
    } catch (const std::exception&) {
        LM_LOGE(component, "bad %s '%s', using %d", key.c_str(), entry->second.c_str(), fallback);
        return fallback;
    }
}

}  // namespace examples
