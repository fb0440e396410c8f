// The trace calls of the substitute: events of enabled tags go to the trace state of
// lm_host_platform.h (sink and trace file).
#include <cutils/trace.h>

#include "../PlatformInternal.h"

namespace {

using lm::platform::TracePhase;

// The event is recorded when tag shares at least one bit with the enabled mask: tag 0x6 under mask
// 0x2 passes, tag 0x4 does not, and tag 0 never does. The caller's whole tag is handed on, not
// just the bits that matched. The mask is read anew on every call.
void traceIfEnabled(TracePhase phase, uint64_t tag, const char* name, int32_t cookie = 0,
                    int64_t value = 0) {
    if ((tag & lm::platform::detail::enabledTraceTags()) != 0) {
        lm::platform::detail::recordTrace(phase, tag, name, cookie, value);
    }
}

}  // namespace

extern "C" uint64_t atrace_get_enabled_tags(void) {
    return lm::platform::detail::enabledTraceTags();
}

extern "C" void atrace_begin(uint64_t tag, const char* name) {
    traceIfEnabled(TracePhase::kBegin, tag, name);
}

// An end event has no name of its own, so a null name goes to recordTrace.
extern "C" void atrace_end(uint64_t tag) {
    traceIfEnabled(TracePhase::kEnd, tag, nullptr);
}

extern "C" void atrace_async_begin(uint64_t tag, const char* name, int32_t cookie) {
    traceIfEnabled(TracePhase::kAsyncBegin, tag, name, cookie);
}

extern "C" void atrace_async_end(uint64_t tag, const char* name, int32_t cookie) {
    traceIfEnabled(TracePhase::kAsyncEnd, tag, name, cookie);
}

extern "C" void atrace_instant(uint64_t tag, const char* name) {
    traceIfEnabled(TracePhase::kInstant, tag, name);
}

// The explicit 0 fills the cookie, so that value lands in the last parameter and is not taken for
// a cookie.
extern "C" void atrace_int64(uint64_t tag, const char* name, int64_t value) {
    traceIfEnabled(TracePhase::kCounter, tag, name, 0, value);
}
