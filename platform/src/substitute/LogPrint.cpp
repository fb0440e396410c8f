// __android_log_print of the substitute: formats the message and hands it to the log output of
// lm_host_platform.h, which writes logcat-style lines to stderr or the log file.
#include <log/log.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "../PlatformInternal.h"

namespace lm::platform {

namespace {

// vsnprintf into a string of whatever length the message needs. Returns false on a format error.
bool formatMessage(std::string& out, const char* fmt, va_list args) {
    char small[512];
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof(small), fmt, args);
    if (length >= 0 && static_cast<size_t>(length) < sizeof(small)) {
        out.assign(small, static_cast<size_t>(length));
    } else if (length >= 0) {
        out.resize(static_cast<size_t>(length));
        std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    }
    va_end(again);
    return length >= 0;
}

// Returns the bytes of the line written to the output, 0 when echo is off, or a negative value when
// the message cannot be formatted or written.
int logMessage(int priority, const char* tag, const char* fmt, va_list args) {
    try {
        LogRecord record{priority, tag != nullptr ? tag : "", {}};
        if (fmt != nullptr && !formatMessage(record.text, fmt, args)) {
            return -EINVAL;
        }
        return detail::emitLog(record, detail::writeLineToStderr, nullptr);
    } catch (...) {
        LM_PLATFORM_RETHROW_FORCED_UNWIND();
        return -1;  // out of memory
    }
}

}  // namespace

}  // namespace lm::platform

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int result = lm::platform::logMessage(prio, tag, fmt, args);
    va_end(args);
    return result;
}
