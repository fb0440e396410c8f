/*
 * Sets every log, trace and property hook to something other than its default, calls
 * resetForTest() once, and then uses each facility again to see that nothing of the old setup
 * remains.
 */
#include <LmTestEnv.h>
#include <cutils/properties.h>
#include <cutils/trace.h>
#include <lm_host_platform.h>
#include <log/log.h>

#include "PlatformTestSupport.h"

namespace lm::test {
namespace {

TEST(PlatformResetTest, ResetReturnsEveryHookToItsCleanState) {
    TempDir dir;
    const std::string logFile = dir.path() + "/log.txt";
    const std::string traceFile = dir.path() + "/trace.json";
    int sinkCalls = 0;
    platform::setLogSink([&](const platform::LogRecord&) { ++sinkCalls; });
    platform::setTraceSink([&](const platform::TraceEvent&) { ++sinkCalls; });
    platform::setLogFile(logFile);
    platform::setLogEcho(false);
    platform::setEnabledTraceTags(ATRACE_TAG_ALWAYS);
    ASSERT_TRUE(platform::setTraceFile(traceFile));
    ASSERT_EQ(property_set("test.key", "1"), 0);

    platform::resetForTest();

    StderrCapture err(dir.path() + "/stderr.txt");
    __android_log_print(ANDROID_LOG_INFO, "tag", "after reset");
    EXPECT_EQ(err.finish(), "I tag: after reset\n");  // echo on, to stderr
    EXPECT_EQ(readFile(logFile), "");
    EXPECT_EQ(atrace_get_enabled_tags(), 0u);
    // Tags are enabled again so that the next event is really emitted; otherwise the file and the
    // sink would stay untouched even if still attached.
    platform::setEnabledTraceTags(ATRACE_TAG_ALWAYS);
    atrace_async_begin(ATRACE_TAG_ALWAYS, "after reset", 1);
    // No events, but still a complete array: the reset must have closed the file properly.
    expectTraceFile(traceFile, {});
    EXPECT_EQ(sinkCalls, 0);
    EXPECT_EQ(property_get_bool("test.key", 0), 0);
}

}  // namespace
}  // namespace lm::test
