/*
 * Begins an async trace section in the constructor and ends it in the destructor, keeping the name
 * because begin and end are matched by name and cookie.
 */
#include "TraceSection.h"

#include <cutils/trace.h>

namespace lm {

namespace {

constexpr uint64_t kTraceTag = ATRACE_TAG_ALWAYS;
constexpr int32_t kCookie = 0;

}  // namespace

TraceSection::TraceSection(bool open, const char* prefix, const std::string& name)
    : mOpen(open), mName(open ? prefix + name : std::string()) {
    if (mOpen) {
        atrace_async_begin(kTraceTag, mName.c_str(), kCookie);
    }
}

TraceSection::~TraceSection() {
    if (mOpen) {
        atrace_async_end(kTraceTag, mName.c_str(), kCookie);
    }
}

}  // namespace lm
