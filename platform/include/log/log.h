// Host build of the Android logging call. The module logs through this one function; on Linux
// lmplatform writes each message as one logcat-style line (see lm_host_platform.h for the knobs).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT,
    ANDROID_LOG_VERBOSE,
    ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,
    ANDROID_LOG_WARN,
    ANDROID_LOG_ERROR,
    ANDROID_LOG_FATAL,
    ANDROID_LOG_SILENT,
} android_LogPriority;

// Formats one message and hands it to the log. Returns the number of bytes written, or a negative
// value when nothing could be written. Safe to call from any thread.
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((visibility("default"), format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif
