/*
 * Writes slices, instant events and counter values to the system trace through libcutils, all
 * under one tag. Opening a slice, an instant event and a counter value first pass on(), which
 * works from sState and calls readSwitch while that is still kUnread.
 */
#include "TraceDetail.h"

#include <cutils/properties.h>
#include <cutils/trace.h>

#include <cstdarg>
#include <cstdio>

namespace lm {

namespace {

constexpr char kSwitchProperty[] = "vendor.debug.lm.trace_detail";
constexpr uint64_t kTraceTag = ATRACE_TAG_ALWAYS;

}  // namespace

std::atomic<uint8_t> TraceDetail::sState{TraceDetail::kUnread};

// Takes no lock: threads that find kUnread together may each read the property and store what they
// found.
bool TraceDetail::readSwitch() {
    const bool enabled = property_get_bool(kSwitchProperty, false) != 0;
    sState.store(enabled ? kOn : kOff, std::memory_order_relaxed);
    return enabled;
}

bool TraceDetail::tagEnabled() {
    return (atrace_get_enabled_tags() & kTraceTag) != 0;
}

bool TraceDetail::begin(const std::string& name) {
    if (!on()) {
        return false;
    }
    atrace_begin(kTraceTag, name.c_str());
    return true;
}

// Does not ask on(), so call it only after begin returned true; a slice is then closed even if
// tracing stopped meanwhile.
void TraceDetail::end() {
    atrace_end(kTraceTag);
}

namespace {

void instantEvent(const char* name) {
#ifdef ATRACE_INSTANT
    atrace_instant(kTraceTag, name);
#else
    // A libcutils without instant events: a slice of no length marks the moment.
    atrace_begin(kTraceTag, name);
    atrace_end(kTraceTag);
#endif
}

}  // namespace

void TraceDetail::instant(const std::string& name) {
    if (on()) {
        instantEvent(name.c_str());
    }
}

void TraceDetail::instantf(const char* format, ...) {
    if (!on()) {
        return;
    }
    char name[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(name, sizeof name, format, args);
    va_end(args);
    instantEvent(name);
}

void TraceDetail::counter(const char* name, int64_t value) {
    if (on()) {
        atrace_int64(kTraceTag, name, value);
    }
}

}  // namespace lm
