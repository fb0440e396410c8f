// The threads of this process, read from its task directory, for check-plugin's count of the
// threads a plug-in leaves behind.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lm::host {

class ThreadCensus {
  public:
    // Thread ids with their names. A thread that has ended (its entry cannot be read, or it is a
    // zombie) is not taken: a thread just joined may stay listed for a moment while it is reaped.
    using Threads = std::map<std::string, std::string>;

    explicit ThreadCensus(std::string taskDir = "/proc/self/task") : mTaskDir(std::move(taskDir)) {}

    Threads now() const;

    // The names of the threads that are not in `before`, read again until there are none or
    // `grace` has passed, so that a thread still being reaped is not taken as left behind.
    std::vector<std::string> leftSince(const Threads& before,
                                       std::chrono::milliseconds grace) const;

  private:
    std::string mTaskDir;
};

}  // namespace lm::host
