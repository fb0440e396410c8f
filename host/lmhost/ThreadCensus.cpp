/*
 * Takes snapshots of the live threads listed in a task directory and compares a later one with an
 * earlier one by thread id, rereading until no new thread is left or the grace period ends.
 */
#include "ThreadCensus.h"

#include <filesystem>
#include <fstream>
#include <thread>

namespace lm::host {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kRereadInterval(5);

// The state letter of a task's stat line (after the name, which may itself hold ')'), or 0 when
// the file cannot be read.
char taskState(const fs::path& task) {
    std::ifstream in(task / "stat");
    std::string stat;
    if (!std::getline(in, stat)) {
        return 0;
    }
    // In "7 (a) b) S 1" the last ')' is at index 7, so the state is the character at index 9, past
    // the space.
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size()) {
        return 0;
    }
    return stat[nameEnd + 2];
}

}  // namespace

ThreadCensus::Threads ThreadCensus::now() const {
    Threads threads;
    std::error_code ignored;
    // A directory that cannot be opened gives an empty range, hence an empty census.
    for (const auto& entry : fs::directory_iterator(mTaskDir, ignored)) {
        const char state = taskState(entry.path());
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (state == 0 || state == 'Z' || state == 'X' || !std::getline(comm, name)) {
            continue;
        }
        threads[entry.path().filename().string()] = name;
    }
    return threads;
}

std::vector<std::string> ThreadCensus::leftSince(const Threads& before,
                                                 std::chrono::milliseconds grace) const {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        std::vector<std::string> left;
        for (const auto& [tid, name] : now()) {
            if (before.count(tid) == 0) {
                left.push_back(name);
            }
        }
        // Tested after the read, so even a zero grace gets one full census.
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) {
            return left;
        }
        std::this_thread::sleep_for(kRereadInterval);
    }
}

}  // namespace lm::host
