/*
 * Builds the feature index under the mutex and gives readers a separate copy through one atomic
 * pointer, which is why lookups need no lock. Features enter the pending index first; publishing
 * copies that index and stores the pointer, retiring stores null. The FeatureStats objects belong
 * to a list that no code here shrinks, so a pointer handed out earlier stays valid after
 * retirement.
 */
#include "ModuleStats.h"

#include <lm/Feature.h>

#include <new>

namespace lm {

// In static storage, never destroyed, and never allocated: counting must not fail for memory.
ModuleStats& ModuleStats::instance() {
    alignas(ModuleStats) static unsigned char storage[sizeof(ModuleStats)];
    // Only the pointer is a static object, so no ModuleStats destructor is registered for process
    // exit. The language runs this initialisation once, even when several threads arrive together.
    static ModuleStats* const stats = new (storage) ModuleStats();
    return *stats;
}

const char* ModuleStats::phaseName(Phase phase) {
    switch (phase) {
        case Phase::kNotCreated:
            return "not created";
        case Phase::kStarting:
            return "starting";
        case Phase::kReady:
            return "ready";
        case Phase::kStopping:
            return "stopping";
        case Phase::kShutDown:
            return "shut down";
        case Phase::kNotReady:
            return "not ready";
    }
    return "unknown";
}

void ModuleStats::countFeedback(uint32_t id) {
    // The check keeps the subtraction below inside the array: the first id maps to slot 0, and ids
    // outside the range are ignored.
    if (id >= kFirstFeedbackId && id <= kLastFeedbackId) {
        feedbackAnswers[id - kFirstFeedbackId].fetch_add(1, std::memory_order_relaxed);
    }
}

void ModuleStats::recordConstructor(const Feature& feature, uint64_t ns) {
    lm::LockGuard lock(mMutex);
    // A discarded feature's entry is overwritten by a later feature at the same address.
    mConstructorNs[&feature] = ns;
}

FeatureStats& ModuleStats::add(const Feature& feature) {
    lm::LockGuard lock(mMutex);
    mFeatures.push_back(std::make_unique<FeatureStats>(feature.mName));
    FeatureStats* stats = mFeatures.back().get();
    auto constructed = mConstructorNs.find(&feature);
    if (constructed != mConstructorNs.end()) {
        stats->constructor.record(constructed->second);
        // Erased once handed over, so a later feature at this address cannot inherit the time.
        mConstructorNs.erase(constructed);
    }
    mPending.byKey[&feature] = stats;
    mPending.byKey[&feature.mFeatureInfo] = stats;
    mPending.byKey[&feature.mFeatureState] = stats;
    // emplace keeps an existing entry, so the first feature of a name wins, while the address keys
    // above take the latest.
    mPending.byName.emplace(feature.mName, stats);
    return *stats;
}

FeatureStats& ModuleStats::addUnbound(const std::string& name) {
    lm::LockGuard lock(mMutex);
    mFeatures.push_back(std::make_unique<FeatureStats>(name));
    return *mFeatures.back();
}

void ModuleStats::publish() {
    lm::LockGuard lock(mMutex);
    // Later add() calls change only mPending, never this copy. The release store pairs with the
    // acquire load in the lookups, so a reader that sees the pointer sees the filled maps.
    mPublished.push_back(std::make_unique<Index>(mPending));
    mIndex.store(mPublished.back().get(), std::memory_order_release);
}

void ModuleStats::retire() {
    lm::LockGuard lock(mMutex);
    // Emptied so that a later publish() cannot bring back keys of destroyed features.
    mPending = Index();
    mIndex.store(nullptr, std::memory_order_release);
}

FeatureStats* ModuleStats::of(const void* key) const {
    const Index* index = mIndex.load(std::memory_order_acquire);
    if (index == nullptr) {
        return nullptr;
    }
    auto found = index->byKey.find(key);
    return found != index->byKey.end() ? found->second : nullptr;
}

FeatureStats* ModuleStats::named(const std::string& name) const {
    const Index* index = mIndex.load(std::memory_order_acquire);
    if (index == nullptr) {
        return nullptr;
    }
    auto found = index->byName.find(name);
    return found != index->byName.end() ? found->second : nullptr;
}

std::vector<const FeatureStats*> ModuleStats::features() const {
    lm::LockGuard lock(mMutex);
    std::vector<const FeatureStats*> all;
    for (const auto& stats : mFeatures) {
        all.push_back(stats.get());
    }
    return all;
}

}  // namespace lm
