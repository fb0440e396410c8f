// What the module and its plug-ins know of the host performance service: its vendor object, its
// performance data store and the signatures of its seven client functions. The host owns all of
// them; the module only takes them from the host's libraries (DynamicLoader) and passes them on.
#pragma once

#include <cstdint>

// The host's vendor performance object. Only the two things below are read: the argument limit of
// a host message, and the name of the hardware target that XML "target" attributes are matched
// against. The layout is the host's ABI: `numMaxArgs` is the first data member after the
// virtual-table pointer (byte offset 8).
class HostEngine {
  public:
    virtual ~HostEngine() = default;
    // NUL-terminated name of the hardware target; never null, empty when the host has none.
    virtual const char* getTargetName() const = 0;

    uint16_t numMaxArgs = 0;
};

// The host's performance data store; opaque to the module, passed to features untouched.
class HostLedger;

extern "C" {
// Entry points of the host's libraries, looked up by name.
using ObtainHostEngineFn = HostEngine* (*)();
using ObtainHostLedgerFn = HostLedger* (*)();

// Client functions of the host's performance service. The module stores their addresses; feature
// plug-ins may call them from any thread.
// Holds the listed resource settings for `durationMs` (0: until released); returns a handle > 0,
// or -1.
using HxHoldBeginFn = int (*)(int durationMs, const int* settings, int count);
// Releases a hold; returns 0, or -1 for an unknown handle.
using HxHoldEndFn = int (*)(int handle);
// Copies the host setting `key` into `value` (at most `size` bytes, NUL-terminated); returns its
// length, or -1 when unset.
using HxQuerySettingFn = int (*)(const char* key, char* value, int size);
// Sends a hint to the host; returns a handle > 0, or -1.
using HxSignalFn = int (*)(int hintId, const char* app, int durationMs, int hintType);
// As HxHoldBeginFn, renewing the hold `handle` (0: a new hold) for another `durationMs`.
using HxHoldTimedFn = int (*)(int handle, int durationMs, const int* settings, int count);
// As HxSignalFn, with the hint's extra integer arguments.
using HxSignalTimedFn = int (*)(int hintId, const char* app, int durationMs, int hintType,
                                const int* args, int count);
// Asks the host a synchronous question; returns the host's answer, or -1.
using HxAskNowFn = int (*)(int requestId, const char* app, int param);
}
