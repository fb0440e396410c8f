// The trace state behind both builds: the enabled-tag mask, and events to the test sink and to a
// Chrome trace-event JSON file (JSON array format), which Perfetto's UI and chrome://tracing open.
// Each thread is named by a "thread_name" metadata event before its first event in the file.
//
// The file is valid JSON between writes: it always ends with "\n]\n", and each event is written
// over that tail together with a new one, in one write. The end of the process can cut a write
// that spans a page boundary, so at exit the file is closed once the write in progress has ended
// (TraceFileCloser); a kill during such a write can still cut the file there.
#include <log/log.h>
#include <utils/Timers.h>

#include "ErrnoText.h"
#include "PlatformInternal.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace lm::platform {

namespace {

constexpr char kHead[] = "[";
constexpr char kTail[] = "\n]\n";

// Never destroyed: the module's threads may still trace while static destructors run at exit.
struct TraceState {
    std::atomic<uint64_t> mask{0};

    std::mutex sinkMutex;
    TraceSink sink;  // guarded by sinkMutex

    std::mutex fileMutex;
    int fd = -1;              // guarded by fileMutex; the open trace file, or -1
    off_t tailOffset = 0;     // guarded by fileMutex; where kTail starts
    bool empty = true;        // guarded by fileMutex; no event written yet
    uint64_t generation = 0;  // guarded by fileMutex; counts the files opened
};

// pwrite of all of `data` at `offset`, retrying when interrupted or short.
bool pwriteAll(int fd, const std::string& data, off_t offset) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n =
            ::pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void closeFileLocked(TraceState& state) {
    if (state.fd >= 0) {
        ::close(state.fd);
        state.fd = -1;
    }
}

// Closes the current file and starts `path` as an empty array. Call with fileMutex held.
bool openFileLocked(TraceState& state, const std::string& path) {
    closeFileLocked(state);
    if (path.empty()) {
        return true;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    if (!pwriteAll(fd, std::string(kHead) + kTail, 0)) {
        ::close(fd);
        return false;
    }
    state.fd = fd;
    state.tailOffset = static_cast<off_t>(sizeof(kHead) - 1);
    state.empty = true;
    ++state.generation;
    return true;
}

uint64_t maskFromEnvironment() {
    const char* text = std::getenv("LM_TRACE_TAGS");
    if (text == nullptr || text[0] == '\0') {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long mask = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0') {
        __android_log_print(ANDROID_LOG_WARN, "lmplatform", "ignoring LM_TRACE_TAGS=%s", text);
        return 0;
    }
    return mask;
}

// The state once it exists; for the exit handler, which must not create it.
std::atomic<TraceState*> gCreatedState{nullptr};

// The state, created at first use with the mask of LM_TRACE_TAGS and the file of LM_TRACE_FILE.
TraceState& traceState() {
    static TraceState* const state = [] {
        auto* created = new TraceState;
        gCreatedState.store(created);
        created->mask.store(maskFromEnvironment());
        const char* path = std::getenv("LM_TRACE_FILE");
        std::lock_guard<std::mutex> lock(created->fileMutex);
        if (path != nullptr && !openFileLocked(*created, path)) {
            __android_log_print(ANDROID_LOG_WARN, "lmplatform", "cannot open LM_TRACE_FILE %s: %s",
                                path, lm::errnoText(errno).c_str());
        }
        return created;
    }();
    return *state;
}

void appendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            char escaped[7];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
            out.append(escaped);
        } else {
            out.push_back(c);
        }
    }
}

void appendArg(std::string& args, const char* key, int64_t value) {
    char field[64];
    std::snprintf(field, sizeof(field), "%s\"%s\":%" PRId64, args.empty() ? "" : ",", key, value);
    args.append(field);
}

void appendTag(std::string& args, uint64_t tag) {
    char field[64];
    std::snprintf(field, sizeof(field), "%s\"tag\":%" PRIu64, args.empty() ? "" : ",", tag);
    args.append(field);
}

// One event object of the trace-event format, of category "lm", its timestamp in microseconds,
// with the args that the event knows: the tag when the call passed it, an async event's cookie, a
// counter's value (a counter's args are its tracks, so it has only that one).
std::string eventJson(const TraceEvent& event) {
    std::string json = "{\"name\":\"";
    appendEscaped(json, event.name);
    char fields[160];
    std::snprintf(fields, sizeof(fields),
                  "\",\"cat\":\"lm\",\"ph\":\"%c\",\"ts\":%" PRId64 ".%03" PRId64
                  ",\"pid\":%d,\"tid\":%" PRId64,
                  static_cast<char>(event.phase), event.timestampNs / 1000,
                  event.timestampNs % 1000, static_cast<int>(::getpid()), event.threadId);
    json.append(fields);
    std::string args;
    switch (event.phase) {
        case TracePhase::kAsyncBegin:
        case TracePhase::kAsyncEnd:
            std::snprintf(fields, sizeof(fields), ",\"id\":\"0x%" PRIx32 "\"",
                          static_cast<uint32_t>(event.cookie));
            json.append(fields);
            if (event.tag != 0) {
                appendTag(args, event.tag);
            }
            appendArg(args, "cookie", event.cookie);
            break;
        case TracePhase::kInstant:
            json.append(",\"s\":\"t\"");
            [[fallthrough]];
        case TracePhase::kBegin:
        case TracePhase::kEnd:
            if (event.tag != 0) {
                appendTag(args, event.tag);
            }
            break;
        case TracePhase::kCounter:
            appendArg(args, "value", event.value);
            break;
    }
    json += ",\"args\":{" + args + "}}";
    return json;
}

