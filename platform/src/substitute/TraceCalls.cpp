// The trace calls of the substitute: events of enabled tags go to the trace state of
// lm_host_platform.h (sink and trace file).
#include <cutils/trace.h>

#include "../PlatformInternal.h"

namespace {

void traceIfEnabled(lm::platform::TracePhase phase, uint64_t tag, const char* name,
                    int32_t cookie) {
    if ((tag & lm::platform::detail::enabledTraceTags()) != 0) {
        lm::platform::detail::recordTrace(phase, tag, name, cookie);
    }
}

}  // namespace

extern "C" uint64_t atrace_get_enabled_tags(void) {
    return lm::platform::detail::enabledTraceTags();
}

extern "C" void atrace_async_begin(uint64_t tag, const char* name, int32_t cookie) {
    traceIfEnabled(lm::platform::TracePhase::kAsyncBegin, tag, name, cookie);
}

extern "C" void atrace_async_end(uint64_t tag, const char* name, int32_t cookie) {
    traceIfEnabled(lm::platform::TracePhase::kAsyncEnd, tag, name, cookie);
}
