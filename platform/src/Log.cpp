// The log output behind both builds: every record to the test sink, then one logcat-style line
// per message in the log file, or the build's own stderr output.
#include <log/log.h>

#include "ErrnoText.h"
#include "PlatformInternal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace lm::platform {

namespace {

// Never destroyed: the module's threads may still log while static destructors run at exit.
struct LogState {
    std::mutex sinkMutex;
    LogSink sink;  // guarded by sinkMutex

    std::atomic<bool> echo{true};
    std::mutex outputMutex;
    int fd = STDERR_FILENO;  // guarded by outputMutex; stderr or an owned log file
};

// Writes `size` bytes in one write() call, retrying only when interrupted. Returns the byte count
// or -errno.
int writeLine(int fd, const char* data, size_t size) {
    for (;;) {
        ssize_t n = ::write(fd, data, size);
        if (n >= 0) {
            return static_cast<int>(n);
        }
        if (errno != EINTR) {
            return -errno;
        }
    }
}

// Closes the current log file, if any, and opens `path` for appending (empty: stderr). When the
// file cannot be opened, says so on stderr and stays on stderr. Call with outputMutex held.
void openOutputLocked(LogState& state, const std::string& path) {
    if (state.fd != STDERR_FILENO) {
        ::close(state.fd);
        state.fd = STDERR_FILENO;
    }
    if (path.empty()) {
        return;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::string notice = "lmplatform: cannot open log file " + path + ": " +
                             lm::errnoText(errno) + "; logging to stderr\n";
        writeLine(STDERR_FILENO, notice.data(), notice.size());
        return;
    }
    state.fd = fd;
}

// The state, created at first use with the output LM_LOG_FILE names.
LogState& logState() {
    static LogState* const state = [] {
        auto* created = new LogState;
        const char* path = std::getenv("LM_LOG_FILE");
        std::lock_guard<std::mutex> lock(created->outputMutex);
        openOutputLocked(*created, path != nullptr ? path : "");
        return created;
    }();
    return *state;
}

char priorityLetter(int priority) {
    switch (priority) {
        case ANDROID_LOG_VERBOSE:
            return 'V';
        case ANDROID_LOG_DEBUG:
            return 'D';
        case ANDROID_LOG_INFO:
            return 'I';
        case ANDROID_LOG_WARN:
            return 'W';
        case ANDROID_LOG_ERROR:
            return 'E';
        case ANDROID_LOG_FATAL:
            return 'F';
        default:
            return '?';
    }
}

void deliverToSink(LogState& state, const LogRecord& record) {
    std::lock_guard<std::mutex> lock(state.sinkMutex);
    if (state.sink) {
        state.sink(record);
    }
}

}  // namespace

void setLogSink(LogSink sink) {
    LogState& state = logState();
    std::lock_guard<std::mutex> lock(state.sinkMutex);
    state.sink = std::move(sink);
}

void setLogFile(const std::string& path) {
    LogState& state = logState();
    std::lock_guard<std::mutex> lock(state.outputMutex);
    openOutputLocked(state, path);
}

void setLogEcho(bool enabled) {
    logState().echo.store(enabled);
}

std::string formatLogLine(const LogRecord& record) {
    size_t end = record.text.find_last_not_of('\n');
    size_t length = end == std::string::npos ? 0 : end + 1;
    std::string line;
    line.reserve(record.tag.size() + length + 4);
    line.push_back(priorityLetter(record.priority));
    line.push_back(' ');
    line.append(record.tag);
    line.append(": ");
    line.append(record.text, 0, length);
    return line;
}

namespace detail {

int emitLog(const LogRecord& record, StderrWriter writeStderr, const void* context) {
    try {
        LogState& state = logState();
        deliverToSink(state, record);
        if (!state.echo.load()) {
            return 0;
        }
        std::string line = formatLogLine(record);
        line.push_back('\n');
        std::unique_lock<std::mutex> lock(state.outputMutex);
        if (state.fd == STDERR_FILENO) {
            lock.unlock();
            return writeStderr(record, line, context);
        }
        return writeLine(state.fd, line.data(), line.size());
    } catch (...) {
        LM_PLATFORM_RETHROW_FORCED_UNWIND();
        return -1;  // out of memory, or a sink that threw
    }
}

int writeLineToStderr(const LogRecord& /*record*/, const std::string& line,
                      const void* /*context*/) {
    return writeLine(STDERR_FILENO, line.data(), line.size());
}

}  // namespace detail

}  // namespace lm::platform
