// A counter guarded by an lm::Mutex. Built as it is, it follows the locking rule; built with
// LM_BREAK_LOCK_RULE, it reads the counter without the lock, which -Wthread-safety must refuse.
#include <lm/internal/Mutex.h>

#include <condition_variable>

namespace {

class GuardedCounter {
  public:
    void add() {
        lm::LockGuard lock(mMutex);
        ++mCount;
        mCv.notify_all();
    }
    int waitForOne() {
        lm::UniqueLock lock(mMutex);
        mCv.wait(lock.native(), [this]() LM_REQUIRES(mMutex) { return mCount > 0; });
        return mCount;
    }
#ifdef LM_BREAK_LOCK_RULE
    int peek() const {
        return mCount;
    }
#endif

  private:
    lm::Mutex mMutex;
    std::condition_variable mCv;
    int mCount LM_GUARDED_BY(mMutex) = 0;
};

}  // namespace

int lmGuardedCounterProbe() {
    GuardedCounter counter;
    counter.add();
    return counter.waitForOne();
}
