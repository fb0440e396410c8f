/*
 * Builds a temporary root directory, points LM_ROOT at it, then opens the plug-ins and the module
 * with dlopen and reaches the module through three entry points looked up by name. The constructor
 * sets the environment before load() opens a library, and load() fills the function pointers that
 * waitReady() and the inline submit() call through. Setup errors throw, while errors in loading or
 * waiting print a line to stderr and return false.
 */
#include "BenchHost.h"

#include <cutils/properties.h>
#include <dlfcn.h>
#include <lm/HintIds.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace lm::bench {

namespace {

constexpr char kBootProperty[] = "vendor.post_boot.parsed";
// Opened before the module, in this order; the module's own opens by bare name then find them.
const char* const kPluginLibraries[] = {"libmeters.so", "libbenchfeature.so"};

// Kept at namespace scope because an atexit handler takes no arguments and cannot reach the host's
// own mRoot.
std::string gRootToRemove;

void removeRoot() {
    // The error_code overload reports failure without throwing; an exception leaving an exit
    // handler would end the process through std::terminate.
    std::error_code error;
    std::filesystem::remove_all(gRootToRemove, error);
}

template <typename Fn>
Fn symbol(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

uint32_t hintId(const std::string& name) {
    const uint32_t id = lm::hintId(name.c_str());
    // The table lookup's 0 is treated as "no such name", so 0 is never returned to a caller.
    if (id == 0) {
        throw std::invalid_argument("unknown hint name " + name);
    }
    return id;
}

norv_msg_t hostMessage(uint32_t id, int32_t type, const char* text) {
    norv_msg_t msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.size = norv_msg_t::kSize;
    msg.asyncId = id;
    msg.asyncType = type;
    // Copies at most one byte less than the field holds; the last byte stays zero from the memset,
    // so a longer text is cut but still terminated.
    std::strncpy(msg.text, text, sizeof(msg.text) - 1);
    return msg;
}

BenchHost::BenchHost() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lm-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so afterwards the pattern holds the real
    // directory name.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary root");
    }
    mRoot = pattern;
    gRootToRemove = mRoot;
    // Registered before the module exists, so it runs after the module's shutdown.
    std::atexit(removeRoot);
    std::filesystem::create_directories(mRoot + "/vendor/etc/lm");
    std::filesystem::create_directories(mRoot + "/data/vendor/lm");
    writeFile("sys/class/power_supply/battery/status", "Discharging\n");
    writeFile("sys/class/power_supply/battery/capacity", "50\n");
    setenv("LM_ROOT", mRoot.c_str(), 1);
    setenv("LM_LOG_FILE", (mRoot + "/lm.log").c_str(), 0);
}

std::string BenchHost::pluginDir() {
    const char* dir = std::getenv("LM_BENCH_PLUGIN_DIR");
    // An empty variable counts as unset and falls back to the built-in directory.
    return dir != nullptr && dir[0] != '\0' ? dir : LM_BENCH_PLUGIN_DIR;
}

std::string BenchHost::modulePath() {
    return LM_BENCH_MODULE_PATH;
}

void BenchHost::writeFile(const std::string& relative, const std::string& text) const {
    std::filesystem::path path = std::filesystem::path(mRoot) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::trunc);
    out << text;
    // A failed open also ends up here, because the stream then stays in its failed state through
    // the write.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void BenchHost::writeFeature(const std::string& file, const lm::test::FeatureXml& feature) const {
    writeFile("vendor/etc/lm/" + file, feature.str());
}

bool BenchHost::start(std::chrono::seconds timeout) {
    if (!load()) {
        return false;
    }
    setBootProperty();
    return waitReady(timeout);
}

bool BenchHost::load() {
    for (const char* library : kPluginLibraries) {
        std::string path = pluginDir() + "/" + library;
        if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
            std::fprintf(stderr, "bench host: %s\n", dlerror());
            return false;
        }
    }
    void* module = dlopen(modulePath().c_str(), RTLD_NOW);
    if (module == nullptr) {
        std::fprintf(stderr, "bench host: %s\n", dlerror());
        return false;
    }
    mInit = symbol<int (*)()>(module, "perfmodule_init");
    mSubmitRequest = symbol<int (*)(norv_msg_t*)>(module, "perfmodule_submit_request");
    mSyncRequestExt = symbol<void (*)(int, void*)>(module, "perfmodule_sync_request_ext");
    if (mInit == nullptr || mSubmitRequest == nullptr || mSyncRequestExt == nullptr) {
        std::fprintf(stderr, "bench host: the module lacks an entry point\n");
        return false;
    }
    mInit();
    return true;
}

void BenchHost::setBootProperty() {
    property_set(kBootProperty, "1");
}

// Needs a successful load() first, since it calls through mSubmitRequest. The deadline is checked
// only after a refused probe, so even a zero timeout sends one.
bool BenchHost::waitReady(std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    norv_msg_t probe = hostMessage(kUnusedHint);
    while (mSubmitRequest(&probe) != 0) {
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "bench host: the module did not become ready (log: %s/lm.log)\n",
                         mRoot.c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace lm::bench
