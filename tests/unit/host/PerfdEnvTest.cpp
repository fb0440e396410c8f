// Built once per environment (see CMakeLists.txt). LM_EXPECTED_MAX_ARGS and LM_EXPECTED_TARGET,
// where defined, give what the engine must show; LM_EXPECTED_WARNING whether it complains on
// stderr; LM_ENV_SUITE names the suite, so that each build's test has a name (and an environment)
// of its own.
#include <PerfdEngine.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace lm::host {
namespace {

TEST(LM_ENV_SUITE, EngineTakesItsSettingsFromTheEnvironment) {
    testing::internal::CaptureStderr();
    HostEngine* engine = obtainHostEngine();
    std::string warnings = testing::internal::GetCapturedStderr();
    ASSERT_NE(engine, nullptr);

#ifdef LM_EXPECTED_MAX_ARGS
    EXPECT_EQ(engine->numMaxArgs, LM_EXPECTED_MAX_ARGS);
    // The module reads the count at byte offset 8, behind the virtual-table pointer.
    uint16_t atOffset8 = 0;
    std::memcpy(&atOffset8, reinterpret_cast<const char*>(engine) + 8, sizeof(atOffset8));
    EXPECT_EQ(atOffset8, LM_EXPECTED_MAX_ARGS);
#endif
#ifdef LM_EXPECTED_TARGET
    EXPECT_STREQ(engine->getTargetName(), LM_EXPECTED_TARGET);
#endif
    if (LM_EXPECTED_WARNING) {
        EXPECT_NE(warnings.find("LM_HOST_NUM_MAX_ARGS \"70000\""), std::string::npos) << warnings;
        EXPECT_NE(warnings.find("using 32"), std::string::npos) << warnings;
    } else {
        EXPECT_EQ(warnings, "");
    }
    EXPECT_EQ(obtainHostEngine(), engine);
}

}  // namespace
}  // namespace lm::host
