// __android_log_print on Linux: one logcat-style line per message on stderr or in a log file, and
// every record to the test sink.
#include <lm_host_platform.h>
#include <log/log.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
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
                             std::strerror(errno) + "; logging to stderr\n";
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

// vsnprintf into a string of whatever length the message needs. Returns false on a format error.
bool formatMessage(std::string& out, const char* fmt, va_list args) {
    char small[512];
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof(small), fmt, args);
    if (length >= 0 && static_cast<size_t>(length) < sizeof(small)) {
        out.assign(small, static_cast<size_t>(length));
    } else if (length >= 0) {
        out.resize(static_cast<size_t>(length));
        std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    }
    va_end(again);
    return length >= 0;
}

void deliverToSink(LogState& state, const LogRecord& record) {
    std::lock_guard<std::mutex> lock(state.sinkMutex);
    if (state.sink) {
        state.sink(record);
    }
}

int writeToOutput(LogState& state, const LogRecord& record) {
    std::string line = formatLogLine(record);
    line.push_back('\n');
    std::lock_guard<std::mutex> lock(state.outputMutex);
    return writeLine(state.fd, line.data(), line.size());
}

// Returns the bytes of the line written to the output, 0 when echo is off, or a negative value when
// the message cannot be formatted or written.
int logMessage(int priority, const char* tag, const char* fmt, va_list args) {
    try {
        LogRecord record{priority, tag != nullptr ? tag : "", {}};
        if (fmt != nullptr && !formatMessage(record.text, fmt, args)) {
            return -EINVAL;
        }
        LogState& state = logState();
        deliverToSink(state, record);
        return state.echo.load() ? writeToOutput(state, record) : 0;
    } catch (...) {
        return -1;  // out of memory, or a sink that threw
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

}  // namespace lm::platform

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int result = lm::platform::logMessage(prio, tag, fmt, args);
    va_end(args);
    return result;
}
