// Answers the host's synchronous feedback questions (hint ids 0x1600..0x1632) on the host's
// thread, by asking the feature that each question names through the feature locator. One
// instance per process, created on first use and never destroyed.
#pragma once

#include <lm/Log.h>
#include <lm/internal/Mutex.h>

#include <new>
#include <string>

class FeatureLocator;

class PerfOutputFeedback {
  public:
    static PerfOutputFeedback* getInstance() LM_EXCLUDES(mMutex) {
        lm::LockGuard lock(mMutex);
        if (mInstance == nullptr) {
            mInstance = new (std::nothrow) PerfOutputFeedback();
            if (mInstance == nullptr) {
                LM_LOGE("FeedbackAPI", "DuvuzOzoduzAction::getInstance failure");
            }
        }
        return mInstance;
    }

    PerfOutputFeedback() = default;
    virtual ~PerfOutputFeedback() = default;
    PerfOutputFeedback(const PerfOutputFeedback&) = delete;
    PerfOutputFeedback& operator=(const PerfOutputFeedback&) = delete;

    void setFeatureLocator(FeatureLocator* locator) { mFeatureLocator = locator; }

    // Questions about one application (`key`): the named feature's answer, 0 when there is none.
    int getFeedback(int id, std::string& key, int arg);
    int getFeedback(int id, std::string& key, int arg, int arg2);
    // Questions answered through the host's buffer: the feature's result, -1 when there is none.
    int getFeedback(int id, char** out);

  private:
    static PerfOutputFeedback* mInstance LM_GUARDED_BY(mMutex);
    static lm::Mutex mMutex;

    FeatureLocator* mFeatureLocator = nullptr;
};
