// The feature locator and the feedback object, with features created directly.
#include <lm/Feature.h>
#include <lm/FeatureLocator.h>

#include <cstdio>
#include <string>
#include <vector>

#include "LmTestEnv.h"
#include "PerfOutputFeedback.h"

namespace {

// Follows a question along its two hops: PerfOutputFeedback turns an id into a request to a named
// feature, and FeatureLocator finds that feature and forwards the call. AnsweringFeature stands at
// the far end, recording each call so that a test can check what arrived as well as what came
// back. Features and locators are locals handed over by pointer, so they must stay alive while the
// feedback object is used.
FeatureInfo info(const std::string& name) {
    FeatureInfo record;
    record.name = name;
    return record;
}

// Answers every data request with `answer` and records what it was asked.
class AnsweringFeature : public Feature {
  public:
    AnsweringFeature(const std::string& name, int answer) : Feature(info(name)), mAnswer(answer) {}

    // Writes the answer as text only when there is a buffer, since tests also pass a null pointer
    // or a pointer to null. The limit of 16 matches the buffers the tests supply.
    int getData(int id, char** out) override {
        mCalls.push_back("getData id=" + std::to_string(id));
        if (out != nullptr && *out != nullptr) {
            std::snprintf(*out, 16, "%d", mAnswer);
        }
        return mAnswer;
    }
    int getData(std::string& key, featureData& data, int arg) override {
        mCalls.push_back("getData " + key + " " + std::to_string(arg));
        data.value = mAnswer;
        // The return value differs from the answer on purpose: the answer travels in data.value,
        // and -7 lets a test see that the locator passes the return value on unchanged.
        return -7;
    }
    int getData(std::string& key, featureData& data, int arg, int arg2) override {
        mCalls.push_back("getData " + key + " " + std::to_string(arg) + " " + std::to_string(arg2));
        data.value = mAnswer;
        return -7;
    }
    // The recorded text holds only the number of values, not the values themselves. The overload
    // with an int id records in the same way but takes the vector by reference.
    int setData(std::string& key, std::vector<int> values) override {
        mCalls.push_back("setData " + key + " " + std::to_string(values.size()));
        return mAnswer;
    }
    int setData(int id, std::vector<int>& values) override {
        mCalls.push_back("setData id=" + std::to_string(id) + " " + std::to_string(values.size()));
        return mAnswer;
    }

