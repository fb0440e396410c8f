#include <LmTestEnv.h>
#include <Subprocess.h>
#include <gtest/gtest.h>

#include "PlatformTestSupport.h"

namespace lm::test {
namespace {

// The probe keeps using the platform from a thread while the process exits; the trace file it
// writes must still be a valid JSON array afterwards.
TEST(PlatformExitTest, CallsDuringProcessExitAreSafe) {
    TempDir dir;
    const std::string traceFile = dir.path() + "/trace.json";
    ProcessResult result = runProcess({LM_EXIT_PROBE, traceFile}, {}, kDeadline);
    ASSERT_TRUE(result.exited) << "signal " << result.signal << "\n" << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_GE(expectValidTraceFile(traceFile), 200u);
}

}  // namespace
}  // namespace lm::test
