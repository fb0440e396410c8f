// Not part of the plug-in interface: installed because the SDK headers use it.
//
// The module's mutex types and scoped lockers, carrying the thread-safety annotations that
// libstdc++'s std::mutex and the POSIX mutex lack, so -Wthread-safety checks who holds what.
//
// lm::Mutex is a std::mutex (same size, alignment and layout, constexpr-constructible), so SDK
// members of this type stay binary compatible with plug-ins built against std::mutex members and
// still lock with std::lock_guard<std::mutex>; the module itself locks them through lm::LockGuard
// and lm::UniqueLock, which the analysis understands. lm::PosixMutex is pthread_mutex_t itself,
// marked as a lock.
#pragma once

#include <lm/internal/ThreadAnnotations.h>

#include <pthread.h>

#include <mutex>

namespace lm {

class LM_CAPABILITY("mutex") Mutex : public std::mutex {
  public:
    constexpr Mutex() noexcept = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() LM_ACQUIRE() { std::mutex::lock(); }
    void unlock() LM_RELEASE() { std::mutex::unlock(); }
    bool try_lock() LM_TRY_ACQUIRE(true) { return std::mutex::try_lock(); }
};
static_assert(sizeof(Mutex) == sizeof(std::mutex), "lm::Mutex must keep the layout of std::mutex");
static_assert(alignof(Mutex) == alignof(std::mutex),
              "lm::Mutex must keep the layout of std::mutex");

// Holds a Mutex for its scope.
class LM_SCOPED_CAPABILITY LockGuard {
  public:
    explicit LockGuard(Mutex& mutex) LM_ACQUIRE(mutex) : mMutex(mutex) { mMutex.lock(); }
    ~LockGuard() LM_RELEASE() { mMutex.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

  private:
    Mutex& mMutex;
};

// Holds a Mutex for its scope, with unlock and lock in between, and waits on a
// std::condition_variable through native():
//     mCv.wait(lock.native(), [this]() LM_REQUIRES(mMutex) { return mStop; });
// The wait releases and retakes the mutex inside the standard library, out of the analysis' sight;
// the mutex is held whenever the predicate runs and when the wait returns, as the analysis assumes.
class LM_SCOPED_CAPABILITY UniqueLock {
  public:
    explicit UniqueLock(Mutex& mutex) LM_ACQUIRE(mutex) : mLock(mutex) {}
    ~UniqueLock() LM_RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() LM_ACQUIRE() { mLock.lock(); }
    void unlock() LM_RELEASE() { mLock.unlock(); }
    std::unique_lock<std::mutex>& native() { return mLock; }

  private:
    std::unique_lock<std::mutex> mLock;
};

// A POSIX mutex, for the classes whose design requires one: the type is pthread_mutex_t itself
// (members keep their type and layout, and the pthread_mutex_* calls take them as before); the
// typedef only tells the analysis that it is a lock. Lock it with lm::PosixMutexLock.
typedef pthread_mutex_t LM_CAPABILITY("mutex") PosixMutex;

}  // namespace lm