    int mAnswer;
    std::vector<std::string> mCalls;
};

class FeedbackTest : public lm::test::LmTest {
  protected:
    void SetUp() override {
        LmTest::SetUp();
        mRoot->makeDirs("data/vendor/lm");
    }
};

TEST_F(FeedbackTest, WithoutTheNamedFeatureKeyQuestionsAnswerZeroAndBufferQuestionsMinusOne) {
    FeatureLocator empty;
    PerfOutputFeedback withoutLocator;
    PerfOutputFeedback withEmptyLocator;
    withEmptyLocator.setFeatureLocator(&empty);
    // A feedback object with no locator and one whose locator knows no feature must answer alike.
    for (PerfOutputFeedback* feedback : {&withoutLocator, &withEmptyLocator}) {
        SCOPED_TRACE(feedback == &withoutLocator ? "no locator" : "empty locator");
        std::string key = "com.example.app";
        for (int id : {0x1600, 0x1601, 0x1609, 0x1632}) {
            EXPECT_EQ(feedback->getFeedback(id, key, 1), 0) << std::hex << id;
        }
        EXPECT_EQ(feedback->getFeedback(0x1602, key, 2), 0);
        EXPECT_EQ(feedback->getFeedback(0x1602, key, 3), 0);
        EXPECT_EQ(feedback->getFeedback(0x1603, key, 1, 2), 0);
        EXPECT_EQ(feedback->getFeedback(0x1608, key, 1, 2), 0);
        // The preset text shows that a failed buffer question returns -1 without writing anything.
        char buffer[16] = "untouched";
        char* out = buffer;
        for (int id = 0x1604; id <= 0x1607; ++id) {
            EXPECT_EQ(feedback->getFeedback(id, &out), -1) << std::hex << id;
        }
        EXPECT_STREQ(buffer, "untouched");
    }
}

TEST_F(FeedbackTest, BufferQuestionsReturnWhatPreferredAppsReturns) {
    AnsweringFeature preferred("PreferredApps", 55);
    AnsweringFeature kova("KOVA", 44);
    FeatureLocator locator;
    // KOVA is registered first, so picking a feature by position instead of by name would return
    // 44.
    locator.registerFeatureList({&kova, &preferred});
    PerfOutputFeedback feedback;
    feedback.setFeatureLocator(&locator);

    for (int id = 0x1604; id <= 0x1607; ++id) {
        char buffer[16] = {};
        char* out = buffer;
        EXPECT_EQ(feedback.getFeedback(id, &out), 55) << std::hex << id;
        EXPECT_STREQ(buffer, "55");
    }
    // The id reaches the feature unchanged: 0x1604 is 5636 in decimal, and so on up to 5639.
    EXPECT_EQ(preferred.mCalls, (std::vector<std::string>{"getData id=5636", "getData id=5637",
                                                          "getData id=5638", "getData id=5639"}));
    // Only the ids 0x1604..0x1607 reach the feature through the buffer overload.
    char* out = nullptr;
    for (int id : {0x1600, 0x1603, 0x1608, 0x1632}) {
        EXPECT_EQ(feedback.getFeedback(id, &out), -1) << std::hex << id;
    }
    // Still four calls, so the ids just tried were refused before reaching the feature.
    EXPECT_EQ(preferred.mCalls.size(), 4u);
    EXPECT_TRUE(kova.mCalls.empty());
}

TEST_F(FeedbackTest, TheDefaultBufferAnswerIsZero) {
    // A plain Feature uses the base class's getData, which returns 0 and leaves the buffer alone.
    // A caller can thus tell a feature without an answer (0) from a feature that was not found
    // (-1).
    Feature plain(info("PreferredApps"));
    FeatureLocator locator;
    locator.registerFeatureList({&plain});
    PerfOutputFeedback feedback;
    feedback.setFeatureLocator(&locator);
    char buffer[16] = "untouched";
    char* out = buffer;
    EXPECT_EQ(feedback.getFeedback(0x1605, &out), 0);
    EXPECT_STREQ(buffer, "untouched");
}

TEST_F(FeedbackTest, TheLocatorFindsTheFirstExactNameAndForwardsEveryOperation) {
    AnsweringFeature first("Learner", 1);
    AnsweringFeature second("Learner", 2);
    AnsweringFeature other("LearnerX", 3);
    FeatureLocator locator;
    std::string name = "Learner";
    EXPECT_EQ(locator.lookup(name), nullptr);  // nothing registered yet
    // LearnerX stands first so that a prefix match would pick it, and the two features named
    // Learner show that the earlier registration wins.
    locator.registerFeatureList({&other, &first, &second});
    EXPECT_EQ(locator.lookup(name), &first);
    // Wrong case, a shortened name, a trailing blank and an empty name must all miss.
    for (const char* missing : {"learner", "Learne", "Learner ", ""}) {
        std::string text = missing;
        EXPECT_EQ(locator.lookup(text), nullptr) << '"' << missing << '"';
    }

    std::string key = "com.example.app";
    std::vector<int> values{4, 5, 6};
    featureData data;
    // The null output pointer is passed through to the feature, which answers with its return
    // value alone.
    EXPECT_EQ(locator.getData(name, 0x1604, nullptr), 1);
    EXPECT_EQ(locator.getData(name, key, data, 8), -7);
    EXPECT_EQ(data.value, 1);
    EXPECT_EQ(locator.getData(name, key, data, 8, 9), -7);
    EXPECT_EQ(locator.setData(name, key, values), 1);
    EXPECT_EQ(locator.setData(name, 12, values), 1);
    EXPECT_EQ(first.mCalls,
              (std::vector<std::string>{"getData id=5636", "getData com.example.app 8",
                                        "getData com.example.app 8 9", "setData com.example.app 3",
                                        "setData id=12 3"}));
    EXPECT_TRUE(second.mCalls.empty());

    std::string unknown = "Nobody";
    // Stays at its default of 0, so a failed lookup returns -1 without touching the caller's data.
    featureData untouched;
    EXPECT_EQ(locator.getData(unknown, 0x1604, nullptr), -1);
    EXPECT_EQ(locator.getData(unknown, key, untouched, 8), -1);
    EXPECT_EQ(locator.getData(unknown, key, untouched, 8, 9), -1);
    EXPECT_EQ(locator.setData(unknown, key, values), -1);
    EXPECT_EQ(locator.setData(unknown, 12, values), -1);
    EXPECT_EQ(untouched.value, 0);
}

TEST_F(FeedbackTest, TheInstanceIsCreatedOnce) {
    PerfOutputFeedback* instance = PerfOutputFeedback::getInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(PerfOutputFeedback::getInstance(), instance);
}

}  // namespace
