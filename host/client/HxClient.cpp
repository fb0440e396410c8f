/*
 * Stands in for the host's client library: the hx_ functions only check their arguments, keep
 * track of handles and answer from system properties. Each one passes two lambdas to recorded(),
 * one that formats the arguments and one that computes the result. ClientState runs the second
 * under its lock and logs both, so rejected calls appear in the record too, with their -1. Holds
 * and signals draw handles from the same set, and a handle stays active until hx_hold_end, as
 * durations are checked and recorded but start no timer.
 */
#include "HxClient.h"

#include <cutils/properties.h>
#include <lm/ForcedUnwind.h>
#include <lm/HostApi.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "ClientState.h"

// A signature that drifts from its function pointer type stops the build here instead of breaking
// callers that use the pointer.
static_assert(std::is_same_v<decltype(&hx_hold_begin), HxHoldBeginFn>);
static_assert(std::is_same_v<decltype(&hx_hold_end), HxHoldEndFn>);
static_assert(std::is_same_v<decltype(&hx_query_setting), HxQuerySettingFn>);
static_assert(std::is_same_v<decltype(&hx_signal), HxSignalFn>);
static_assert(std::is_same_v<decltype(&hx_hold_timed), HxHoldTimedFn>);
static_assert(std::is_same_v<decltype(&hx_signal_timed), HxSignalTimedFn>);
static_assert(std::is_same_v<decltype(&hx_ask_now), HxAskNowFn>);

namespace lm::host {
namespace {

using Handles = ClientState::Handles;

constexpr char kAskPrefix[] = "vendor.lmhost.ask.";

std::string quoted(const char* text) {
    return text == nullptr ? "null" : "\"" + std::string(text) + "\"";
}

// "[1 2 3]"; "null" for a null array; the elements are shown only for a valid count.
std::string listed(const int* values, int count) {
    if (values == nullptr) {
        return "null";
    }
    std::string out = "[";
    // A negative count runs no iteration and is logged as "[]", so values is not read.
    for (int i = 0; i < count; ++i) {
        out += (i == 0 ? "" : " ") + std::to_string(values[i]);
    }
    return out + "]";
}

template <typename... Parts>
std::string joined(const std::string& first, const Parts&... rest) {
    std::string out = first;
    ((out += ", " + rest), ...);
    return out;
}

std::string str(int value) {
    return std::to_string(value);
}

// An empty list may come with a null pointer: null with count 0 passes, null with count 2 does
// not.
bool validArray(const int* values, int count) {
    return count >= 0 && (count == 0 || values != nullptr);
}

// Records and runs one call; nothing may throw back into the plug-in that called.
int recorded(const char* function, const std::function<std::string()>& arguments,
             const std::function<int(Handles&)>& operation) {
    try {
        // The arguments are formatted before run() takes the lock; if that throws, the call
        // returns -1 and leaves no entry.
        return ClientState::instance().run(function, arguments(), operation);
    } catch (...) {
        // A cancelled thread's unwind also lands in catch (...) and has to continue, as swallowing
        // it would abort the process.
        LM_RETHROW_FORCED_UNWIND();
        return -1;
    }
}

// Needs size of at least 1, which hx_query_setting checks. An unset and an empty property both
// give -1.
int queryProperty(const char* key, char* value, int size) {
    char stored[PROPERTY_VALUE_MAX] = {};
    int length = property_get(key, stored, "");
    if (length <= 0) {
        return -1;
    }
    // Leaves room for the NUL: a stored text of 8 characters with size 4 copies 3, ends at
    // value[3] and returns 3.
    int copied = length < size ? length : size - 1;
    std::memcpy(value, stored, static_cast<size_t>(copied));
    value[copied] = '\0';
    return copied;
}

int askProperty(int requestId) {
    std::string key = kAskPrefix + std::to_string(requestId);
    char stored[PROPERTY_VALUE_MAX] = {};
    if (property_get(key.c_str(), stored, "") <= 0) {
        return -1;
    }
    char* end = nullptr;
    // strtol sets errno only on failure, so an old value would look like an overflow.
    errno = 0;
    long answer = std::strtol(stored, &end, 10);
    // The whole text must be a number that fits 32 bits: "12" gives 12, while "12x" gives -1.
    if (errno != 0 || *end != '\0' || answer < INT32_MIN || answer > INT32_MAX) {
        return -1;
    }
    return static_cast<int>(answer);
}

}  // namespace
}  // namespace lm::host

using lm::host::Handles;
using lm::host::joined;
using lm::host::listed;
using lm::host::quoted;
using lm::host::recorded;
using lm::host::str;
using lm::host::validArray;

int hx_hold_begin(int durationMs, const int* settings, int count) {
    return recorded(
        "hx_hold_begin",
        [&] { return joined(str(durationMs), listed(settings, count), str(count)); },
        [&](Handles& handles) {
            return durationMs >= 0 && validArray(settings, count) ? handles.acquire() : -1;
        });
}

int hx_hold_end(int handle) {
    return recorded(
        "hx_hold_end", [&] { return str(handle); },
        [&](Handles& handles) { return handles.release(handle) ? 0 : -1; });
}

int hx_query_setting(const char* key, char* value, int size) {
    return recorded(
        "hx_query_setting", [&] { return joined(quoted(key), str(size)); },
        [&](Handles&) {
            if (key == nullptr || value == nullptr || size < 1) {
                return -1;
            }
            return lm::host::queryProperty(key, value, size);
        });
}

int hx_signal(int hintId, const char* app, int durationMs, int hintType) {
    return recorded(
        "hx_signal",
        [&] { return joined(str(hintId), quoted(app), str(durationMs), str(hintType)); },
        [&](Handles& handles) { return durationMs >= 0 ? handles.acquire() : -1; });
}

int hx_hold_timed(int handle, int durationMs, const int* settings, int count) {
    return recorded(
        "hx_hold_timed",
        [&] { return joined(str(handle), str(durationMs), listed(settings, count), str(count)); },
        [&](Handles& handles) {
            if (durationMs < 0 || !validArray(settings, count)) {
                return -1;
            }
            // Handle 0 opens a new hold; any other must still be active and is returned unchanged,
            // so 7 gives 7 until hx_hold_end(7), then -1.
            if (handle == 0) {
                return handles.acquire();
            }
            return handles.isActive(handle) ? handle : -1;
        });
}

int hx_signal_timed(int hintId, const char* app, int durationMs, int hintType, const int* args,
                    int count) {
    return recorded(
        "hx_signal_timed",
        [&] {
            return joined(str(hintId), quoted(app), str(durationMs), str(hintType),
                          listed(args, count), str(count));
        },
        [&](Handles& handles) {
            return durationMs >= 0 && validArray(args, count) ? handles.acquire() : -1;
        });
}

int hx_ask_now(int requestId, const char* app, int param) {
    // Only requestId selects the answer; app and param are just logged.
    return recorded(
        "hx_ask_now", [&] { return joined(str(requestId), quoted(app), str(param)); },
        [&](Handles&) { return lm::host::askProperty(requestId); });
}
