// What the module did, for the dump: the counters of the host boundary and the trigger queue, and
// one FeatureStats per feature.
//
// One instance per process, created on first use and never destroyed, so that the dump, late host
// calls and the module's threads may use it at any moment, before the module exists and after it
// has shut down. Counters are relaxed atomics. The features' counters are found by the objects
// that count (the feature, its FeatureInfo, its FeatureState) through an index that the core
// publishes once start-up has created every feature; lookups take no lock, and before publication
// (or after retire) they find nothing and nothing is counted.
#pragma once

#include <lm/HintIds.h>
#include <lm/internal/Mutex.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "DropLine.h"
#include "FeatureStats.h"

class Feature;

namespace lm {

class ModuleStats {
  public:
    static constexpr uint32_t kFirstFeedbackId = lm::kFeedbackFirst;
    static constexpr uint32_t kLastFeedbackId = lm::kFeedbackLast;

    static ModuleStats& instance();

    // The module's life, as the dump reports it.
    enum class Phase { kNotCreated, kStarting, kReady, kStopping, kShutDown, kNotReady };
    void setPhase(Phase phase) { mPhase.store(phase, std::memory_order_release); }
    Phase phase() const { return mPhase.load(std::memory_order_acquire); }
    static const char* phaseName(Phase phase);
    // Start-up ended without the module becoming ready (not when shutdown has begun).
    void endStartUp() {
        Phase starting = Phase::kStarting;
        mPhase.compare_exchange_strong(starting, Phase::kNotReady, std::memory_order_acq_rel);
    }

    // Host calls: hints queued (answered 0), refused before ready and after stop; feedback
    // answers by id (the feature's answer came back) and requests that failed.
    std::atomic<uint64_t> accepted{0};
    std::atomic<uint64_t> refusedNotReady{0};
    std::atomic<uint64_t> refusedStopped{0};
    std::atomic<uint64_t> feedbackFailures{0};
    std::atomic<uint64_t> entryExceptions{0};
    std::atomic<uint64_t> feedbackAnswers[kLastFeedbackId - kFirstFeedbackId + 1] = {};
    void countFeedback(uint32_t id);
    // Synchronous requests, whose answer the host never sees: how many, and the latest answer
    // (stored before the count moves, so a reader that saw the count move reads its answer when
    // one host thread makes the calls).
    std::atomic<uint64_t> syncRequests{0};
    std::atomic<int32_t> lastSyncAnswer{0};

    // Trigger queue: taken by the core thread, and discarded by overflows. accepted = dispatched +
    // lost + queued.
    std::atomic<uint64_t> dispatched{0};
    std::atomic<uint64_t> triggerOverflows{0};
    std::atomic<uint64_t> triggersLost{0};
    std::atomic<int32_t> triggerLimit{0};
    DropLine triggerDrops;

    // The time the factory took to create `feature`, kept until add() gives the feature its stats.
    void recordConstructor(const Feature& feature, uint64_t ns) LM_EXCLUDES(mMutex);
    // Called by the core thread as it creates each feature; the stats stay when the feature goes.
    FeatureStats& add(const Feature& feature) LM_EXCLUDES(mMutex);
    // Stats that no lookup finds: a feature whose constructor threw.
    FeatureStats& addUnbound(const std::string& name) LM_EXCLUDES(mMutex);
    // Lookups from now on find every feature added so far.
    void publish() LM_EXCLUDES(mMutex);
    // Lookups find nothing any more (shutdown, before the features are destroyed).
    void retire() LM_EXCLUDES(mMutex);

    // The stats of the feature that owns `key` (the feature, its FeatureInfo or FeatureState).
    FeatureStats* of(const void* key) const;
    // The stats of the first published feature named `name`.
    FeatureStats* named(const std::string& name) const;
    // Every feature's stats, in creation order (the dump).
    std::vector<const FeatureStats*> features() const LM_EXCLUDES(mMutex);

  private:
    struct Index {
        std::unordered_map<const void*, FeatureStats*> byKey;
        std::unordered_map<std::string, FeatureStats*> byName;
    };

    ModuleStats() = default;

    std::atomic<Phase> mPhase{Phase::kNotCreated};
    std::atomic<const Index*> mIndex{nullptr};

    mutable lm::Mutex mMutex;  // guards everything below; never held while plug-in code runs
    std::vector<std::unique_ptr<FeatureStats>> mFeatures LM_GUARDED_BY(mMutex);
    Index mPending LM_GUARDED_BY(mMutex);
    std::unordered_map<const Feature*, uint64_t> mConstructorNs
        LM_GUARDED_BY(mMutex);  // until add()
    // Published indexes stay: a lookup may still hold an older one.
    std::vector<std::unique_ptr<Index>> mPublished LM_GUARDED_BY(mMutex);
};

}  // namespace lm
