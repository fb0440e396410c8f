// Which feature answers each feedback question: the routing of PerfOutputFeedback as data, for the
// module and for tools that ask a feature every question routed to it. Header only, constants.
#pragma once

#include <lm/HintIds.h>

#include <cstdint>

namespace lm {

inline constexpr char kAppClassifierFeature[] = "AppClassifier";
inline constexpr char kSmallGroupsFeature[] = "DuvuzOzoduz";
inline constexpr char kLargeGroupsFeature[] = "VoduvavodUvadurid";
inline constexpr char kPairsFeature[] = "KOVA";
inline constexpr char kPreferredAppsFeature[] = "PreferredApps";

// kFeedbackAppGroup goes to the small groups up to this arg, to the large groups above it.
inline constexpr int kMaxSmallGroupArg = 2;

struct FeedbackRoute {
    uint32_t id;
    int arg;  // the request's type; it picks the feature only for kFeedbackAppGroup
    const char* feature;
};

// Every question that reaches a feature, with an arg that reaches it.
inline constexpr FeedbackRoute kFeedbackRoutes[] = {
    {kFeedbackAppClass, 0, kAppClassifierFeature},
    {kFeedbackAppGroup, kMaxSmallGroupArg, kSmallGroupsFeature},
    {kFeedbackAppGroup, kMaxSmallGroupArg + 1, kLargeGroupsFeature},
    {kFeedbackPairFirst, 0, kPairsFeature},
    {kFeedbackPairSecond, 0, kPairsFeature},
    {kFeedbackPreferredAppsFirst, 0, kPreferredAppsFeature},
    {kFeedbackPreferredAppsFirst + 1, 0, kPreferredAppsFeature},
    {kFeedbackPreferredAppsFirst + 2, 0, kPreferredAppsFeature},
    {kFeedbackPreferredAppsLast, 0, kPreferredAppsFeature},
};
static_assert(kFeedbackPreferredAppsFirst + 3 == kFeedbackPreferredAppsLast);

}  // namespace lm
