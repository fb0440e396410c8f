// The log hooks of the aosp build. liblog formats every message and hands it to the logger that
// lmplatform installs while it loads (__android_log_set_logger); the logger feeds the sink and the
// log file of lm_host_platform.h and leaves stderr to liblog's own stderr logger.
#include <android/log.h>
#include <log/log.h>

#include <string>

#include "../PlatformInternal.h"

namespace lm::platform {

namespace {

int writeThroughLiblog(const LogRecord& record, const std::string& /*line*/, const void* context) {
    __android_log_stderr_logger(static_cast<const __android_logger_data*>(context),
                                record.text.c_str());
    return 1;
}

void logToHooks(const __android_logger_data* data, const char* message) {
    try {
        LogRecord record{data->priority, data->tag != nullptr ? data->tag : "",
                         message != nullptr ? message : ""};
        detail::emitLog(record, writeThroughLiblog, data);
    } catch (...) {
        LM_PLATFORM_RETHROW_FORCED_UNWIND();
        // Out of memory: the message is lost, as liblog loses what it cannot write.
    }
}

// Installed while lmplatform loads, so before any library that links it can log.
[[maybe_unused]] const bool kLoggerInstalled = [] {
    __android_log_set_logger(logToHooks);
    return true;
}();

}  // namespace

}  // namespace lm::platform
