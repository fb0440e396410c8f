// The trace seam of the aosp build. libcutils' trace calls are inline functions of cutils/trace.h
// that test atrace_get_enabled_tags() and then call atrace_async_begin_body or
// atrace_async_end_body. On Linux libcutils never reports a tag as enabled, so lmplatform defines
// these three functions itself: linked ahead of libcutils (the link order of the lmplatform
// target), its definitions are the ones the dynamic linker binds.
#include <cutils/trace.h>

#include "../PlatformInternal.h"

extern "C" LM_PLATFORM_EXPORT uint64_t atrace_get_enabled_tags() {
    return lm::platform::detail::enabledTraceTags();
}

extern "C" LM_PLATFORM_EXPORT void atrace_async_begin_body(const char* name, int32_t cookie) {
    lm::platform::detail::recordTrace(lm::platform::TracePhase::kAsyncBegin, 0, name, cookie);
}

extern "C" LM_PLATFORM_EXPORT void atrace_async_end_body(const char* name, int32_t cookie) {
    lm::platform::detail::recordTrace(lm::platform::TracePhase::kAsyncEnd, 0, name, cookie);
}
