// Host build of the Android system property calls: an in-process store, seeded once from the file
// named by LM_PROPERTIES (lines "key=value", '#' starts a comment).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

// Copies the value of `key` (or `default_value` when the key is unset or empty) into `value`,
// which must hold PROPERTY_VALUE_MAX bytes, NUL-terminated. Returns the length copied.
int property_get(const char* key, char* value, const char* default_value)
    __attribute__((visibility("default")));

// Reads `key` as a boolean: "1", "y", "yes", "on", "true" give 1; "0", "n", "no", "off", "false"
// give 0; anything else (or an unset key) gives `default_value`.
int8_t property_get_bool(const char* key, int8_t default_value)
    __attribute__((visibility("default")));

// Sets `key` to `value`. Returns 0, or -1 for a null key or a value too long to store.
int property_set(const char* key, const char* value) __attribute__((visibility("default")));

#ifdef __cplusplus
}
#endif