// The metadata event that names thread `threadId`.
std::string threadNameJson(int64_t threadId, const char* name) {
    char fields[96];
    std::snprintf(fields, sizeof(fields),
                  "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":%d,\"tid\":%" PRId64
                  ",\"args\":{\"name\":\"",
                  static_cast<int>(::getpid()), threadId);
    std::string json = fields;
    appendEscaped(json, name);
    json += "\"}}";
    return json;
}

// The name the calling thread last gave in the file of `generation`.
struct NamedInFile {
    uint64_t generation = 0;
    char name[16] = {};
};
thread_local NamedInFile tNamedInFile;

// After a failed write: puts the tail back behind the last whole event and cuts the file there.
void restoreTailLocked(TraceState& state) {
    if (pwriteAll(state.fd, kTail, state.tailOffset)) {
        int rc = ::ftruncate(state.fd, state.tailOffset + static_cast<off_t>(sizeof(kTail) - 1));
        static_cast<void>(rc);  // nothing more can be done; the file stays valid JSON
    }
}

// Writes `event` over the tail, followed by a new tail. After a failed write the tail is put
// back and the file cut behind it, so the file stays valid without the event.
void appendToFile(TraceState& state, const TraceEvent& event) {
    std::string json = eventJson(event);
    std::lock_guard<std::mutex> lock(state.fileMutex);
    if (state.fd < 0) {
        return;
    }
    std::string chunk = state.empty ? "\n" : ",\n";
    char name[16] = {};
    const bool named = ::prctl(PR_GET_NAME, name) == 0 &&
                       (tNamedInFile.generation != state.generation ||
                        std::strncmp(tNamedInFile.name, name, sizeof(name)) != 0);
    if (named) {
        chunk += threadNameJson(event.threadId, name) + ",\n";
    }
    chunk += json;
    if (pwriteAll(state.fd, chunk + kTail, state.tailOffset)) {
        state.tailOffset += static_cast<off_t>(chunk.size());
        state.empty = false;
        if (named) {
            tNamedInFile.generation = state.generation;
            std::memcpy(tNamedInFile.name, name, sizeof(name));
        }
    } else {
        restoreTailLocked(state);
    }
}

// Built when lmplatform is loaded, before the module and the program's own static objects, so its
// destructor runs at exit after theirs and after every exit handler registered later (the
// module's shutdown among them). Threads that still trace then are killed when the process ends,
// wherever they are: a write cut at a page boundary would leave the file without its tail. So
// the destructor waits for the write in progress and closes the file; later events reach only the
// sink.
struct TraceFileCloser {
    ~TraceFileCloser() {
        if (TraceState* state = gCreatedState.load()) {
            std::lock_guard<std::mutex> lock(state->fileMutex);
            closeFileLocked(*state);
        }
    }
} gTraceFileCloser;

void deliverToSink(TraceState& state, const TraceEvent& event) {
    std::lock_guard<std::mutex> lock(state.sinkMutex);
    if (state.sink) {
        state.sink(event);
    }
}

}  // namespace

void setTraceSink(TraceSink sink) {
    TraceState& state = traceState();
    std::lock_guard<std::mutex> lock(state.sinkMutex);
    state.sink = std::move(sink);
}

void setEnabledTraceTags(uint64_t mask) {
    traceState().mask.store(mask);
}

bool setTraceFile(const std::string& path) {
    TraceState& state = traceState();
    std::lock_guard<std::mutex> lock(state.fileMutex);
    return openFileLocked(state, path);
}

namespace detail {

uint64_t enabledTraceTags() {
    return traceState().mask.load();
}

void recordTrace(TracePhase phase, uint64_t tag, const char* name, int32_t cookie, int64_t value) {
    TraceState& state = traceState();
    try {
        TraceEvent event{phase,
                         tag,
                         name != nullptr ? name : "",
                         cookie,
                         systemTime(SYSTEM_TIME_MONOTONIC),
                         static_cast<int64_t>(::syscall(SYS_gettid)),
                         value};
        deliverToSink(state, event);
        appendToFile(state, event);
    } catch (...) {
        LM_PLATFORM_RETHROW_FORCED_UNWIND();
        // Out of memory, or a sink that threw: the event is dropped; tracing never fails a caller.
    }
}

}  // namespace detail

}  // namespace lm::platform
