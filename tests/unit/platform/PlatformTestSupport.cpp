/*
 * Captures what the platform writes and checks trace files in two ways. A file is first split as
 * text, which tests its exact array layout, and is then decoded by Python, where that is
 * available, and compared with the lines expected for the given events. Both captures change state
 * of the whole process, the stderr descriptor or the trace sink, and undo it when they are
 * destroyed. Failures are mostly added to the running test instead of thrown, so a check goes on
 * after a bad object.
 */
#include "PlatformTestSupport.h"

#include <LmTestEnv.h>
#include <Subprocess.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace lm::test {

// A file that cannot be opened reads as empty, so a caller cannot tell a missing file from an
// empty one.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

int64_t currentThreadId() {
    return static_cast<int64_t>(::syscall(SYS_gettid));
}

StderrCapture::StderrCapture(std::string path) : mPath(std::move(path)) {
    // Text still buffered belongs to the old stderr and must leave before the descriptor is
    // switched.
    std::fflush(stderr);
    int fd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + mPath);
    }
    // Keeps the original stderr open for finish(); a value of 0 or more also marks the capture as
    // active.
    mSaved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

StderrCapture::~StderrCapture() {
    finish();
}

// Restores stderr on the first call only; later calls, such as the destructor's, just read the
// file again.
std::string StderrCapture::finish() {
    if (mSaved >= 0) {
        std::fflush(stderr);
        ::dup2(mSaved, STDERR_FILENO);
        ::close(mSaved);
        mSaved = -1;
    }
    return readFile(mPath);
}

// The sink holds a pointer to this object, which is why the destructor removes it before the
// members go.
TraceCapture::TraceCapture() {
    platform::setTraceSink([this](const platform::TraceEvent& event) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back(event);
    });
}

TraceCapture::~TraceCapture() {
    platform::setTraceSink({});
}

std::vector<platform::TraceEvent> TraceCapture::events() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
}

