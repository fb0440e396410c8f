// The catch-all line: each spelling, with and without an exception's text, an operation and a
// tail, gives exactly the text the module's logs have always shown.
#include <gtest/gtest.h>
#include <lm/Log.h>

#include <functional>
#include <string>

#include "LmTestEnv.h"

namespace lm::test {
namespace {

class CaughtLogTest : public LmTest {};

TEST_F(CaughtLogTest, EachFormGivesItsExactText) {
    struct Case {
        std::function<void()> log;
        const char* tag;
        const char* component;
        const char* function;
        const char* message;
    };
    const char* const what = "bad_alloc";
    // LM_LOGE_CAUGHT names the function it is written in: here the lambda's operator().
    // NOLINTBEGIN(bugprone-lambda-function-name): the lambda's own name is what is tested
    const Case cases[] = {
        {[&] { LM_LOGE_CAUGHT("Core", lm::kExceptionCaught, what, "lmMain"); }, LM_LOG_TAG, "Core",
         "operator()", "Exception caught: bad_alloc in lmMain"},
        {[&] { LM_LOGE_CAUGHT("Core", lm::kExceptionCaught, nullptr, "lmMain"); }, LM_LOG_TAG,
         "Core", "operator()", "Exception caught in lmMain"},
        {[&] { LM_LOGE_CAUGHT("Feature", lm::kExceptionCaught, what, nullptr); }, LM_LOG_TAG,
         "Feature", "operator()", "Exception caught: bad_alloc"},
        {[&] { LM_LOGE_CAUGHT("LMDB", lm::kCaughtException, what, "getCountDR"); }, LM_LOG_TAG,
         "LMDB", "operator()", "Caught exception: bad_alloc in getCountDR"},
        {[&] { LM_LOGE_CAUGHT("LMDB", lm::kCaughtException, nullptr, "getCountDR"); }, LM_LOG_TAG,
         "LMDB", "operator()", "Caught Exception in getCountDR"},
        {[&] { LM_LOGE_CAUGHT("Meter", lm::kCaughtExceptionCapital, what, "collect"); }, LM_LOG_TAG,
         "Meter", "operator()", "Caught Exception: bad_alloc in collect"},
        {[&] {
             LM_LOGE_CAUGHT_AS("ANDR-PERF", "detectAndRunIdle", "Core", lm::kExceptionCaught, what,
                               "runAsyncIdle", " of %s", "Foo");
         },
         "ANDR-PERF", "Core", "detectAndRunIdle",
         "Exception caught: bad_alloc in runAsyncIdle of Foo"},
        {[&] {
             LM_LOGE_CAUGHT_AS(LM_LOG_TAG, "storeAsync", "Feature", lm::kExceptionCaught, nullptr,
                               nullptr, "");
         },
         LM_LOG_TAG, "Feature", "storeAsync", "Exception caught"},
    };
    // NOLINTEND(bugprone-lambda-function-name)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const size_t before = mLog->records().size();
        c.log();
        const auto records = mLog->records();
        ASSERT_EQ(records.size(), before + 1);
        EXPECT_EQ(records.back().tag, c.tag);
        EXPECT_TRUE(matchesLogLine(records.back().text, c.component, c.function, c.message))
            << records.back().text;
    }
}

}  // namespace
}  // namespace lm::test
