// The host's hint ids and the module's feedback ids, by name. Feature configurations name hints
// ("VENDOR_HINT_ACTIVITY_START" in an <AsyncId>); plug-ins, hosts and tools that need the number
// use the constants here instead of repeating it. Header only: constants and constexpr lookups,
// usable from any thread, no state.
#pragma once

#include <cstddef>
#include <cstdint>

// X(name, id) for each of the 34 hints that configurations may name, in the order the module
// registers them with the host.
#define LM_HINT_ID_LIST(X)                       \
    X(VENDOR_HINT_FIRST_LAUNCH_BOOST, 0x1081)    \
    X(VENDOR_HINT_FIRST_DRAW, 0x1042)            \
    X(VENDOR_HINT_DISPLAY_OFF, 0x1040)           \
    X(VENDOR_HINT_DISPLAY_ON, 0x1041)            \
    X(VENDOR_HINT_TAP_EVENT, 0x1043)             \
    X(VENDOR_HINT_APP_WORKLOAD_TYPE, 0x1044)     \
    X(VENDOR_HINT_WORKLOAD_HEAVY, 0x1045)        \
    X(VENDOR_HINT_ACTIVITY_START, 0x1001)        \
    X(VENDOR_HINT_ACTIVITY_STOP, 0x1002)         \
    X(VENDOR_HINT_ACTIVITY_RESUME, 0x1003)       \
    X(VENDOR_HINT_ACTIVITY_PAUSE, 0x1004)        \
    X(VENDOR_HINT_KILL, 0x1093)                  \
    X(VENDOR_HINT_APP_UPDATE, 0x1092)            \
    X(VENDOR_HINT_SENSOR_DATA, 0x1047)           \
    X(VENDOR_HINT_HEADROOM_REGULATOR, 0x1046)    \
    X(VENDOR_HINT_THERMAL_UPDATE, 0x1048)        \
    X(VENDOR_HINT_TOGGLE_GAMEOPT, 0x1049)        \
    X(VENDOR_HINT_DELVO_TOP_APP, 0x104A)         \
    X(VENDOR_HINT_DELVO_RENDER_RATE, 0x104B)     \
    X(VENDOR_HINT_DELVO_LOW_LAT, 0x104C)         \
    X(VENDOR_HINT_DELVO_HIGH_CPUUTIL, 0x104D)    \
    X(VENDOR_HINT_DELVO_LOAD_CHANGED, 0x104E)    \
    X(VENDOR_HINT_DELVO_THREAD_PIPELINE, 0x104F) \
    X(VENDOR_HINT_SCROLL_BOOST, 0x1080)          \
    X(VENDOR_HINT_FD_COUNT, 0x1007)              \
    X(VENDOR_HINT_DRAG_START, 0x1051)            \
    X(VENDOR_HINT_DRAG_END, 0x1052)              \
    X(VENDOR_HINT_BINDAPP, 0x10A0)               \
    X(VENDOR_HINT_WARM_LAUNCH, 0x10A1)           \
    X(VENDOR_HINT_PKG_SPEED, 0x10A2)             \
    X(VENDOR_HINT_PKG_INSTALL, 0x10A3)           \
    X(VENDOR_HINT_PKG_UNINSTALL, 0x10A4)         \
    X(VENDOR_HINT_DELVO_HINT_SCENARIO, 0x1054)   \
    X(VENDOR_HINT_GAME_ACTION_DISABLE, 0x1055)

namespace lm {

// lm::VENDOR_HINT_ACTIVITY_START and so on: the names are the ones configurations use.
#define LM_HINT_ID_CONSTANT(name, id) inline constexpr uint32_t name = id;
LM_HINT_ID_LIST(LM_HINT_ID_CONSTANT)
#undef LM_HINT_ID_CONSTANT

struct HintName {
    const char* name;
    uint32_t id;
};

// Every named hint, in registration order.
inline constexpr HintName kHintNames[] = {
#define LM_HINT_ID_ENTRY(name, id) {#name, id},
    LM_HINT_ID_LIST(LM_HINT_ID_ENTRY)
#undef LM_HINT_ID_ENTRY
};
inline constexpr std::size_t kHintCount = sizeof(kHintNames) / sizeof(kHintNames[0]);

// Feedback questions: synchronous requests with an id in [kFeedbackFirst, kFeedbackLast]. The
// module answers those below through the feature named beside each; every other id of the range
// is answered 0.
inline constexpr uint32_t kFeedbackFirst = 0x1600;
inline constexpr uint32_t kFeedbackLast = 0x1632;
inline constexpr uint32_t kFeedbackAppClass = 0x1601;            // "AppClassifier", key and arg
inline constexpr uint32_t kFeedbackAppGroup = 0x1602;            // by arg: at most 2 or 3 and more
inline constexpr uint32_t kFeedbackPairFirst = 0x1603;           // key, arg and arg2
inline constexpr uint32_t kFeedbackPreferredAppsFirst = 0x1604;  // "PreferredApps", the host's
inline constexpr uint32_t kFeedbackPreferredAppsLast = 0x1607;   // buffer filled with the answer
inline constexpr uint32_t kFeedbackPairSecond = 0x1608;          // key, arg and arg2

constexpr bool isFeedbackId(uint32_t id) {
    return id >= kFeedbackFirst && id <= kFeedbackLast;
}

// The id of a hint name, or 0 (the id configurations get for an unknown name).
constexpr uint32_t hintId(const char* name) {
    if (name == nullptr)
        return 0;
    for (const HintName& hint : kHintNames) {
        const char* a = hint.name;
        const char* b = name;
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == *b)
            return hint.id;
    }
    return 0;
}

// The name of a hint id, or nullptr when no hint of the table has it.
constexpr const char* hintName(uint32_t id) {
    for (const HintName& hint : kHintNames) {
        if (hint.id == id)
            return hint.name;
    }
    return nullptr;
}

}  // namespace lm
