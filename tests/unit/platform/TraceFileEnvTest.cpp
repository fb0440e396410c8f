// Run with LM_TRACE_FILE naming a file in the build tree (see CMakeLists.txt).
#include <cutils/trace.h>
#include <gtest/gtest.h>
#include <lm_host_platform.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "PlatformTestSupport.h"

namespace lm::test {
namespace {

TEST(PlatformTraceFileEnvTest, EventsGoToLmTraceFileUntilReset) {
    const char* path = std::getenv("LM_TRACE_FILE");
    ASSERT_NE(path, nullptr) << "run through ctest, which sets LM_TRACE_FILE";
    std::ofstream(path, std::ios::trunc) << "stale content";

    TraceCapture capture;  // first use: opens and truncates the file
    platform::setEnabledTraceTags(ATRACE_TAG_ALWAYS);
    atrace_async_begin(ATRACE_TAG_ALWAYS, "section", 1);
    atrace_async_end(ATRACE_TAG_ALWAYS, "section", 1);
    std::vector<platform::TraceEvent> events = capture.events();
    ASSERT_EQ(events.size(), 2u);
    expectTraceFile(path, events);

    platform::resetForTest();  // no trace file; LM_TRACE_FILE is not read again
    platform::setEnabledTraceTags(ATRACE_TAG_ALWAYS);
    atrace_async_begin(ATRACE_TAG_ALWAYS, "after reset", 2);
    expectTraceFile(path, events);
}

}  // namespace
}  // namespace lm::test
