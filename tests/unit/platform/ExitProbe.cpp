// Logs, traces and uses properties on a second thread while main returns, so that the thread keeps
// calling the platform as static destructors run. Exits 0 unless the platform breaks meanwhile.
// Usage: platform_exit_probe TRACE_FILE
#include <cutils/properties.h>
#include <cutils/trace.h>
#include <lm_host_platform.h>
#include <log/log.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TRACE_FILE\n", argv[0]);
        return 2;
    }
    lm::platform::setLogFile("/dev/null");
    lm::platform::setEnabledTraceTags(ATRACE_TAG_ALWAYS);
    if (!lm::platform::setTraceFile(argv[1])) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    // Never destroyed, like the platform's own state: the thread outlives main.
    static auto* mutex = new std::mutex;
    static auto* running = new std::condition_variable;
    static auto* rounds = new int(0);
    std::thread([] {
        for (int i = 0;; ++i) {
            __android_log_print(ANDROID_LOG_INFO, "probe", "round %d", i);
            atrace_async_begin(ATRACE_TAG_ALWAYS, "round", i);
            property_set("probe.round", "1");
            property_get_bool("probe.round", 0);
            atrace_async_end(ATRACE_TAG_ALWAYS, "round", i);
            std::lock_guard<std::mutex> lock(*mutex);
            ++*rounds;
            running->notify_all();
        }
    }).detach();
    std::unique_lock<std::mutex> lock(*mutex);
    running->wait(lock, [] { return *rounds >= 100; });
    return 0;
}