namespace {

// Gives one part more than there are separators, so text ending in a separator has an empty last
// part. The separator must not be empty, or the loop would never advance.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos;
         start = at + separator.size()) {
        parts.push_back(text.substr(start, at - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// `text`, or its start and end when it is long (trace files of megabytes).
std::string excerpt(const std::string& text) {
    constexpr size_t kEnds = 600;
    if (text.size() <= 2 * kEnds) {
        return text;
    }
    return text.substr(0, kEnds) + "\n[... " + std::to_string(text.size() - 2 * kEnds) +
           " bytes ...]\n" + text.substr(text.size() - kEnds);
}

// The objects of a trace file: "[", then "\n" and the objects separated by ",\n", then "\n]\n".
// Raw newlines never occur inside an object, since strings escape them. Any other structure adds a
// failure.
std::vector<std::string> traceObjects(const std::string& content) {
    // The shortest valid file is "[\n]\n", 4 characters, for an array without events.
    if (content.size() < 4 || content.front() != '[' ||
        content.compare(content.size() - 3, 3, "\n]\n") != 0) {
        ADD_FAILURE() << "not a trace array:\n" << excerpt(content);
        return {};
    }
    // Drops the "[" and the closing "\n]\n", 4 characters together, so an empty array leaves
    // nothing.
    std::string body = content.substr(1, content.size() - 4);
    if (body.empty()) {
        return {};
    }
    if (body.front() != '\n') {
        ADD_FAILURE() << "no newline before the first event:\n" << excerpt(content);
        return {};
    }
    std::vector<std::string> objects = split(body.substr(1), ",\n");
    for (const auto& object : objects) {
        EXPECT_EQ(object.rfind("{\"name\":\"", 0), 0u) << object;
        EXPECT_TRUE(!object.empty() && object.back() == '}') << object;
    }
    return objects;
}

// Keeps a name in one field of the space-separated line: "a b" becomes 612062, and an empty name
// becomes "-". The unsigned loop variable stops bytes above 0x7f from being sign-extended to eight
// digits.
std::string hex(const std::string& bytes) {
    std::string out;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", c);
        out += digits;
    }
    return out.empty() ? "-" : out;
}

// The args the file gives `event`, as decode_trace.py prints them.
std::string argsJson(const platform::TraceEvent& event) {
    using platform::TracePhase;
    // A zero tag is left out: cookie 5 gives {"cookie":5} without a tag and {"cookie":5,"tag":1}
    // with tag 1. The lines are compared as text, so the order of the keys counts.
    const std::string tag = event.tag != 0 ? "\"tag\":" + std::to_string(event.tag) : "";
    switch (event.phase) {
        case TracePhase::kAsyncBegin:
        case TracePhase::kAsyncEnd:
            return "{\"cookie\":" + std::to_string(event.cookie) + (tag.empty() ? "" : ",") + tag +
                   "}";
        case TracePhase::kCounter:
            return "{\"value\":" + std::to_string(event.value) + "}";
        default:
            return "{" + tag + "}";
    }
}

// The line decode_trace.py prints for `event`: ph id cat ts pid tid name-hex args.
std::string decodedLine(const platform::TraceEvent& event) {
    const bool async = event.phase == platform::TracePhase::kAsyncBegin ||
                       event.phase == platform::TracePhase::kAsyncEnd;
    char id[16] = "-";
    if (async) {
        // The cast prints a negative cookie as its 32-bit pattern, -1 as 0xffffffff.
        std::snprintf(id, sizeof(id), "0x%x", static_cast<unsigned>(event.cookie));
    }
    char fields[128];
    // Nanoseconds become microseconds with exactly three decimals: 1005 ns is printed as 1.005.
    std::snprintf(fields, sizeof(fields), "%c %s lm %lld.%03lld %d %lld ",
                  static_cast<char>(event.phase), id,
                  static_cast<long long>(event.timestampNs / 1000),
                  static_cast<long long>(event.timestampNs % 1000), static_cast<int>(getpid()),
                  static_cast<long long>(event.threadId));
    return fields + hex(event.name) + " " + argsJson(event);
}

bool isThreadName(const std::string& object) {
    // Matches the raw text, so it depends on the order in which the file's writer puts the keys.
    return object.rfind("{\"name\":\"thread_name\",\"ph\":\"M\",", 0) == 0;
}

// The events of the file as Python's json module decodes them, one decode_trace.py line each,
// sorted; nothing when python3 is not available. A file Python cannot parse adds a failure.
std::optional<std::vector<std::string>> decodeWithPython(const std::string& path) {
#ifdef LM_PYTHON3
    ProcessResult result = runProcess({LM_PYTHON3, LM_DECODE_TRACE_SCRIPT, path});
    if (!result.exited || result.exitCode != 0) {
        ADD_FAILURE() << "Python cannot parse " << path << ":\n" << result.err;
        return std::vector<std::string>{};
    }
    std::vector<std::string> lines = split(result.out, "\n");
    lines.pop_back();  // after the last newline
    std::sort(lines.begin(), lines.end());
    return lines;
#else
    static_cast<void>(path);
    return std::nullopt;
#endif
}

}  // namespace

// Returns the number of events without the thread-name entries. Python's count is compared with
// all objects, since it decodes those entries as well.
size_t expectValidTraceFile(const std::string& path) {
    std::vector<std::string> objects = traceObjects(readFile(path));
    if (auto decoded = decodeWithPython(path)) {
        EXPECT_EQ(decoded->size(), objects.size());
    }
    return std::count_if(objects.begin(), objects.end(),
                         [](const std::string& object) { return !isThreadName(object); });
}

std::map<int64_t, std::string> traceThreadNames(const std::string& path) {
    std::map<int64_t, std::string> names;
    for (const std::string& object : traceObjects(readFile(path))) {
        if (!isThreadName(object)) {
            continue;
        }
        static const std::string kTid = "\"tid\":";
        static const std::string kName = "\"args\":{\"name\":\"";
        const size_t tid = object.find(kTid);
        const size_t name = object.find(kName);
        // The size check puts the closing quote and braces behind the start of the name, so the
        // length taken below cannot wrap around; an empty name just meets it.
        const bool parsed = tid != std::string::npos && name != std::string::npos &&
                            object.size() >= name + kName.size() + 3 &&
                            object.compare(object.size() - 3, 3, "\"}}") == 0;
        EXPECT_TRUE(parsed) << object;
        if (parsed) {
            const size_t start = name + kName.size();
            // stoll stops at the first character after the digits, so the rest of the object may
            // follow. The name stays escaped as in the file, and a later entry for the same thread
            // replaces an earlier one.
            names[std::stoll(object.substr(tid + kTid.size()))] =
                object.substr(start, object.size() - 3 - start);
        }
    }
    return names;
}

// The order of events in the file does not matter, as both sides are sorted. The named threads
// must be exactly those that wrote events: one missing or one too many fails.
void expectTraceFile(const std::string& path, const std::vector<platform::TraceEvent>& events) {
    EXPECT_EQ(expectValidTraceFile(path), events.size());
    std::set<int64_t> writers;
    for (const auto& event : events) {
        writers.insert(event.threadId);
    }
    std::set<int64_t> named;
    for (const auto& [tid, name] : traceThreadNames(path)) {
        named.insert(tid);
    }
    EXPECT_EQ(named, writers) << "threads named in " << path;
    if (auto decoded = decodeWithPython(path)) {
        // Thread-name entries have phase M, the first character of their line, and were checked
        // above.
        decoded->erase(std::remove_if(decoded->begin(), decoded->end(),
                                      [](const std::string& line) { return line[0] == 'M'; }),
                       decoded->end());
        std::vector<std::string> expected;
        for (const auto& event : events) {
            expected.push_back(decodedLine(event));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(*decoded, expected);
    }
}

// One thread emits and is held inside the sink while a second removes it. The callback is then
// released and notes whether the removal had already returned.
void expectSinkRemovalWaits(const std::function<void(std::function<void()>)>& install,
                            const std::function<void()>& remove,
                            const std::function<void()>& emit) {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool released = false;
    bool removed = false;
    bool removedDuringCall = false;
    install([&] {
        std::unique_lock<std::mutex> lock(mutex);
        ++calls;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        removedDuringCall = removed;
    });
    std::thread emitter(emit);
    bool entered;
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = changed.wait_for(lock, kDeadline, [&] { return calls > 0; });
    }
    std::thread remover([&] {
        // Called without the mutex: removal may block until the callback ends, and the callback
        // needs the mutex to wake up.
        remove();
        std::lock_guard<std::mutex> lock(mutex);
        removed = true;
    });
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Released even if the sink was never entered, so that a late call cannot block the join.
        released = true;
    }
    changed.notify_all();
    emitter.join();
    remover.join();
    // Checked only after both joins, because leaving the function with a joinable thread would
    // terminate the process.
    ASSERT_TRUE(entered);
    EXPECT_FALSE(removedDuringCall);
    // The removed sink must not be called again. It refers to locals of this function, so it must
    // not outlive it either.
    emit();
    EXPECT_EQ(calls, 1);
}

}  // namespace lm::test
