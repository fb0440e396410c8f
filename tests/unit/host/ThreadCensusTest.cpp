// check-plugin's count of the threads left after the module's shutdown: only threads that are
// still there count, not those that ended and are being reaped.
#include <LmTestEnv.h>
#include <ThreadCensus.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lm::host {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// One task entry as /proc shows it; a null text leaves the file out, as for a task that is gone.
void writeTask(const std::string& dir, const std::string& tid, const char* comm, const char* stat) {
    fs::create_directories(dir + "/" + tid);
    if (comm != nullptr) {
        std::ofstream(dir + "/" + tid + "/comm") << comm << "\n";
    }
    if (stat != nullptr) {
        std::ofstream(dir + "/" + tid + "/stat") << stat << "\n";
    }
}

TEST(ThreadCensusTest, OnlyLiveThreadsThatWereNotThereBeforeAreLeft) {
    lm::test::TempDir dir;
    writeTask(dir.path(), "100", "host", "100 (host) S 1 100");
    writeTask(dir.path(), "101", "worker", "101 (worker) S 1 100");
    writeTask(dir.path(), "102", "odd) name", "102 (odd) name) R 1 100");
    writeTask(dir.path(), "103", nullptr, nullptr);                  // gone while listed
    writeTask(dir.path(), "104", "ending", nullptr);                 // gone between the reads
    writeTask(dir.path(), "105", "zombie", "105 (zombie) Z 1 100");  // ended, not yet reaped
    writeTask(dir.path(), "106", "dead", "106 (dead) X 1 100");

    const ThreadCensus census(dir.path());
    ThreadCensus::Threads before{{"100", "host"}};
    EXPECT_EQ(census.leftSince(before, milliseconds(0)),
              (std::vector<std::string>{"worker", "odd) name"}));
}

TEST(ThreadCensusTest, AJoinedThreadIsNotLeftButAParkedOneIs) {
    // A sanitizer's runtime starts its own thread with the process's first new thread.
    std::thread([] {}).join();
    const ThreadCensus census;
    const ThreadCensus::Threads before = census.now();
    ASSERT_FALSE(before.empty());

    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::thread parked([&] {
        pthread_setname_np(pthread_self(), "parkedThread");
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return release; });
    });
    std::vector<std::string> left;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (left != std::vector<std::string>{"parkedThread"} &&
           std::chrono::steady_clock::now() < deadline) {
        left = census.leftSince(before, milliseconds(0));  // until the new thread has its name
    }
    EXPECT_EQ(left, std::vector<std::string>{"parkedThread"});
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_one();
    parked.join();
    EXPECT_TRUE(census.leftSince(before, std::chrono::seconds(10)).empty());
}

}  // namespace
}  // namespace lm::host
