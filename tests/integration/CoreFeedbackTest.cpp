// Feedback requests from the host, answered on the host's thread by the feature each one names.
// The test plug-in answers with its configuration's "Answer" and records each getData call.
#include <lm/HintIds.h>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CoreHarness.h"
#include "probe/TestProbe.h"

namespace lm::test {
namespace {

FeatureXml answering(const std::string& name, const std::string& answer,
                     std::vector<std::string> triggers = {}) {
    return FeatureXml{name, "libprobefeature.so", std::move(triggers), {{"Answer", answer}}, ""};
}

class CoreFeedbackTest : public CoreTest {
  protected:
    // Starts the module with `features`, one file each, and waits until it is ready.
    void start(const std::vector<FeatureXml>& features) {
        for (size_t i = 0; i < features.size(); ++i) {
            writeFeature("f" + std::to_string(i) + ".xml", features[i]);
        }
        startModule();
        ASSERT_TRUE(waitReady()) << mLog->dump();
    }

    // The key travels as the hint's text, the first argument as its type and the second in
    // params[1]: question(0x1603, "com.e", 4, 5) reaches the plug-in as key=com.e arg=4 arg2=5.
    Hint question(uint32_t id, const std::string& key, int32_t arg, int32_t arg2 = 0) {
        Hint hint;
        hint.id = id;
        hint.text = key;
        hint.type = arg;
        hint.params[1] = arg2;
        return hint;
    }
};

// The probe's events recorded since `before` events.
std::vector<std::string> eventsSince(size_t before) {
    // `before` must not exceed the current number of events, or the range would start past the
    // end. The caller takes it from an earlier size in the same test.
    std::vector<std::string> all = probe::events();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
}

// Each feature has its own answer, so the returned number tells who replied. Id 0x1602 is shared
// by two features and the argument picks one: 3 gives 33, while 2 and -1 give 22.
TEST_F(CoreFeedbackTest, EachIdIsAnsweredByTheFeatureItNames) {
    ASSERT_NO_FATAL_FAILURE(start({answering("AppClassifier", "11"), answering("DuvuzOzoduz", "22"),
                                   answering("VoduvavodUvadurid", "33"), answering("KOVA", "44"),
                                   answering("PreferredApps", "55")}));

    // kSubmit checks the returned number, kSync passes a null reply pointer, and kSyncWithBuffer
    // passes a buffer that the feature fills with text.
    enum class Route { kSubmit, kSync, kSyncWithBuffer };
    struct Case {
        Route route;
        uint32_t id;
        std::string key;  // a sync request has an empty text and type -1
        int32_t arg;
        int32_t arg2;
        int expected;  // a sync request returns nothing; with a buffer the reply is checked
        std::vector<std::string> calls;
    };
    const auto asked = [](uint32_t id, std::string key, int32_t arg, int32_t arg2, int expected,
                          std::vector<std::string> calls) {
        return Case{Route::kSubmit, id, std::move(key), arg, arg2, expected, std::move(calls)};
    };
    // The fixed type -1 is what the plug-in reports as arg=-1, so 0x1602 sent this way goes to
    // DuvuzOzoduz and not to the feature chosen by 3. The expected value 0 is a filler that no
    // sync route compares.
    const auto synced = [](uint32_t id, Route route, std::vector<std::string> calls) {
        return Case{route, id, "", -1, 0, 0, std::move(calls)};
    };
    // The whole list of calls is compared, so an empty list proves that no feature was asked. That
    // separates the -1 of 0x1604 to 0x1607, refused before any getData call, from a -1 that a
    // feature returns itself.
    const Case cases[] = {
        asked(0x1601, "com.a", 1, 0, 11, {"getData AppClassifier key=com.a arg=1"}),
        asked(0x1602, "com.b", 2, 0, 22, {"getData DuvuzOzoduz key=com.b arg=2"}),
        asked(0x1602, "com.c", 3, 0, 33, {"getData VoduvavodUvadurid key=com.c arg=3"}),
        asked(0x1602, "com.d", -1, 0, 22, {"getData DuvuzOzoduz key=com.d arg=-1"}),
        asked(0x1603, "com.e", 4, 5, 44, {"getData KOVA key=com.e arg=4 arg2=5"}),
        asked(0x1608, "com.f", -6, 7, 44, {"getData KOVA key=com.f arg=-6 arg2=7"}),
        // A host message brings no data pointer.
        asked(0x1604, "com.g", 1, 0, -1, {}),
        asked(0x1605, "com.g", 1, 0, -1, {}),
        asked(0x1606, "com.g", 1, 0, -1, {}),
        asked(0x1607, "com.g", 1, 0, -1, {}),
        // Ids that no feature answers.
        asked(0x1600, "com.h", 1, 0, 0, {}),
        asked(0x1609, "com.h", 1, 0, 0, {}),
        asked(0x1632, "com.h", 1, 0, 0, {}),
        synced(0x1601, Route::kSync, {"getData AppClassifier key= arg=-1"}),
        synced(0x1602, Route::kSync, {"getData DuvuzOzoduz key= arg=-1"}),
        synced(0x1603, Route::kSync, {"getData KOVA key= arg=-1 arg2=0"}),
        synced(0x1608, Route::kSync, {"getData KOVA key= arg=-1 arg2=0"}),
        synced(0x1600, Route::kSync, {}),
        synced(0x1604, Route::kSync, {}),  // no data pointer
        synced(0x1604, Route::kSyncWithBuffer, {"getData PreferredApps id=0x1604 out=1"}),
        synced(0x1605, Route::kSyncWithBuffer, {"getData PreferredApps id=0x1605 out=1"}),
        synced(0x1606, Route::kSyncWithBuffer, {"getData PreferredApps id=0x1606 out=1"}),
        synced(0x1607, Route::kSyncWithBuffer, {"getData PreferredApps id=0x1607 out=1"}),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "id 0x" << std::hex << c.id << std::dec << " arg "
                                          << c.arg << " route " << static_cast<int>(c.route));
        // All rows share one module and one growing record of events, so the count is taken before
        // the request to isolate this row's calls.
        const size_t before = probe::events().size();
        // Zeroed, so that a reply that is never written compares as an empty string and fails
        // cleanly.
        char buffer[64] = {};
        switch (c.route) {
            case Route::kSubmit:
                EXPECT_EQ(submit(question(c.id, c.key, c.arg, c.arg2)), c.expected);
                break;
            case Route::kSync:
                mModule.syncRequestExt(static_cast<int>(c.id), nullptr);
                break;
            case Route::kSyncWithBuffer: {
                // The entry point takes the address of a pointer. Checking `buffer` and not
                // `reply` shows that the text was written into the caller's memory.
                char* reply = buffer;
                mModule.syncRequestExt(static_cast<int>(c.id), &reply);
                EXPECT_STREQ(buffer, "answer=55");
                break;
            }
        }
        // Answered on this thread: the calls are recorded by the time the request returns.
        EXPECT_EQ(eventsSince(before), c.calls);
    }
}

TEST_F(CoreFeedbackTest, AMissingFeatureAnswersZero) {
    ASSERT_NO_FATAL_FAILURE(start({answering("KOVA", "44")}));
    // The values 1, 2 and 3 cover both branches of 0x1602, whose two features are absent here.
    for (int32_t arg : {1, 2, 3}) {
        EXPECT_EQ(submit(question(0x1601, "com.a", arg)), 0) << arg;
        EXPECT_EQ(submit(question(0x1602, "com.a", arg)), 0) << arg;
    }
    EXPECT_EQ(submit(question(0x1603, "com.a", 1, 2)), 44);
    // One call in the whole run: the six questions to absent features reached nobody, and KOVA
    // answered only its own.
    EXPECT_EQ(probe::eventsStartingWith("getData ").size(), 1u);
}

TEST_F(CoreFeedbackTest, AFeatureKeepingTheDefaultGetDataAnswersMinusOne) {
    FeatureXml classifier = answering("AppClassifier", "11");
    classifier.configs["DefaultGetData"] = "1";
    FeatureXml pairs = answering("KOVA", "44");
    pairs.configs["DefaultGetData"] = "1";
    ASSERT_NO_FATAL_FAILURE(start({classifier, pairs}));
    EXPECT_EQ(submit(question(0x1601, "com.a", 1)), -1);
    EXPECT_EQ(submit(question(0x1603, "com.a", 1, 2)), -1);
    EXPECT_EQ(submit(question(0x1608, "com.a", 1, 2)), -1);
    EXPECT_EQ(probe::eventsStartingWith("getData ").size(), 3u);
}

TEST_F(CoreFeedbackTest, OfTwoFeaturesWithTheSameNameTheFirstCreatedAnswers) {
    ASSERT_NO_FATAL_FAILURE(
        start({answering("AppClassifier", "1"), answering("AppClassifier", "2")}));
    // The order of creation is not assumed from the file names but read from the events, which
    // carry each instance's answer.
    const std::vector<std::string> created = probe::eventsStartingWith("create AppClassifier");
    ASSERT_EQ(created.size(), 2u);
    const std::string prefix = "create AppClassifier answer=";
    // The prefix is checked first because substr and stoi below rely on it: "create AppClassifier
    // answer=2" leaves "2".
    ASSERT_EQ(created[0].rfind(prefix, 0), 0u) << created[0];
    const int first = std::stoi(created[0].substr(prefix.size()));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(submit(question(0x1601, "com.a", 1)), first);
    }
}

