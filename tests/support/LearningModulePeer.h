// Test access to the learning core's private parts: the state that the unit tests set up or read,
// and the thread bodies they run on a thread of their own.
#pragma once

#include <atomic>
#include <vector>

#include "LearningModule.h"

namespace lm::test {

class LearningModulePeer {
  public:
    static LearningModule& module() { return LearningModule::getInstance(); }

    // Lets requests through as if start-up had finished.
    static void markReady() { module().mReady.store(true, std::memory_order_release); }
    static bool ready() { return module().mReady.load(std::memory_order_acquire); }

    static WaitingQueue<TriggerInfo>& triggerQueue() { return module().mTriggerQueue; }
    static PerfOutputFeedback* feedback() { return module().mFeedback; }
    static std::vector<Feature*>& features() { return module().mFeatures; }

    static void detectAndRunIdle(bool force) { module().detectAndRunIdle(force); }
    static std::atomic<bool>& idleStop() { return module().mIdleStop; }
    static bool idleRunning() { return module().mIdleRunning.load(std::memory_order_acquire); }

    static void alterFeaturesRegistered(std::vector<Feature*>& features) {
        module().alterFeaturesRegistered(features);
    }
};

}  // namespace lm::test
