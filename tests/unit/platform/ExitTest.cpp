#include <LmTestEnv.h>
#include <Subprocess.h>
#include <gtest/gtest.h>

#include <string>

#include "PlatformTestSupport.h"

namespace lm::test {
namespace {

// The probe keeps using the platform from other threads while the process exits; the trace file
// it writes must still be a valid JSON array afterwards. With names longer than a page, each
// event's write spans a page boundary, and with four threads one of them is nearly always writing
// when the process ends: an exit that cut a write short would show within a few runs.
TEST(PlatformExitTest, CallsDuringProcessExitAreSafe) {
    struct Case {
        const char* nameBytes;
        const char* threads;
        int runs;
    };
    const Case cases[] = {{"5", "1", 1}, {"20000", "4", 15}};
    for (const Case& c : cases) {
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE(std::string("names of ") + c.nameBytes + " bytes, " + c.threads +
                         " threads, run " + std::to_string(run));
            TempDir dir;
            const std::string traceFile = dir.path() + "/trace.json";
            ProcessResult result =
                runProcess({LM_EXIT_PROBE, traceFile, c.nameBytes, c.threads}, {}, kDeadline);
            ASSERT_TRUE(result.exited) << "signal " << result.signal << "\n" << result.err;
            EXPECT_EQ(result.exitCode, 0) << result.err;
            // The first broken file ends the test: one is enough to show the fault.
            ASSERT_GE(expectValidTraceFile(traceFile), 200u);
        }
    }
}

}  // namespace
}  // namespace lm::test
