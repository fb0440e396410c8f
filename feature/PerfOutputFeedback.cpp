#include "PerfOutputFeedback.h"

#include <lm/FeatureData.h>
#include <lm/FeatureLocator.h>
#include <lm/HintIds.h>

#include <exception>

#include "FeedbackRoutes.h"
#include "HookWatchdog.h"
#include "ModuleStats.h"

namespace {

constexpr int kAppClassId = lm::kFeedbackAppClass;
constexpr int kAppGroupId = lm::kFeedbackAppGroup;
constexpr int kPairFirstId = lm::kFeedbackPairFirst;
constexpr int kPairSecondId = lm::kFeedbackPairSecond;
// The four preferred-applications ids share everything but their two lowest bits.
constexpr unsigned kPreferredAppsIds = lm::kFeedbackPreferredAppsFirst >> 2;
static_assert(lm::kFeedbackPreferredAppsLast >> 2 == kPreferredAppsIds);
constexpr int kMaxSmallGroupArg = lm::kMaxSmallGroupArg;

constexpr const char* kAppClassifier = lm::kAppClassifierFeature;
constexpr const char* kSmallGroups = lm::kSmallGroupsFeature;
constexpr const char* kLargeGroups = lm::kLargeGroupsFeature;
constexpr const char* kPairs = lm::kPairsFeature;
constexpr const char* kPreferredApps = lm::kPreferredAppsFeature;

// Asks the feature `name` through `ask`, watched and counted: its answers, the exceptions that left
// its getData (which still reach the caller), and questions for a feature that is not loaded.
template <typename Ask>
int askFeature(int id, const std::string& name, Ask&& ask) {
    lm::ModuleStats& module = lm::ModuleStats::instance();
    lm::FeatureStats* stats = module.named(name);
    if (stats == nullptr) {
        module.feedbackFailures.fetch_add(1, std::memory_order_relaxed);
    }
    lm::ScopedTiming timing(stats != nullptr ? &stats->getData : nullptr,
                            stats != nullptr ? &stats->getDataLatency : nullptr);
    lm::HookWatchdog::Scope watch(lm::HookWatchdog::Hook::kGetData, name, nullptr, id);
    try {
        const int result = ask();
        if (stats != nullptr) {
            stats->feedbackAnswers.fetch_add(1, std::memory_order_relaxed);
        }
        return result;
    } catch (const std::exception& e) {
        // Other exceptions are counted where they are caught, at the entry point. No catch-all
        // here: a cancelled host thread's unwind passes without being caught and rethrown.
        if (stats != nullptr) {
            stats->recordException(lm::HookWatchdog::Hook::kGetData, e.what());
        }
        throw;
    }
}

}  // namespace

PerfOutputFeedback* PerfOutputFeedback::mInstance = nullptr;
lm::Mutex PerfOutputFeedback::mMutex;

int PerfOutputFeedback::getFeedback(int id, std::string& key, int arg) {
    const char* feature = nullptr;
    if (id == kAppClassId) {
        feature = kAppClassifier;
    } else if (id == kAppGroupId) {
        feature = arg <= kMaxSmallGroupArg ? kSmallGroups : kLargeGroups;
    }
    featureData data;
    if (feature != nullptr && mFeatureLocator != nullptr) {
        std::string name(feature);
        askFeature(id, name, [&] { return mFeatureLocator->getData(name, key, data, arg); });
    }
    return data.value;
}

int PerfOutputFeedback::getFeedback(int id, std::string& key, int arg, int arg2) {
    featureData data;
    if ((id == kPairFirstId || id == kPairSecondId) && mFeatureLocator != nullptr) {
        std::string name(kPairs);
        askFeature(id, name, [&] { return mFeatureLocator->getData(name, key, data, arg, arg2); });
    }
    return data.value;
}

int PerfOutputFeedback::getFeedback(int id, char** out) {
    if ((static_cast<unsigned>(id) >> 2) != kPreferredAppsIds || mFeatureLocator == nullptr) {
        return -1;
    }
    std::string name(kPreferredApps);
    return askFeature(id, name, [&] { return mFeatureLocator->getData(name, id, out); });
}
