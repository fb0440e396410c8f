/*
 * Fills the map at construction, with buckets reserved first to avoid rehashing.
 */
#include "AsyncIdMap.h"

#include <lm/HintIds.h>

AsyncIdMap::AsyncIdMap() {
    mIdMap.max_load_factor(1.0f);
    mIdMap.reserve(lm::kHintCount);
    for (const auto& [name, id] : lm::kHintNames) {
        mIdMap.emplace(name, id);
    }
}
