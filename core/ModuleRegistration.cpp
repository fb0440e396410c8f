// Registers the module's hint ids with the host glue when the library is loaded, before the host
// can call an entry point: the feedback range bounds, then every id of the hint name table.
//
// This file comes last in the module's source list, so the load-time call runs after the static
// initialisation of the other files.
#include <HintBridge.h>
#include <lm/HintIds.h>

#include <vector>

#include "AsyncIdMap.h"

namespace {
constexpr char kModuleName[] = "liblearningmodule.so";
}  // namespace

__attribute__((constructor)) void initialize() {
    AsyncIdMap table;
    std::vector<int> ids{static_cast<int>(lm::kFeedbackFirst), static_cast<int>(lm::kFeedbackLast)};
    ids.reserve(2 + table.mIdMap.size());
    for (const auto& entry : table.mIdMap) {
        ids.push_back(static_cast<int>(entry.second));
    }
    HintBridge bridge(kModuleName, ids.data(), static_cast<int>(ids.size()));
}
