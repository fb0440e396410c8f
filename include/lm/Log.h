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

namespace lm {

// The opening words of the line a catch-all logs: "<withWhat>: <what>" for a std::exception,
// "<withoutWhat>" for anything else. Each part of the module keeps the spelling its log has
// always shown, so the lines that hosts and tests match stay as they are.
struct CaughtWords {
    const char* withWhat;
    const char* withoutWhat;
};
inline constexpr CaughtWords kExceptionCaught{"Exception caught", "Exception caught"};  // core
inline constexpr CaughtWords kCaughtException{"Caught exception", "Caught Exception"};  // db
inline constexpr CaughtWords kCaughtExceptionCapital{"Caught Exception", "Caught Exception"};

// The pieces of one catch-all line, each a string to print as it is (empty when absent).
struct CaughtLine {
    constexpr CaughtLine(const CaughtWords& words, const char* what, const char* where)
        : head(what != nullptr ? words.withWhat : words.withoutWhat),
          colon(what != nullptr ? ": " : ""),
          what(what != nullptr ? what : ""),
          in(where != nullptr ? " in " : ""),
          where(where != nullptr ? where : "") {}
    const char* head;
    const char* colon;
    const char* what;
    const char* in;
    const char* where;
};

}  // namespace lm

// Logs the line of a catch-all: "<words>[: <what>][ in <where>]" followed by `tail` (a format
// string, with its arguments), where `what` (an exception's text) and `where` (the operation) may
// be nullptr. Allocates nothing, so it also serves a handler of std::bad_alloc:
//   catch (const std::exception& e) {
//       LM_LOGE_CAUGHT(kComponent, lm::kExceptionCaught, e.what(), __func__);
//   } catch (...) {
//       LM_LOGE_CAUGHT(kComponent, lm::kExceptionCaught, nullptr, __func__);
//   }
#define LM_LOGE_CAUGHT(component, words, whatText, whereText) \
    LM_LOGE_CAUGHT_AS(LM_LOG_TAG, __func__, component, words, whatText, whereText, "")

// As LM_LOGE_CAUGHT, with the tag and the function of the prefix given and a tail.
#define LM_LOGE_CAUGHT_AS(tag, function, component, words, whatText, whereText, tail, ...)       \
    do {                                                                                         \
        const ::lm::CaughtLine lmCaughtLine((words), (whatText), (whereText));                   \
        LM_LOG_PRINT(tag, component, function, "%s%s%s%s%s" tail, lmCaughtLine.head,             \
                     lmCaughtLine.colon, lmCaughtLine.what, lmCaughtLine.in, lmCaughtLine.where, \
                     ##__VA_ARGS__);                                                             \
    } while (0)
