/*
 * Checks how AsyncTriggerPayload's constructor turns a norv_msg_t into a record: which messages it
 * discards, which fields it copies, and how it bounds the arguments and the text. The argument
 * limit comes from the vendor object in the DynamicLoader singleton, so tests that need one
 * install a TestEngine through useVendor before they build the payload. Results are read from the
 * record and from the captured log.
 */
#include <lm/AsyncTriggerPayload.h>
#include <lm/DynamicLoader.h>
#include <lm/HintIds.h>

#include <cstring>
#include <optional>

#include "LmTestEnv.h"
#include "NorvMsg.h"

namespace {

// The colon and blank belong to the component, and matchesLogLine adds its own, so a matching line
// starts "AsyncData: : AsyncTriggerPayload() ".
constexpr char kComponent[] = "AsyncData: ";
constexpr char kFunction[] = "AsyncTriggerPayload";
constexpr char kIncompatible[] = "norv_msg_t is not compatible. Hence, Discarding Request.";
constexpr char kNoVendor[] = "mCurrVendor is null!! Can't update numMaxArgs.";

class TestEngine : public HostEngine {
  public:
    explicit TestEngine(uint16_t maxArgs) { numMaxArgs = maxArgs; }
    const char* getTargetName() const override { return ""; }
};

norv_msg_t makeMessage() {
    norv_msg_t msg;
    // Zeroing every byte leaves numArgs at 0 unless a test sets it. The parameters below all
    // differ, so a copy into the wrong field shows up.
    std::memset(&msg, 0, sizeof(msg));
    msg.size = norv_msg_t::kSize;
    msg.asyncId = lm::VENDOR_HINT_ACTIVITY_START;
    msg.asyncType = 2;
    msg.param1 = 11;
    msg.param2 = 12;
    msg.param3 = 13;
    msg.param4 = 14;
    msg.param5 = 15;
    msg.param6 = 16;
    msg.param7 = 17;
    std::strcpy(msg.text, "com.example.app");
    return msg;
}

class AsyncTriggerPayloadTest : public lm::test::LmTest {
  protected:
    void TearDown() override {
        // The singleton outlives the fixture, so its pointer must be cleared before mEngine is
        // destroyed along with the fixture.
        DynamicLoader::getInstance()->mCurrVendor.store(nullptr);
        LmTest::TearDown();
    }
    // Without a value this publishes null, which is the state of having no vendor object; mEngine
    // keeps ownership of any published engine.
    void useVendor(std::optional<uint16_t> maxArgs) {
        if (maxArgs) {
            mEngine = std::make_unique<TestEngine>(*maxArgs);
        }
        DynamicLoader::getInstance()->mCurrVendor.store(maxArgs ? mEngine.get() : nullptr);
    }
    std::unique_ptr<TestEngine> mEngine;
};

TEST_F(AsyncTriggerPayloadTest, DefaultRecordMeansAnyType) {
    AsyncTriggerPayload payload;
    EXPECT_EQ(payload.asyncId, 0u);
    EXPECT_EQ(payload.asyncType, -1);
    EXPECT_EQ(payload.size, 0);
    EXPECT_TRUE(payload.args.empty());
    EXPECT_EQ(payload.data, nullptr);
}

TEST_F(AsyncTriggerPayloadTest, CopiesEveryFieldOfTheMessage) {
    useVendor(32);
    norv_msg_t msg = makeMessage();
    AsyncTriggerPayload payload(&msg);
    EXPECT_EQ(payload.asyncId, lm::VENDOR_HINT_ACTIVITY_START);
    EXPECT_EQ(payload.asyncType, 2);
    EXPECT_EQ(payload.text, "com.example.app");
    EXPECT_EQ(payload.param1, 11);
    EXPECT_EQ(payload.param2, 12);
    EXPECT_EQ(payload.param3, 13);
    EXPECT_EQ(payload.param4, 14);
    EXPECT_EQ(payload.param5, 15);
    EXPECT_EQ(payload.param6, 16);
    EXPECT_EQ(payload.param7, 17);
    // The record's size is not the message's own: an accepted message of 672 bytes gives 112.
    EXPECT_EQ(payload.size, 112);
    EXPECT_EQ(payload.timestamp, 0);
    EXPECT_EQ(payload.data, nullptr);
    EXPECT_TRUE(mLog->records().empty()) << mLog->dump();
}

TEST_F(AsyncTriggerPayloadTest, NullMessageIsLoggedAndLeavesAZeroRecord) {
    AsyncTriggerPayload payload(nullptr);
    // A null message gives type 0, unlike the -1 of a default-constructed record.
    EXPECT_EQ(payload.asyncType, 0);
    EXPECT_EQ(payload.size, 0);
    EXPECT_EQ(mLog->count(kComponent, kFunction, "Error: msg is null"), 1);
}

struct ArgsCase {
    const char* name;
    std::optional<uint16_t> numMaxArgs;  // none: no vendor object
    uint16_t size;
    uint16_t numArgs;
    std::vector<int32_t> expectedArgs;
    uint32_t expectedNumArgs;
    bool fieldsCopied;
    const char* expectedLog;  // null: nothing logged
};

// Returns `length` values, the first `n` counting up from 100 and the rest 0; `n` must not exceed
// `length`. For example, (97, 100) gives 100 to 196 and then three zeros.
std::vector<int32_t> countingArgs(int n, size_t length) {
    std::vector<int32_t> args(length, 0);
    for (int i = 0; i < n; ++i) {
        args[i] = 100 + i;
    }
    return args;
}

TEST_F(AsyncTriggerPayloadTest, ArgumentsFollowTheHostLimit) {
    // Accepted arguments are padded with zeros to the vendor's limit. Too many are dropped as a
    // whole, not cut short, and without a log line: 9 of 8 gives an empty list while the other
    // fields are still copied. A limit above the message's array does not help, as 97 arguments
    // pass and 98 do not. A missing vendor is logged even for 0 arguments.
    const ArgsCase cases[] = {
        {"size 671", 8, 671, 3, {}, 0, false, kIncompatible},
        {"size 673", 8, 673, 3, {}, 0, false, kIncompatible},
        {"3 of 8", 8, 672, 3, {100, 101, 102, 0, 0, 0, 0, 0}, 3, true, nullptr},
        {"8 of 8", 8, 672, 8, countingArgs(8, 8), 8, true, nullptr},
        {"9 of 8", 8, 672, 9, {}, 0, true, nullptr},
        {"no vendor, 0 args", std::nullopt, 672, 0, {}, 0, true, kNoVendor},
        {"no vendor, 1 arg", std::nullopt, 672, 1, {}, 0, true, kNoVendor},
        {"97 of 100", 100, 672, 97, countingArgs(97, 100), 97, true, nullptr},
        {"98 of 300: past the array", 300, 672, 98, {}, 0, true, nullptr},
        {"200 of 300: past the array", 300, 672, 200, {}, 0, true, nullptr},
    };
    for (const ArgsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the old capture first; a plain assignment would construct the new one while the old
        // one was still alive. Each case then counts only its own records.
        mLog.reset();
        mLog = std::make_unique<lm::test::LogCapture>();
        useVendor(c.numMaxArgs);
        norv_msg_t msg = makeMessage();
        msg.size = c.size;
        msg.numArgs = c.numArgs;
        // Fills the whole array whatever numArgs says, so reading too far is visible: in "3 of 8"
        // slot 3 holds 103, but the record must show 0 there.
        for (int i = 0; i < norv_msg_t::kMaxArgs; ++i) {
            msg.args[i] = 100 + i;
        }
        AsyncTriggerPayload payload(&msg);
        EXPECT_EQ(payload.args, c.expectedArgs);
        EXPECT_EQ(payload.numArgs, c.expectedNumArgs);
        EXPECT_EQ(payload.asyncId, c.fieldsCopied ? lm::VENDOR_HINT_ACTIVITY_START : 0u);
        EXPECT_EQ(payload.asyncType, c.fieldsCopied ? 2 : 0);
        EXPECT_EQ(payload.size, c.fieldsCopied ? 112 : 0);
        auto records = mLog->records();
        if (c.expectedLog == nullptr) {
            EXPECT_TRUE(records.empty()) << mLog->dump();
        } else {
            ASSERT_EQ(records.size(), 1u) << mLog->dump();
            EXPECT_TRUE(
                lm::test::matchesLogLine(records[0].text, kComponent, kFunction, c.expectedLog))
                << records[0].text;
            EXPECT_EQ(records[0].tag, "ANDR-PERF-LM");
        }
    }
}

TEST_F(AsyncTriggerPayloadTest, TextStopsAtItsNulOrAtTheFieldEnd) {
    useVendor(32);
    norv_msg_t msg = makeMessage();

    // The longest text that still has its NUL: 223 characters and the terminator fill the 224-byte
    // field.
    std::memset(msg.text, 'a', 223);
    msg.text[223] = '\0';
    EXPECT_EQ(AsyncTriggerPayload(&msg).text, std::string(223, 'a'));

    std::memset(msg.text, 'b', sizeof(msg.text));
    msg.param5 = 0x41414141;  // the bytes after the field must not be read as text
    EXPECT_EQ(AsyncTriggerPayload(&msg).text, std::string(224, 'b'));

    // The bytes after this NUL are still 'b', so the empty result shows that the first NUL ends
    // the text.
    msg.text[0] = '\0';
    EXPECT_EQ(AsyncTriggerPayload(&msg).text, "");
}

}  // namespace
