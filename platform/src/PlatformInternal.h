// What the two builds of lmplatform share: the log and trace state behind the hooks of
// lm_host_platform.h, and the entry points through which each build's Android calls reach it.
#pragma once

#include <lm_host_platform.h>

#include <cstdint>
#include <exception>
#include <string>

// First statement of every catch-all, as the SDK's LM_RETHROW_FORCED_UNWIND (lmplatform sits below
// the SDK and does not include its headers): rethrows glibc's forced unwind of pthread_exit and
// pthread_cancel, the one exception that is not a C++ object, which a catch-all must not swallow.
#define LM_PLATFORM_RETHROW_FORCED_UNWIND() \
    do {                                    \
        if (!std::current_exception()) {    \
            throw;                          \
        }                                   \
    } while (0)

namespace lm::platform::detail {

// Hands `record` to the log sink and, unless echo is off, to the output: its line (formatLogLine
// and a newline) to the log file when one is set, else `writeStderr(record, line, context)`, the
// build's own stderr output. Returns the bytes written to the log file, the result of writeStderr,
// 0 while echo is off, or a negative value on failure.
using StderrWriter = int (*)(const LogRecord& record, const std::string& line, const void* context);
int emitLog(const LogRecord& record, StderrWriter writeStderr, const void* context);

// A StderrWriter: writes `line` to stderr in one write(). Returns the bytes written or -errno.
int writeLineToStderr(const LogRecord& record, const std::string& line, const void* context);

// The enabled-tag mask (LM_TRACE_TAGS at first use, or the setter's).
uint64_t enabledTraceTags();

// Records one event: to the trace sink and the trace file. The caller has checked the tag.
// `value` is a counter's value.
void recordTrace(TracePhase phase, uint64_t tag, const char* name, int32_t cookie,
                 int64_t value = 0);

}  // namespace lm::platform::detail
