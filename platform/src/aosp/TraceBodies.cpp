// The trace seam of the aosp build. libcutils' trace calls are inline functions of cutils/trace.h
// that test atrace_get_enabled_tags() and then call a *_body function (atrace_begin_body,
// atrace_async_begin_body, atrace_int64_body, ...). On Linux libcutils never reports a tag as
// enabled, so lmplatform defines these functions itself: linked ahead of libcutils (the link
// order of the lmplatform target), its definitions are the ones the dynamic linker binds. The
// bodies receive no tag, so their events carry tag 0. This libcutils has no instant events.
#include <cutils/trace.h>

#include "../PlatformInternal.h"

using lm::platform::TracePhase;
using lm::platform::detail::recordTrace;

extern "C" LM_PLATFORM_EXPORT uint64_t atrace_get_enabled_tags() {
    return lm::platform::detail::enabledTraceTags();
}

extern "C" LM_PLATFORM_EXPORT void atrace_begin_body(const char* name) {
    recordTrace(TracePhase::kBegin, 0, name, 0);
}

extern "C" LM_PLATFORM_EXPORT void atrace_end_body() {
    recordTrace(TracePhase::kEnd, 0, nullptr, 0);
}

extern "C" LM_PLATFORM_EXPORT void atrace_async_begin_body(const char* name, int32_t cookie) {
    recordTrace(TracePhase::kAsyncBegin, 0, name, cookie);
}

extern "C" LM_PLATFORM_EXPORT void atrace_async_end_body(const char* name, int32_t cookie) {
    recordTrace(TracePhase::kAsyncEnd, 0, name, cookie);
}

extern "C" LM_PLATFORM_EXPORT void atrace_int_body(const char* name, int32_t value) {
    recordTrace(TracePhase::kCounter, 0, name, 0, value);
}

extern "C" LM_PLATFORM_EXPORT void atrace_int64_body(const char* name, int64_t value) {
    recordTrace(TracePhase::kCounter, 0, name, 0, value);
}
