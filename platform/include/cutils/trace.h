// Host build of the Android trace calls. The enabled-tag mask comes from LM_TRACE_TAGS (a number,
// default 0); events of enabled tags go to the test sink and, as Chrome trace-event JSON, to the
// file named by LM_TRACE_FILE.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ATRACE_TAG_ALWAYS (1 << 0)

#define ATRACE_BEGIN(name) atrace_begin(ATRACE_TAG, name)
#define ATRACE_END() atrace_end(ATRACE_TAG)
#define ATRACE_ASYNC_BEGIN(name, cookie) atrace_async_begin(ATRACE_TAG, name, cookie)
#define ATRACE_ASYNC_END(name, cookie) atrace_async_end(ATRACE_TAG, name, cookie)
#define ATRACE_INSTANT(name) atrace_instant(ATRACE_TAG, name)
#define ATRACE_INT64(name, value) atrace_int64(ATRACE_TAG, name, value)

// Returns the mask of enabled trace tags.
uint64_t atrace_get_enabled_tags(void) __attribute__((visibility("default")));

// Every call below records nothing when `tag` is not enabled.

// Opens and closes a synchronous slice of the calling thread; slices nest, and atrace_end closes
// the innermost one.
void atrace_begin(uint64_t tag, const char* name) __attribute__((visibility("default")));
void atrace_end(uint64_t tag) __attribute__((visibility("default")));

// Opens and closes an asynchronous trace section. Sections are matched by name and cookie.
void atrace_async_begin(uint64_t tag, const char* name, int32_t cookie)
    __attribute__((visibility("default")));
void atrace_async_end(uint64_t tag, const char* name, int32_t cookie)
    __attribute__((visibility("default")));

// Records an instant event on the calling thread.
void atrace_instant(uint64_t tag, const char* name) __attribute__((visibility("default")));

// Records the value of the counter track `name`.
void atrace_int64(uint64_t tag, const char* name, int64_t value)
    __attribute__((visibility("default")));

#ifdef __cplusplus
}
#endif
