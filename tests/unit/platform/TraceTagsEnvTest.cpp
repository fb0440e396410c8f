// Run with LM_TRACE_TAGS=0x30 (see CMakeLists.txt).
#include <cutils/trace.h>
#include <gtest/gtest.h>
#include <lm_host_platform.h>

#include "PlatformTestSupport.h"

namespace lm::test {
namespace {

TEST(PlatformTraceTagsEnvTest, MaskComesFromLmTraceTagsUntilReplaced) {
    EXPECT_EQ(atrace_get_enabled_tags(), 0x30u);
    TraceCapture capture;
    // The mask 0x30 is made of 0x10 and 0x20, so the first event passes and the second, with 0x01,
    // is dropped.
    atrace_async_begin(0x10, "enabled", 1);
    atrace_async_begin(0x01, "disabled", 2);
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(capture.events()[0].name, "enabled");

    platform::setEnabledTraceTags(0x1);
    EXPECT_EQ(atrace_get_enabled_tags(), 0x1u);
    // The reset leaves the mask at 0; it does not bring back 0x30 from the environment.
    platform::resetForTest();
    EXPECT_EQ(atrace_get_enabled_tags(), 0u);
}

}  // namespace
}  // namespace lm::test
