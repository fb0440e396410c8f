#include "LearningModule.h"

#include <lm/DynamicLoader.h>
#include <lm/Log.h>

#include <cutils/properties.h>
#include <cutils/trace.h>
#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <exception>

namespace {

constexpr char kComponent[] = "Core";
constexpr char kTraceProperty[] = "vendor.debug.trace.perf";
constexpr char kBootProperty[] = "vendor.post_boot.parsed";
constexpr char kCoreThreadName[] = "lmCoreThread";
constexpr char kInitTraceSection[] = "LM-Core Init";
constexpr uint64_t kTraceTag = ATRACE_TAG_ALWAYS;
constexpr std::chrono::milliseconds kBootPollInterval{100};

// The property's integer value: its leading decimal digits, 0 when there are none.
long leadingInteger(const char* text) {
    return std::strtol(text, nullptr, 10);
}

}  // namespace

LearningModule& LearningModule::getInstance() {
    static LearningModule lmInstance;
    return lmInstance;
}

LearningModule::LearningModule() : mTraceEnabled(property_get_bool(kTraceProperty, false) != 0) {
    try {
        mCoreThread = std::thread([this] { lmMain(); });
    } catch (...) {
        LM_LOGE(kComponent, "Thread Constructor Exception");
    }
    // The feedback object is obtained here once it exists; until then mFeedback stays null and
    // feedback ids are queued like any other id.
}

LearningModule::~LearningModule() {
    if (mReady.load(std::memory_order_acquire)) {
        mTriggerQueue.pushPastLimit(TriggerInfo(AsyncTriggerPayload(), true));
    }
    requestStop();
    if (mCoreThread.joinable()) {
        mCoreThread.join();
    }
    for (void* handle : mLibHandles) {
        if (handle != nullptr && dlclose(handle) != 0) {
            LM_LOGE(kComponent, "Unable to close dlopened library");
        }
    }
    mLibHandles.clear();
}

int LearningModule::trigger(AsyncTriggerPayload& payload) {
    if (!mReady.load(std::memory_order_acquire)) {
        return -1;
    }
    try {
        mTriggerQueue.push(TriggerInfo(payload, false));
        return 0;
    } catch (const std::exception& e) {
        LM_LOGE(kComponent, "Exception caught: %s in %s", e.what(), __func__);
    } catch (...) {
        LM_LOGE(kComponent, "Exception caught in %s", __func__);
    }
    return -1;
}

void LearningModule::lmMain() {
    try {
        startUp();
    } catch (const std::exception& e) {
        mIdleStop.store(true, std::memory_order_release);
        LM_LOGE(kComponent, "Exception caught: %s in %s", e.what(), __func__);
    } catch (...) {
        mIdleStop.store(true, std::memory_order_release);
        LM_LOGE(kComponent, "Exception caught in %s", __func__);
    }
}

void LearningModule::startUp() {
    if (!waitForBootCompleted()) {
        return;
    }
    if (traceOn()) {
        atrace_async_begin(kTraceTag, kInitTraceSection, 0);
    }
    if (pthread_setname_np(pthread_self(), kCoreThreadName) != 0) {
        LM_LOGE_FOR("lmMain", kComponent, "Failed to setname ThreadName: %s\n", kCoreThreadName);
        return;
    }
    DynamicLoader::getInstance()->DynamicLoading();
    // The feature framework continues start-up from here; without it the module stays not ready.
}

// Polls the boot property without a time limit; returns false when shutdown interrupts the wait.
bool LearningModule::waitForBootCompleted() {
    for (;;) {
        char value[PROPERTY_VALUE_MAX] = {};
        property_get(kBootProperty, value, "0");
        if (value[0] != '\0' && leadingInteger(value) != 0) {
            return true;
        }
        if (!pauseUnlessStopping(kBootPollInterval)) {
            return false;
        }
    }
}

bool LearningModule::traceOn() const {
    return mTraceEnabled && (atrace_get_enabled_tags() & kTraceTag) != 0;
}

bool LearningModule::pauseUnlessStopping(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mStopMutex);
    return !mStopCv.wait_for(lock, duration, [this] { return mStopRequested; });
}

void LearningModule::requestStop() {
    {
        std::lock_guard<std::mutex> lock(mStopMutex);
        mStopRequested = true;
    }
    mStopCv.notify_all();
}
