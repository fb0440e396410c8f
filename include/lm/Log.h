// The one logging helper of the module and its plug-ins. Every message goes to the Android log at
// error priority as "<component>: <function>() <line>: <text>", or "<function>() <line>: <text>"
// for the few messages that carry no component.
#pragma once

#include <log/log.h>

#define LM_LOG_TAG "ANDR-PERF-LM"

// Logs `fmt` with the tag "ANDR-PERF-LM" and the prefix "<component>: <function>() <line>: ".
#define LM_LOGE(component, fmt, ...) LM_LOGE_TAG(LM_LOG_TAG, component, fmt, ##__VA_ARGS__)

// As LM_LOGE, with another tag.
#define LM_LOGE_TAG(tag, component, fmt, ...) \
    LM_LOG_PRINT(tag, component, __func__, fmt, ##__VA_ARGS__)

// As LM_LOGE, from a helper that logs on behalf of the operation named `function`.
#define LM_LOGE_FOR(function, component, fmt, ...) \
    LM_LOG_PRINT(LM_LOG_TAG, component, function, fmt, ##__VA_ARGS__)

#define LM_LOG_PRINT(tag, component, function, fmt, ...)                                  \
    __android_log_print(ANDROID_LOG_ERROR, tag, "%s: %s() %d: " fmt, component, function, \
                        __LINE__, ##__VA_ARGS__)

// Logs `fmt` with the given tag and the prefix "<function>() <line>: ", without a component.
#define LM_LOGE_BARE(tag, fmt, ...) \
    __android_log_print(ANDROID_LOG_ERROR, tag, "%s() %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)
