// Holds a POSIX mutex for a scope, for the classes whose mutexes are POSIX ones.
//
// For the lock annotations the mutex counts as held from construction until unlock() or the end
// of the scope: a failed pthread_mutex_lock cannot be told apart at compile time, so the callers
// check owns() (or result()) before they touch what the mutex guards.
#pragma once

#include <lm/internal/Mutex.h>

#include <pthread.h>

namespace lm {

class LM_SCOPED_CAPABILITY PosixMutexLock {
  public:
    explicit PosixMutexLock(PosixMutex& mutex) LM_ACQUIRE(mutex) : mMutex(mutex) { lock(); }
    ~PosixMutexLock() LM_RELEASE() {
        if (mOwns) {
            pthread_mutex_unlock(&mMutex);
        }
    }
    PosixMutexLock(const PosixMutexLock&) = delete;
    PosixMutexLock& operator=(const PosixMutexLock&) = delete;

    // The POSIX result; the mutex is held only when it is 0.
    int lock() LM_ACQUIRE() {
        mResult = pthread_mutex_lock(&mMutex);
        mOwns = mResult == 0;
        return mResult;
    }
    // The POSIX result; the mutex is not held afterwards in either case.
    int unlock() LM_RELEASE() {
        if (!mOwns) {
            return 0;
        }
        mOwns = false;
        return pthread_mutex_unlock(&mMutex);
    }
    bool owns() const { return mOwns; }
    // The result of the last lock().
    int result() const { return mResult; }

  private:
    PosixMutex& mMutex;
    bool mOwns = false;
    int mResult = 0;
};

}  // namespace lm
