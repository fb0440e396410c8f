// Threads that a test starts, joined on every path out of the scope that holds them. A failed
// ASSERT returns from the test at once, and a std::thread destroyed while joinable terminates the
// process: the failure that was about to be reported would be lost with it.
#pragma once

#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace lm::test {

class ScopedThreads {
  public:
    // `stop` makes the threads end (raises their flag, opens their gate); it runs once, before the
    // first join. Leave it empty for threads that end by themselves.
    explicit ScopedThreads(std::function<void()> stop = {}) : mStop(std::move(stop)) {}
    ~ScopedThreads() { join(); }
    ScopedThreads(const ScopedThreads&) = delete;
    ScopedThreads& operator=(const ScopedThreads&) = delete;

    template <typename Function>
    void start(Function&& function) {
        mThreads.emplace_back(std::forward<Function>(function));
    }

    // Runs `stop` unless it ran already, then joins every thread started so far.
    void join() {
        if (mStop) {
            std::function<void()> stop = std::move(mStop);
            mStop = nullptr;
            stop();
        }
        for (std::thread& thread : mThreads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

  private:
    std::function<void()> mStop;
    std::vector<std::thread> mThreads;
};

}  // namespace lm::test
