/*
 * Checks how a text becomes the engine's argument count, what the engine shows when the
 * environment sets nothing, and how the ledger stores values by key. The engine and one ledger
 * come from obtain functions that must return the same pointer on repeated calls, so what one test
 * stores there outlives that test. The test with concurrent writers uses a local ledger instead.
 */
#include <HostLedger.h>
#include <PerfdEngine.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace lm::host {
namespace {

// Reads raw bytes, not the member, so a layout change that moves the count away from byte 8 shows
// up here.
uint16_t atOffset8(const HostEngine* engine) {
    uint16_t value = 0;
    std::memcpy(&value, reinterpret_cast<const char*>(engine) + 8, sizeof(value));
    return value;
}

TEST(PerfdEngineTest, ParsesOnlyDecimalCountsThatFit) {
    struct Case {
        const char* text;
        bool valid;
        uint16_t value;
    };
    const Case cases[] = {
        {"0", true, 0},     {"8", true, 8},      {"65535", true, 65535},
        {"0032", true, 32}, {"65536", false, 0}, {"99999999999", false, 0},
        {"-1", false, 0},   {"+8", false, 0},    {" 8", false, 0},
        {"8 ", false, 0},   {"0x10", false, 0},  {"12a", false, 0},
        {"", false, 0},     {nullptr, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        // 777 appears in no row: a rejected text such as "65536" must leave the output untouched,
        // so 777 is still there afterwards.
        uint16_t value = 777;
        EXPECT_EQ(PerfdEngine::parseNumMaxArgs(c.text, value), c.valid);
        EXPECT_EQ(value, c.valid ? c.value : 777);
    }
}

TEST(PerfdEngineTest, DefaultsWithoutEnvironment) {
    // Cleared before the engine is obtained, so that values inherited from the shell do not decide
    // the result.
    unsetenv("LM_HOST_NUM_MAX_ARGS");
    unsetenv("LM_HOST_TARGET");
    HostEngine* engine = obtainHostEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->numMaxArgs, PerfdEngine::kDefaultNumMaxArgs);
    EXPECT_EQ(atOffset8(engine), PerfdEngine::kDefaultNumMaxArgs);
    EXPECT_STREQ(engine->getTargetName(), "");
    EXPECT_EQ(obtainHostEngine(), engine);
}

TEST(HostLedgerTest, StoresValuesByKey) {
    HostLedger* ledger = obtainHostLedger();
    ASSERT_NE(ledger, nullptr);
    EXPECT_EQ(obtainHostLedger(), ledger);
    // Needs a process in which nobody has set this key yet; a second run in the same process would
    // find the 7 stored below.
    EXPECT_FALSE(ledger->get("ledger.test.key").has_value());
    ledger->set("ledger.test.key", -5);
    // 2 to the power of 40 does not fit in 32 bits, so storage that narrows the value would fail.
    ledger->set("ledger.test.other", 1LL << 40);
    ledger->set("ledger.test.key", 7);
    EXPECT_EQ(ledger->get("ledger.test.key"), 7);
    EXPECT_EQ(ledger->get("ledger.test.other"), 1LL << 40);
}

TEST(HostLedgerTest, ConcurrentWritersKeepTheirOwnKeys) {
    HostLedger ledger;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ledger, t] {
            for (int i = 0; i < kPerThread; ++i) {
                ledger.set(std::to_string(t) + "." + std::to_string(i), t * 1000 + i);
                // The result is dropped, since the neighbour may not have written its key yet; the
                // call only makes reads overlap with writes.
                ledger.get(std::to_string((t + 1) % kThreads) + ".0");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        // Checks the last key of each thread: for thread 2, "2.199" must hold 2199.
        EXPECT_EQ(ledger.get(std::to_string(t) + "." + std::to_string(kPerThread - 1)),
                  t * 1000 + kPerThread - 1);
    }
}

}  // namespace
}  // namespace lm::host