TEST_F(CoreFeedbackTest, FeedbackRunsConcurrentlyWithDeliveriesToTheSameFeature) {
    ASSERT_NO_FATAL_FAILURE(
        start({answering("AppClassifier", "11", {"VENDOR_HINT_ACTIVITY_START"}),
               answering("PreferredApps", "55", {"VENDOR_HINT_ACTIVITY_START"})}));
    constexpr int kHints = 100;
    constexpr int kAskers = 4;
    constexpr int kQuestions = 200;
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};

    std::vector<std::thread> askers;
    for (int t = 0; t < kAskers; ++t) {
        askers.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kQuestions; ++i) {
                Hint hint = question(0x1601, "com.asker" + std::to_string(t), i % 3);
                if (submit(hint) != 11) {
                    ++wrong;
                }
                char buffer[32] = {};
                char* reply = buffer;
                mModule.syncRequestExt(0x1604 + i % 4, &reply);
                if (std::strcmp(buffer, "answer=55") != 0) {
                    ++wrong;
                }
            }
        });
    }
    go.store(true);
    // One hint at a time, so that no queue overflows while the askers run.
    Hint launch;
    launch.id = lm::VENDOR_HINT_ACTIVITY_START;
    launch.text = "com.example.mail";
    int delivered = 0;
    // Each hint reaches both features before the next is sent, so neither queue can overflow.
    while (delivered < kHints && submit(launch) == 0 &&
           probe::waitForCount("run AppClassifier ", static_cast<size_t>(delivered) + 1) &&
           probe::waitForCount("run PreferredApps ", static_cast<size_t>(delivered) + 1)) {
        ++delivered;
    }
    for (std::thread& asker : askers) {
        asker.join();
    }
    EXPECT_EQ(delivered, kHints);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(probe::eventsStartingWith("getData AppClassifier ").size(),
              static_cast<size_t>(kAskers * kQuestions));
    EXPECT_EQ(probe::eventsStartingWith("getData PreferredApps ").size(),
              static_cast<size_t>(kAskers * kQuestions));
}

}  // namespace
}  // namespace lm::test
