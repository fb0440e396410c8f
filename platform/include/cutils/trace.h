// Host build of the Android trace calls. The enabled-tag mask comes from LM_TRACE_TAGS (a number,
// default 0); events of enabled tags go to the test sink and, as Chrome trace-event JSON, to the
// file named by LM_TRACE_FILE.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ATRACE_TAG_ALWAYS (1 << 0)

// Returns the mask of enabled trace tags.
uint64_t atrace_get_enabled_tags(void) __attribute__((visibility("default")));

// Opens and closes an asynchronous trace section. Sections are matched by name and cookie.
// Nothing is recorded when `tag` is not enabled.
void atrace_async_begin(uint64_t tag, const char* name, int32_t cookie)
    __attribute__((visibility("default")));
void atrace_async_end(uint64_t tag, const char* name, int32_t cookie)
    __attribute__((visibility("default")));

#ifdef __cplusplus
}
#endif
