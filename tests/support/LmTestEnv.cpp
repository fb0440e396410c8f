/*
 * Gives each test its own root directory and a searchable record of what was logged. The
 * platform's log sink appends records under a mutex and wakes waiters, while the counting and
 * waiting methods scan those records under the same mutex. The text matchers are free functions,
 * so they also work on log lines that came from elsewhere. SetUp builds the directory and the
 * capture, and TearDown prints the log of a failed test before it drops the capture.
 */
#include "LmTestEnv.h"

#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lm::test {

LogCapture::LogCapture() {
    platform::setLogSink([this](const platform::LogRecord& record) {
        // Linux limits thread names to 16 bytes including the terminator, so this buffer holds any
        // of them.
        char thread[16] = {};
        pthread_getname_np(pthread_self(), thread, sizeof(thread));
        {
            // Both vectors grow under one lock, so index i in mThreads belongs to index i in
            // mRecords; threadOf relies on that.
            std::lock_guard<std::mutex> lock(mMutex);
            mRecords.push_back(record);
            mThreads.emplace_back(thread);
        }
        mCv.notify_all();
    });
}

LogCapture::~LogCapture() {
    // The sink holds a pointer to this object, so it is replaced before the members it writes to
    // are destroyed.
    platform::setLogSink({});
}

std::vector<platform::LogRecord> LogCapture::records() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRecords;
}

namespace {

// Position of the message after "<component>: <function>() <digits>: ", or npos.
size_t messageStart(const std::string& text, const std::string& component,
                    const std::string& function) {
    // With component "Meter" and function "run", the head is "Meter: run() ", 13 characters. In
    // "Meter: run() 42: started" the digits take positions 13 and 14, the separator 15 and 16, and
    // the result is 17.
    std::string head = component.empty() ? "" : component + ": ";
    head += function + "() ";
    if (text.compare(0, head.size(), head) != 0) {
        return std::string::npos;
    }
    size_t pos = head.size();
    size_t digitsStart = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        ++pos;
    }
    // At least one digit is required, so "run() : x" does not match.
    if (pos == digitsStart || text.compare(pos, 2, ": ") != 0) {
        return std::string::npos;
    }
    return pos + 2;
}

}  // namespace

bool matchesLogLine(const std::string& text, const std::string& component,
                    const std::string& function, const std::string& message) {
    size_t start = messageStart(text, component, function);
    // npos has to be ruled out first, because compare throws when its start lies beyond the text.
    // The whole rest must equal the message; matchesLogPrefix compares only as many characters as
    // its prefix has.
    return start != std::string::npos && text.compare(start, std::string::npos, message) == 0;
}

bool matchesLogPrefix(const std::string& text, const std::string& component,
                      const std::string& function, const std::string& prefix) {
    size_t start = messageStart(text, component, function);
    return start != std::string::npos && text.compare(start, prefix.size(), prefix) == 0;
}

// The caller must hold mMutex. It is not recursive, so code that already holds it, such as the
// predicate in waitFor, has to use this instead of count().
int LogCapture::countLocked(const std::function<bool(const std::string&)>& matches) const {
    int n = 0;
    for (const auto& record : mRecords) {
        if (matches(record.text)) {
            ++n;
        }
    }
    return n;
}

int LogCapture::count(const std::string& component, const std::string& function,
                      const std::string& message) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return countLocked([&](const std::string& text) {
        return matchesLogLine(text, component, function, message);
    });
}

int LogCapture::countPrefix(const std::string& component, const std::string& function,
                            const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return countLocked([&](const std::string& text) {
        return matchesLogPrefix(text, component, function, prefix);
    });
}

bool LogCapture::waitFor(const std::string& component, const std::string& function,
                         const std::string& message, int n,
                         std::chrono::milliseconds deadline) const {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate runs before the first wait, so messages captured earlier count too. It scans
    // all records again after each wake-up, and once more at the deadline.
    return mCv.wait_for(lock, deadline, [&] {
        return countLocked([&](const std::string& text) {
                   return matchesLogLine(text, component, function, message);
               }) >= n;
    });
}

std::string LogCapture::threadOf(const std::string& component, const std::string& function,
                                 const std::string& message) const {
    std::lock_guard<std::mutex> lock(mMutex);
    for (size_t i = 0; i < mRecords.size(); ++i) {
        if (matchesLogLine(mRecords[i].text, component, function, message)) {
            return mThreads[i];
        }
    }
    return "";
}

std::string LogCapture::dump() const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::ostringstream out;
    for (const auto& record : mRecords) {
        out << record.tag << ": " << record.text << "\n";
    }
    return out.str();
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lmtest.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    mPath = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code is used because a failed removal would otherwise throw out
    // of a destructor and end the test program.
    std::filesystem::remove_all(mPath, ignored);
}

void TempDir::makeDirs(const std::string& relative) const {
    std::filesystem::create_directories(std::filesystem::path(mPath) / relative);
}

void TempDir::writeFile(const std::string& relative, const std::string& content) const {
    // The argument must not begin with a slash: joining an absolute path discards mPath.
    std::filesystem::path file = std::filesystem::path(mPath) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    // A failed open also sets the stream's fail state, so it is reported here as well.
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            // The condition may have become true during the last sleep, so it is checked once more
            // after the deadline. It can run many times and should have no side effects.
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void LmTest::SetUp() {
    platform::resetForTest();
    mRoot = std::make_unique<TempDir>();
    // The last argument overwrites the value that an earlier test left in this process.
    setenv("LM_ROOT", mRoot->path().c_str(), 1);
    mLog = std::make_unique<LogCapture>();
}

void LmTest::TearDown() {
    if (HasFailure()) {
        std::cerr << "Captured log:\n" << mLog->dump();
    }
    // The sink is removed here, while the root directory still exists; that goes later, with the
    // fixture object.
    mLog.reset();
}

}  // namespace lm::test
