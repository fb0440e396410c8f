// Holds a POSIX mutex for a scope, for the classes whose mutexes are POSIX ones.
#pragma once

#include <pthread.h>

namespace lm {

class PosixMutexLock {
  public:
    explicit PosixMutexLock(pthread_mutex_t& mutex) : mMutex(mutex) { lock(); }
    ~PosixMutexLock() {
        if (mOwns) {
            pthread_mutex_unlock(&mMutex);
        }
    }
    PosixMutexLock(const PosixMutexLock&) = delete;
    PosixMutexLock& operator=(const PosixMutexLock&) = delete;

    // The POSIX result; the mutex is held only when it is 0.
    int lock() {
        mResult = pthread_mutex_lock(&mMutex);
        mOwns = mResult == 0;
        return mResult;
    }
    // The POSIX result; the mutex is not held afterwards in either case.
    int unlock() {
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
    pthread_mutex_t& mMutex;
    bool mOwns = false;
    int mResult = 0;
};

}  // namespace lm
