// The client functions of the host's performance service, as libmovra-perfd-client.so exports
// them; the signatures are the Hx...Fn types of lm/HostApi.h. Any thread may call them.
//
// Holds and signals share one handle space: handles start at 1 and increase, and each stays active
// until hx_hold_end releases it (durations are recorded, never enforced). A negative duration or
// count, or a null array with a positive count, is refused with -1. Every call, refused or not, is
// recorded for lm::host::clientCalls() (ClientRecord.h).
#pragma once

#define LM_HX_EXPORT __attribute__((visibility("default")))

extern "C" {
LM_HX_EXPORT int hx_hold_begin(int durationMs, const int* settings, int count);
LM_HX_EXPORT int hx_hold_end(int handle);
// Reads `key` from the platform property store; -1 when unset, or for a null key, a null `value`
// or a `size` below 1. Longer values are cut to `size` - 1 bytes; returns the length copied.
LM_HX_EXPORT int hx_query_setting(const char* key, char* value, int size);
LM_HX_EXPORT int hx_signal(int hintId, const char* app, int durationMs, int hintType);
// Handle 0 starts a new hold; an active handle is renewed and returned; any other gives -1.
LM_HX_EXPORT int hx_hold_timed(int handle, int durationMs, const int* settings, int count);
LM_HX_EXPORT int hx_signal_timed(int hintId, const char* app, int durationMs, int hintType,
                                 const int* args, int count);
// Answers with the decimal integer in the property "vendor.lmhost.ask.<requestId>", so that tests
// can script the host's answers; -1 when it is unset or not a number.
LM_HX_EXPORT int hx_ask_now(int requestId, const char* app, int param);
}
