// Run with LM_LOG_FILE naming a file in the build tree (see CMakeLists.txt).
#include <LmTestEnv.h>
#include <gtest/gtest.h>
#include <lm_host_platform.h>
#include <log/log.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "PlatformTestSupport.h"

namespace lm::test {
namespace {

TEST(PlatformLogFileEnvTest, LinesAreAppendedToLmLogFile) {
    const char* path = std::getenv("LM_LOG_FILE");
    ASSERT_NE(path, nullptr) << "run through ctest, which sets LM_LOG_FILE";
    std::ofstream(path, std::ios::trunc) << "earlier\n";

    __android_log_print(ANDROID_LOG_INFO, "tag", "first use opens the file");
    __android_log_print(ANDROID_LOG_ERROR, "tag", "second");
    EXPECT_EQ(readFile(path), "earlier\nI tag: first use opens the file\nE tag: second\n");

    TempDir dir;
    platform::resetForTest();  // back to stderr; LM_LOG_FILE is not read again
    StderrCapture err(dir.path() + "/stderr.txt");
    __android_log_print(ANDROID_LOG_INFO, "tag", "after reset");
    EXPECT_EQ(err.finish(), "I tag: after reset\n");
    EXPECT_EQ(readFile(path), "earlier\nI tag: first use opens the file\nE tag: second\n");
}

}  // namespace
}  // namespace lm::test
