// Helpers of the lmplatform tests: file contents, a capture of trace events, the check of a trace
// file against the events the sink received, and the check that removing a sink waits for it.
#pragma once

#include <lm_host_platform.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lm::test {

std::string readFile(const std::string& path);

int64_t currentThreadId();

// Sends stderr to the file `path` while it lives, or until finish() returns what was written.
class StderrCapture {
  public:
    explicit StderrCapture(std::string path);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string finish();

  private:
    std::string mPath;
    int mSaved = -1;
};

// Captures trace events through the platform's trace sink while it lives.
class TraceCapture {
  public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<platform::TraceEvent> events() const;

  private:
    mutable std::mutex mMutex;
    std::vector<platform::TraceEvent> mEvents;
};

// Expects `path` to be a JSON array of trace-event objects, one per line, and returns their
// number less the thread-name metadata. When python3 is available, Python's json module must also
// parse it.
size_t expectValidTraceFile(const std::string& path);

// The thread names that the metadata events of `path` give, by thread id (the last one of each).
std::map<int64_t, std::string> traceThreadNames(const std::string& path);

// As expectValidTraceFile, the objects are `events` in any order (their fields and args are
// compared when python3 is available), and exactly the threads of `events` are named.
void expectTraceFile(const std::string& path, const std::vector<platform::TraceEvent>& events);

// Expects that removing a sink waits for a call in progress and that a removed sink is not called
// again. `install(callback)` installs a sink that runs `callback`, `remove()` removes it, and
// `emit()` makes one call reach the sink.
void expectSinkRemovalWaits(const std::function<void(std::function<void()>)>& install,
                            const std::function<void()>& remove, const std::function<void()>& emit);

}  // namespace lm::test
