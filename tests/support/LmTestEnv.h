// The test fixture shared by every suite: a fresh root directory (LM_ROOT) per test, a capture of
// every log message with helpers that expect an exact message, and waits on a condition with a
// deadline (never a bare sleep).
#pragma once

#include <gtest/gtest.h>
#include <lm_host_platform.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lm::test {

constexpr std::chrono::seconds kDeadline{20};

// Captures log messages through the platform's log sink while it lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<platform::LogRecord> records() const;

    // Messages "<component>: <function>() <line>: <message>" with exactly this component, function
    // and message text; the line number is not compared. An empty component matches the messages
    // logged without one ("<function>() <line>: <message>").
    int count(const std::string& component, const std::string& function,
              const std::string& message) const;

    // As count(), for messages that begin with `prefix` (for texts that end in a system error).
    int countPrefix(const std::string& component, const std::string& function,
                    const std::string& prefix) const;

    // Waits until `count(...)` is at least `n`, up to `deadline`.
    bool waitFor(const std::string& component, const std::string& function,
                 const std::string& message, int n = 1,
                 std::chrono::milliseconds deadline = kDeadline) const;

    // Name of the thread that logged the first message matching count(...), or empty.
    std::string threadOf(const std::string& component, const std::string& function,
                         const std::string& message) const;

    // All captured texts, one per line, for failure messages.
    std::string dump() const;

  private:
    int countLocked(const std::function<bool(const std::string&)>& matches) const;

    mutable std::mutex mMutex;
    mutable std::condition_variable mCv;
    std::vector<platform::LogRecord> mRecords;
    std::vector<std::string> mThreads;  // name of the logging thread, per record
};

// True when `text` is "<component>: <function>() <digits>: <message>" (or the form without a
// component when `component` is empty).
bool matchesLogLine(const std::string& text, const std::string& component,
                    const std::string& function, const std::string& message);

// As matchesLogLine, for a message that begins with `prefix`.
bool matchesLogPrefix(const std::string& text, const std::string& component,
                      const std::string& function, const std::string& prefix);

// A fresh directory, removed with its contents on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return mPath; }
    // Creates the directories of `relative` below the root and writes `content` to it.
    void writeFile(const std::string& relative, const std::string& content) const;
    void makeDirs(const std::string& relative) const;

  private:
    std::string mPath;
};

// Waits until `condition` holds, checking it every 10 ms, up to `deadline`. Returns the final value
// of `condition`.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = kDeadline);

// Base fixture: clean platform state, its own LM_ROOT, and a log capture.
class LmTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& root() const { return mRoot->path(); }

    std::unique_ptr<TempDir> mRoot;
    std::unique_ptr<LogCapture> mLog;
};

}  // namespace lm::test
