// Test and host-program hooks of the platform on Linux. Only tests and the substitute host include
// this header; module and plug-in code never do.
//
// Two builds provide them (CMake option LM_PLATFORM). "substitute": lmplatform implements the
// Android calls itself. "aosp": the calls come from the real liblog, libcutils and libutils, and
// lmplatform adds only what those cannot do on Linux: the property store, the trace mask, sink and
// file behind libcutils' trace functions, and log sinks and files through liblog's logger hook.
//
// All hooks are thread-safe. A sink runs on the thread that logs or traces, under the platform's
// sink lock: it may take locks of its own but must not log or trace itself. Replacing or removing
// a sink waits for a call in progress, so a removed sink is never called again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#define LM_PLATFORM_EXPORT __attribute__((visibility("default")))

namespace lm::platform {

struct LogRecord {
    int priority;
    std::string tag;
    std::string text;  // the formatted message, exactly as the caller produced it
};
using LogSink = std::function<void(const LogRecord&)>;

// Installs a sink that receives every message in addition to the normal output. An empty function
// removes it.
LM_PLATFORM_EXPORT void setLogSink(LogSink sink);

// Redirects the log lines to `path` (appended), as LM_LOG_FILE does; an empty path means stderr
// (in the aosp build, liblog's own stderr output).
LM_PLATFORM_EXPORT void setLogFile(const std::string& path);

// Turns the normal output (stderr or the log file) off and on; the sink still receives messages.
// While it is off, the substitute's __android_log_print returns 0.
LM_PLATFORM_EXPORT void setLogEcho(bool enabled);

// Formats a record as the log line the output receives (without the trailing newline).
LM_PLATFORM_EXPORT std::string formatLogLine(const LogRecord& record);

// The phases of the trace-event format: atrace_async_begin/_end, atrace_begin/_end (a slice of
// the thread), atrace_instant, atrace_int64 (a counter).
enum class TracePhase : char {
    kAsyncBegin = 'b',
    kAsyncEnd = 'e',
    kBegin = 'B',
    kEnd = 'E',
    kInstant = 'i',
    kCounter = 'C',
};

struct TraceEvent {
    TracePhase phase;
    uint64_t tag;         // 0 in the aosp build: libcutils checks the tag and does not pass it on
    std::string name;     // empty for kEnd
    int32_t cookie;       // async events only, else 0
    int64_t timestampNs;  // monotonic clock
    int64_t threadId;
    int64_t value = 0;  // kCounter only
};
using TraceSink = std::function<void(const TraceEvent&)>;

// Installs a sink for trace events of enabled tags; an empty function removes it.
LM_PLATFORM_EXPORT void setTraceSink(TraceSink sink);

// Replaces the enabled-tag mask that LM_TRACE_TAGS gave.
LM_PLATFORM_EXPORT void setEnabledTraceTags(uint64_t mask);

// Starts writing trace events as Chrome trace-event JSON to `path` (truncated), as LM_TRACE_FILE
// does, and stops writing the previous file. Every event has "args": the tag when known (not in
// the aosp build), the cookie of an async event, the value of a counter. Before a thread's first
// event in the file, and again after it was renamed, a "thread_name" metadata event ("ph":"M")
// gives its name. The file is a valid JSON array between writes and
// after a normal exit, so it needs no completion. An empty path stops writing. Returns false when
// the file cannot be opened (then no file is written).
LM_PLATFORM_EXPORT bool setTraceFile(const std::string& path);

// Loads `key=value` lines from `path` into the property store, over what is there. Returns false
// when the file cannot be read.
LM_PLATFORM_EXPORT bool loadProperties(const std::string& path);

// Forgets every property (the LM_PROPERTIES seed is not read again).
LM_PLATFORM_EXPORT void clearProperties();

// Back to a clean state between tests: no sinks, echo on, stderr output, trace mask 0, no trace
// file, no properties. The LM_* variables count as read: they are not read again afterwards.
LM_PLATFORM_EXPORT void resetForTest();

}  // namespace lm::platform
