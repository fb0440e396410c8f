/*
 * Exercises the hx_ client calls as the host answers them: holds and signals draw handles from one
 * rising sequence, settings and immediate answers come from the property store, and bad arguments
 * give -1. Calls also leave an entry in the list that clientCalls() returns, with the function's
 * name, its arguments as text and its result. The tests of that list count from the size they
 * find, because earlier calls may already be in it.
 */
#include <ClientRecord.h>
#include <HxClient.h>
#include <LmTestEnv.h>
#include <cutils/properties.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace lm::host {
namespace {

// The count passed with this array is the number of ints, 2. The first value appears in recorded
// arguments in decimal, as 1086324736.
const int kSettings[] = {0x40C00000, 1};

class HxClientTest : public lm::test::LmTest {};

TEST_F(HxClientTest, HoldsAndSignalsShareIncreasingHandlesUntilReleased) {
    int first = hx_hold_begin(100, kSettings, 2);
    int second = hx_signal(0x1041, "com.a", 0, 0);
    int third = hx_signal_timed(0x1001, "com.a", 10, 1, kSettings, 2);
    // Handle 0 asks for a new hold; a handle that is still held, as in the renewal below, gets a
    // new duration and keeps its number.
    int fourth = hx_hold_timed(0, 50, kSettings, 2);
    EXPECT_GT(first, 0);
    EXPECT_GT(second, first);
    EXPECT_GT(third, second);
    EXPECT_GT(fourth, third);

    EXPECT_EQ(hx_hold_timed(first, 200, kSettings, 2), first);  // renewed, same handle
    EXPECT_EQ(hx_hold_end(first), 0);
    EXPECT_EQ(hx_hold_end(first), -1);
    // A released handle cannot be revived by renewing it.
    EXPECT_EQ(hx_hold_timed(first, 200, kSettings, 2), -1);
    EXPECT_EQ(hx_hold_end(second), 0);  // a signal is released like a hold
    EXPECT_EQ(hx_hold_end(fourth + 1000), -1);
    EXPECT_EQ(hx_hold_end(0), -1);
}

TEST_F(HxClientTest, RefusesInvalidArguments) {
    char value[8];
    // Each row spoils one argument. The calls are wrapped in lambdas so that they run in the loop,
    // where a failure can be reported under the row's name.
    const std::pair<const char*, std::function<int()>> cases[] = {
        {"negative hold duration", [] { return hx_hold_begin(-1, kSettings, 2); }},
        {"null settings", [] { return hx_hold_begin(10, nullptr, 2); }},
        {"negative count", [] { return hx_hold_begin(10, kSettings, -1); }},
        {"timed null settings", [] { return hx_hold_timed(0, 10, nullptr, 1); }},
        {"timed negative duration", [] { return hx_hold_timed(0, -5, kSettings, 2); }},
        {"negative signal duration", [] { return hx_signal(1, "a", -5, 0); }},
        {"timed signal null args", [] { return hx_signal_timed(1, "a", 0, 0, nullptr, 1); }},
        {"null key", [&] { return hx_query_setting(nullptr, value, sizeof(value)); }},
        {"null value", [] { return hx_query_setting("k", nullptr, 8); }},
        {"zero size", [&] { return hx_query_setting("k", value, 0); }},
    };
    for (const auto& [name, call] : cases) {
        EXPECT_EQ(call(), -1) << name;
    }
}

TEST_F(HxClientTest, QuerySettingReadsThePropertyStore) {
    char value[PROPERTY_VALUE_MAX] = "untouched";
    EXPECT_EQ(hx_query_setting("vendor.test.unset", value, sizeof(value)), -1);

    ASSERT_EQ(property_set("vendor.test.setting", "abcdef"), 0);
    EXPECT_EQ(hx_query_setting("vendor.test.setting", value, sizeof(value)), 6);
    EXPECT_STREQ(value, "abcdef");
    char small[4];
    // Four bytes hold three characters and the terminator, so "abcdef" is cut to "abc". The result
    // is the length copied, 3, not the full length of 6.
    EXPECT_EQ(hx_query_setting("vendor.test.setting", small, sizeof(small)), 3);
    EXPECT_STREQ(small, "abc");
}

// The hint id in decimal ends the property's name, so id 5 reads vendor.lmhost.ask.5. Negative
// answers pass through unchanged, which means that a stored -1 could not be told from no answer.
// Text that is not wholly a number, such as "7x", counts as no answer.
TEST_F(HxClientTest, AskNowAnswersFromItsProperty) {
    EXPECT_EQ(hx_ask_now(5, "com.a", 0), -1);
    ASSERT_EQ(property_set("vendor.lmhost.ask.5", "-42"), 0);
    EXPECT_EQ(hx_ask_now(5, "com.a", 0), -42);
    ASSERT_EQ(property_set("vendor.lmhost.ask.6", "7x"), 0);
    EXPECT_EQ(hx_ask_now(6, nullptr, 1), -1);
}

TEST_F(HxClientTest, RecordsEveryCallWithItsArgumentsAndResult) {
    char value[8];
    const int args[] = {7};
    struct Case {
        std::function<int()> call;
        const char* function;
        const char* arguments;
    };
    // Arrays are written as [a b], strings in quotes and null pointers as null. A negative count
    // gives [] and is itself kept as passed, so the array is not read. The output buffer of
    // hx_query_setting is left out; only key and size appear. Refused calls are recorded like the
    // others, as the release of -4 shows.
    const Case cases[] = {
        {[] { return hx_hold_begin(100, kSettings, 2); }, "hx_hold_begin",
         "100, [1086324736 1], 2"},
        {[] { return hx_hold_end(-4); }, "hx_hold_end", "-4"},
        {[&] { return hx_query_setting("vendor.k", value, 8); }, "hx_query_setting",
         "\"vendor.k\", 8"},
        {[] { return hx_signal(4161, "com.a", 0, 0); }, "hx_signal", "4161, \"com.a\", 0, 0"},
        {[] { return hx_signal(1, nullptr, 0, 0); }, "hx_signal", "1, null, 0, 0"},
        {[] { return hx_hold_timed(0, 5, nullptr, 0); }, "hx_hold_timed", "0, 5, null, 0"},
        {[&] { return hx_signal_timed(1, "a", 5, 2, args, 1); }, "hx_signal_timed",
         "1, \"a\", 5, 2, [7], 1"},
        {[] { return hx_ask_now(3, "a", 9); }, "hx_ask_now", "3, \"a\", 9"},
        {[] { return hx_hold_begin(1, kSettings, -3); }, "hx_hold_begin", "1, [], -3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        size_t before = clientCalls().size();
        int result = c.call();
        std::vector<ClientCall> calls = clientCalls();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().function, c.function);
        EXPECT_EQ(calls.back().arguments, c.arguments);
        EXPECT_EQ(calls.back().result, result);
    }
}

TEST_F(HxClientTest, ConcurrentCallsGetDistinctHandlesRecordedInOrder) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    size_t before = clientCalls().size();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kPerThread; ++i) {
                hx_hold_begin(10, kSettings, 2);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    std::vector<ClientCall> calls = clientCalls();
    ASSERT_EQ(calls.size(), before + static_cast<size_t>(kThreads * kPerThread));
    // Strictly rising results prove two things: no handle was given twice, and records stand in
    // the order the handles were issued. Taking a handle and recording it must therefore be one
    // step; if one thread took 7, another took 8 and recorded first, the list would read 8, 7 and
    // fail. Starting at before + 1 keeps both compared records within this test's own calls.
    for (size_t i = before + 1; i < calls.size(); ++i) {
        ASSERT_GT(calls[i].result, calls[i - 1].result) << "record " << i;
    }
}

}  // namespace
}  // namespace lm::host
