// Logs, traces and uses properties on other threads while main returns, so that they keep calling
// the platform as static destructors run and the process ends. Exits 0 unless the platform breaks
// meanwhile.
// Usage: platform_exit_probe TRACE_FILE [NAME_BYTES [THREADS]]
// NAME_BYTES (default 5) is the length of the trace events' name: with a name longer than a page,
// every event's write spans a page boundary. THREADS (default 1) threads do this at once, so that
// one of them is nearly always writing the trace file when the process ends.
#include <cutils/properties.h>
#include <cutils/trace.h>
#include <lm_host_platform.h>
#include <log/log.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s TRACE_FILE [NAME_BYTES [THREADS]]\n", argv[0]);
        return 2;
    }
    lm::platform::setLogFile("/dev/null");
    lm::platform::setEnabledTraceTags(ATRACE_TAG_ALWAYS);
    if (!lm::platform::setTraceFile(argv[1])) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    // Never destroyed, like the platform's own state: the threads outlive main.
    static auto* mutex = new std::mutex;
    static auto* running = new std::condition_variable;
    static auto* rounds = new int(0);
    static auto* name = new std::string("round");
    if (argc >= 3) {
        name->assign(std::strtoul(argv[2], nullptr, 10), 'r');
    }
    const unsigned long threads = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 1;
    for (unsigned long t = 0; t < threads; ++t) {
        std::thread([] {
            for (int i = 0;; ++i) {
                __android_log_print(ANDROID_LOG_INFO, "probe", "round %d", i);
                atrace_async_begin(ATRACE_TAG_ALWAYS, name->c_str(), i);
                property_set("probe.round", "1");
                property_get_bool("probe.round", 0);
                atrace_async_end(ATRACE_TAG_ALWAYS, name->c_str(), i);
                std::lock_guard<std::mutex> lock(*mutex);
                ++*rounds;
                running->notify_all();
            }
        }).detach();
    }
    std::unique_lock<std::mutex> lock(*mutex);
    running->wait(lock, [] { return *rounds >= 100; });
    return 0;
}
