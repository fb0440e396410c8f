#include "LearningModule.h"

#include <lm/DynamicLoader.h>
#include <lm/Feature.h>
#include <lm/FeatureLocator.h>
#include <lm/FeatureXML.h>
#include <lm/ForcedUnwind.h>
#include <lm/LMDBGlobal.h>
#include <lm/Log.h>
#include <lm/MetaMeter.h>
#include <lm/MeterMgr.h>
#include <lm/RegistryBase.h>
#include <lm/ThreadHelper.h>

#include <cutils/properties.h>
#include <cutils/trace.h>
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "DependencyOrder.h"
#include "DevicePath.h"
#include "ErrnoText.h"
#include "HookWatchdog.h"
#include "ModuleStats.h"
#include "PerfOutputFeedback.h"
#include "TraceDetail.h"
#include "TraceSection.h"

namespace {

constexpr char kComponent[] = "Core";
constexpr char kTraceProperty[] = "vendor.debug.trace.perf";
constexpr char kBootProperty[] = "vendor.post_boot.parsed";
constexpr char kCoreThreadName[] = "lmCoreThread";
constexpr char kIdleThreadName[] = "lmIdle";
constexpr char kMeterLibrary[] = "libmeters.so";
constexpr char kDataDirectory[] = "/data/vendor/lm/";
constexpr char kConfigDirectory[] = "/vendor/etc/lm/";
constexpr char kConfigSuffix[] = ".xml";
constexpr char kEnableKey[] = "Enable";
constexpr char kInitTraceSection[] = "LM-Core Init";
constexpr char kStoreTraceSection[] = "LM-storeAsync() ";
constexpr char kIdleTraceSection[] = "LM-runAsyncIdle() ";
constexpr char kBatteryStatusFile[] = "/sys/class/power_supply/battery/status";
constexpr char kBatteryCapacityFile[] = "/sys/class/power_supply/battery/capacity";
constexpr unsigned kIdleCapacityThreshold = 49;  // idle work needs more than this, in percent
constexpr uint64_t kTraceTag = ATRACE_TAG_ALWAYS;
constexpr std::chrono::milliseconds kBootPollInterval{100};
constexpr std::chrono::seconds kDataDirectoryPollInterval{1};
constexpr int kDataDirectoryTries = 21;
constexpr std::chrono::minutes kChargeWait{5};
// How long shutdown waits for host calls still inside the module, overridable for tests.
constexpr char kExitCallTimeoutProperty[] = "vendor.debug.lm.exit_call_timeout_ms";
constexpr long kDefaultExitCallTimeoutMs = 5000;

using Hook = lm::HookWatchdog::Hook;
using lm::FeatureStats;
using lm::ModuleStats;

// The trigger queue's depth track and, after an overflow, what it lost (the detailed trace).
void traceTriggerQueue(const std::string& queue, size_t depth, size_t lost) {
    char track[64];
    std::snprintf(track, sizeof track, "%s depth", queue.c_str());
    lm::TraceDetail::counter(track, static_cast<int64_t>(depth));
    if (lost != 0) {
        lm::TraceDetail::instantf("%s: %zu triggers lost, the queue was full", queue.c_str(), lost);
    }
}

// Whether no library registered a feature class under `name`. False when the registry has no map:
// the registry has said so itself.
bool noFeatureClass(const std::string& name) {
    using Registry = RegistryBase<Feature, FeatureInfo>;
    lm::LockGuard lock(Registry::mMutex);
    const Registry::Map* map = Registry::getMap();
    return map != nullptr && map->find(name) == map->end();
}

int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint64_t nsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
}

// A text's integer value: its leading decimal digits, 0 when there are none.
long leadingInteger(const char* text) {
    return std::strtol(text, nullptr, 10);
}

std::chrono::milliseconds exitCallTimeout() {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(kExitCallTimeoutProperty, value, "");
    const long ms = leadingInteger(value);
    return std::chrono::milliseconds(ms > 0 ? ms : kDefaultExitCallTimeoutMs);
}

enum BatteryStatus { kOtherStatus = 0, kCharging = 1, kFull = 2 };

struct DirectoryCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

}  // namespace

LearningModule& LearningModule::getInstance() {
    static LearningModule lmInstance;
    return lmInstance;
}

LearningModule::LearningModule()
    : mFeatureLocator(&FeatureLocator::mInstance),
      mTraceEnabled(property_get_bool(kTraceProperty, false) != 0) {
    ModuleStats::instance().setPhase(ModuleStats::Phase::kStarting);
    ModuleStats::instance().triggerLimit.store(kTriggerQueueLimit, std::memory_order_relaxed);
    try {
        mCoreThread = std::thread([this] { lmMain(); });
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        LM_LOGE(kComponent, "Thread Constructor Exception");
    }
    mFeedback = PerfOutputFeedback::getInstance();
    if (mFeedback != nullptr) {
        mFeedback->setFeatureLocator(mFeatureLocator);
    }
}

LearningModule::~LearningModule() {
    shutDown();
}

// Stops every thread before the first feature is destroyed, whichever way the core thread ended:
// through the exit trigger, early in start-up, or through its exception handler. Runs once: from
// the exit handler that start-up registers, or else from the destructor.
//
// New host calls are refused first, and the calls already inside are waited for: a feedback call
// may still run a feature's getData. One that has not returned by the deadline is named, and then
// nothing it may still use is taken away: the features, their meters, SQLite and the libraries
// stay in place (a leak at exit, never freed memory under a running call).
void LearningModule::shutDown() {
    if (mShutDown) {
        return;
    }
    mShutDown = true;
    mExiting.store(true, std::memory_order_release);
    ModuleStats::instance().setPhase(ModuleStats::Phase::kStopping);
    mHostCalls.close();
    const bool ready = requestStop();
    const bool callsEnded = waitForHostCalls();
    if (ready) {
        mTriggerQueue.pushPastLimit(TriggerInfo(AsyncTriggerPayload(), true));
    }
    if (mCoreThread.joinable()) {
        lm::HookWatchdog::JoinScope join(kCoreThreadName, "");
        mCoreThread.join();
    }
    stopIdle();
    stopFeatureThreads();
    mReady.store(false, std::memory_order_release);
    logRemainingDrops();
    if (callsEnded) {
        // Meter threads may reach other features through the locator: they end before the
        // locator is emptied and before any feature goes.
        stopMeterThreads();
        ModuleStats::instance().retire();
        mFeatureLocator->registerFeatureList({});
        for (Feature* feature : mFeatures) {
            delete feature;
        }
        mFeatures.clear();
        LMDBGlobal::LMDBGlobalDeConfig();
        for (void* handle : mLibHandles) {
            if (handle != nullptr && dlclose(handle) != 0) {
                LM_LOGE(kComponent, "Unable to close dlopened library");
            }
        }
        mLibHandles.clear();
    }
    lm::HookWatchdog::instance().stop();
    ModuleStats::instance().setPhase(ModuleStats::Phase::kShutDown);
}

// The losses that came after the last drop line of each queue.
void LearningModule::logRemainingDrops() {
    ModuleStats& stats = ModuleStats::instance();
    if (const uint64_t lost = stats.triggerDrops.flush()) {
        LM_LOGE_FOR("trigger", kComponent, "%s: %llu triggers lost, the queue was full",
                    mTriggerQueue.name().c_str(), static_cast<unsigned long long>(lost));
    }
    for (const FeatureStats* feature : stats.features()) {
        if (const uint64_t lost = const_cast<FeatureStats*>(feature)->deliveryDrops.flush()) {
            LM_LOGE_FOR("storeAsync", "Feature",
                        "%s: %llu payloads lost, the delivery queue was full",
                        feature->name.c_str(), static_cast<unsigned long long>(lost));
        }
    }
}

bool LearningModule::waitForHostCalls() {
    const std::chrono::milliseconds deadline = exitCallTimeout();
    if (mHostCalls.waitUntilEmpty(deadline)) {
        return true;
    }
    const std::vector<std::string> calls = lm::HookWatchdog::instance().runningFeedbackCalls();
    for (const std::string& call : calls) {
        LM_LOGE_FOR("~LearningModule", kComponent,
                    "Exit: %s has not returned after %lld ms; features and libraries stay loaded",
                    call.c_str(), static_cast<long long>(deadline.count()));
    }
    if (calls.empty()) {
        LM_LOGE_FOR("~LearningModule", kComponent,
                    "Exit: %lld host calls have not returned after %lld ms; features and "
                    "libraries stay loaded",
                    static_cast<long long>(mHostCalls.inside()),
                    static_cast<long long>(deadline.count()));
    }
    return false;
}

// Deleting the meter managers ends every meter thread; the plug-in's own destructor then finds
// them gone. Delivery has ended, so no trigger reaches a meta meter meanwhile.
void LearningModule::stopMeterThreads() {
    for (Feature* feature : mFeatures) {
        if (feature == nullptr || feature->mMetaMeter == nullptr) {
            continue;
        }
        lm::HookWatchdog::JoinScope join("the meter threads of " + feature->mName, feature->mName);
        feature->mMetaMeter->deleteMeterMgrs();
    }
}

int LearningModule::trigger(AsyncTriggerPayload& payload) {
    ModuleStats& stats = ModuleStats::instance();
    lm::CallGate::Pass pass(mHostCalls);
    if (!pass.entered()) {
        stats.refusedStopped.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    if (!mReady.load(std::memory_order_acquire)) {
        stats.refusedNotReady.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    try {
        if (payload.asyncId < kFirstFeedbackId || payload.asyncId > kLastFeedbackId ||
            mFeedback == nullptr) {
            queueTrigger(TriggerInfo(std::move(payload), false));
            return 0;
        }
        const uint32_t id = payload.asyncId;
        const int answer = answerFeedback(payload);
        stats.countFeedback(id);
        return answer;
    } catch (const std::exception& e) {
        stats.entryExceptions.fetch_add(1, std::memory_order_relaxed);
        LM_LOGE_CAUGHT(kComponent, lm::kExceptionCaught, e.what(), __func__);
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        stats.entryExceptions.fetch_add(1, std::memory_order_relaxed);
        LM_LOGE_CAUGHT(kComponent, lm::kExceptionCaught, nullptr, __func__);
    }
    return -1;
}

// A feedback question, answered on the calling host thread by the feature it names.
// Counted as accepted even when an overflow discards it: the host was told 0. An overflow's loss is
// logged at most once a second, with the count since the line before.
void LearningModule::queueTrigger(TriggerInfo trigger) {
    ModuleStats& stats = ModuleStats::instance();
    stats.accepted.fetch_add(1, std::memory_order_relaxed);
    const size_t lost = mTriggerQueue.pushCounting(std::move(trigger));
    if (lm::TraceDetail::on()) {
        traceTriggerQueue(mTriggerQueue.name(), mTriggerQueue.size(), lost);
    }
    if (lost == 0) {
        return;
    }
    stats.triggerOverflows.fetch_add(1, std::memory_order_relaxed);
    stats.triggersLost.fetch_add(lost, std::memory_order_relaxed);
    if (const uint64_t toLog = stats.triggerDrops.add(lost, monotonicNs())) {
        LM_LOGE_FOR("trigger", kComponent, "%s: %llu triggers lost, the queue was full",
                    mTriggerQueue.name().c_str(), static_cast<unsigned long long>(toLog));
    }
}

int LearningModule::answerFeedback(AsyncTriggerPayload& payload) {
    const int id = static_cast<int>(payload.asyncId);
    if (payload.asyncId == kPairFirstId || payload.asyncId == kPairSecondId) {
        return mFeedback->getFeedback(id, payload.text, payload.asyncType, payload.param2);
    }
    if (payload.asyncId >= kFirstBufferId && payload.asyncId <= kLastBufferId) {
        if (payload.data == nullptr) {
            ModuleStats::instance().feedbackFailures.fetch_add(1, std::memory_order_relaxed);
            return -1;
        }
        return mFeedback->getFeedback(id, static_cast<char**>(payload.data));
    }
    return mFeedback->getFeedback(id, payload.text, payload.asyncType);
}

void LearningModule::lmMain() {
    try {
        if (startUp()) {
            dispatchLoop();
        } else {
            ModuleStats::instance().endStartUp();
        }
    } catch (const std::exception& e) {
        ModuleStats::instance().endStartUp();
        onCoreException();
        LM_LOGE_CAUGHT(kComponent, lm::kExceptionCaught, e.what(), __func__);
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        ModuleStats::instance().endStartUp();
        onCoreException();
        LM_LOGE_CAUGHT(kComponent, lm::kExceptionCaught, nullptr, __func__);
    }
}

void LearningModule::onCoreException() {
    for (Feature* feature : mFeatures) {
        if (feature != nullptr) {
            feature->mStop.store(true, std::memory_order_release);
        }
    }
    mIdleStop.store(true, std::memory_order_release);
}

bool LearningModule::startUp() {
    if (!waitForBootCompleted()) {
        return false;
    }
    if (traceOn()) {
        atrace_async_begin(kTraceTag, kInitTraceSection, 0);
    }
    if (pthread_setname_np(pthread_self(), kCoreThreadName) != 0) {
        LM_LOGE_FOR("lmMain", kComponent, "Failed to setname ThreadName: %s\n", kCoreThreadName);
        return false;
    }
    DynamicLoader::getInstance()->DynamicLoading();
    LMDBGlobal::LMDBGlobalConfig();
    if (!loadPlugins()) {
        return false;
    }
    // The constructors' watch ends here: nothing is left to time while the module waits.
    lm::HookWatchdog::instance().settle();

    if (mFeatures.empty()) {
        LM_LOGE_FOR("lmMain", kComponent, "No features enabled, exiting..");
        return false;
    }
    alterFeaturesRegistered(mFeatures);
    publishStats();
    // The locator is complete before the module reports ready, so that requests from host
    // threads never see it change.
    mFeatureLocator->registerFeatureList(mFeatures);
    for (Feature* feature : mFeatures) {
        feature->mFeatureLocator = mFeatureLocator;
    }
    if (!markReady()) {
        return false;  // shutdown began while the features were being created
    }
    if (traceOn()) {
        atrace_async_end(kTraceTag, kInitTraceSection, 0);
    }
    startFeatureThreads();
    return true;
}

// Opens the meter library, waits for the data directory and creates the configured features.
// Once a plug-in library is open, the exit handler is registered however this ends: normally,
// early, or through an exception of a plug-in's constructor.
bool LearningModule::loadPlugins() {
    if (!loadMeterLibrary()) {
        return false;
    }
    struct ExitHandlerOnReturn {
        LearningModule& module;
        ~ExitHandlerOnReturn() { module.registerExitHandler(); }
    } exitHandler{*this};
    // Both directories stay open while the features are created, and close on every path.
    DirectoryHandle dataDir(waitForDataDirectory());
    if (dataDir == nullptr) {
        return false;
    }
    const std::string configPath = lm::devicePath(kConfigDirectory);
    DirectoryHandle configDir(opendir(configPath.c_str()));
    if (configDir == nullptr) {
        LM_LOGE_FOR("lmMain", kComponent, "Fatal: can't open feature xml dir: %s, Error: %s",
                    configPath.c_str(), lm::errnoText(errno).c_str());
        return false;
    }
    loadFeatures(configDir.get());
    return true;
}

// The plug-in libraries registered the destructors of their static objects when they were opened,
// after this object registered its own; at process exit those would run first, while features,
// meters and the module's threads still use them. A handler registered after the last of them
// runs before them and shuts the module down there. Not once shutdown has begun: the object may be
// going away.
void LearningModule::registerExitHandler() {
    lm::LockGuard lock(mStopMutex);
    if (!mStopRequested) {
        std::atexit([] { getInstance().shutDown(); });
    }
}

// Ready and a stop request exclude each other: either the destructor sees the module ready and
// sends the exit trigger, or start-up sees the request and ends.
bool LearningModule::markReady() {
    lm::LockGuard lock(mStopMutex);
    if (mStopRequested) {
        return false;
    }
    mReady.store(true, std::memory_order_release);
    ModuleStats::instance().setPhase(ModuleStats::Phase::kReady);
    return true;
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

// Opening the meter library lets its meter classes register with the meter registry.
bool LearningModule::loadMeterLibrary() {
    void* handle = dlopen(kMeterLibrary, RTLD_NOW);
    if (handle == nullptr) {
        LM_LOGE_FOR("lmMain", kComponent, "Unable to load library %s: %s", kMeterLibrary,
                    dlerror());
        return false;
    }
    mLibHandles.push_back(handle);
    return true;
}

// The data directory may appear late in boot; it is kept open while the features are created.
DIR* LearningModule::waitForDataDirectory() {
    const std::string path = lm::devicePath(kDataDirectory);
    for (int attempt = 1; attempt <= kDataDirectoryTries; ++attempt) {
        DIR* dir = opendir(path.c_str());
        if (dir != nullptr) {
            return dir;
        }
        LM_LOGE_FOR("lmMain", kComponent, "Waiting for LM data dir: %s, Error: %s", path.c_str(),
                    lm::errnoText(errno).c_str());
        if (!pauseUnlessStopping(kDataDirectoryPollInterval)) {
            return nullptr;
        }
    }
    LM_LOGE_FOR("lmMain", kComponent, "Timeout waiting for LM data dir: %s, exiting", path.c_str());
    return nullptr;
}

void LearningModule::loadFeatures(DIR* configDir) {
    while (dirent* entry = readdir(configDir)) {
        std::string path = std::string(kConfigDirectory) + entry->d_name;
        if (path.find(kConfigSuffix) == std::string::npos) {
            continue;
        }
        try {
            loadFeature(path);
        } catch (const std::out_of_range& e) {
            // One vendor file with a number out of range must not switch the module off.
            LM_LOGE_FOR("lmMain", kComponent, "Skipping feature xml %s: %s", path.c_str(),
                        e.what());
        }
    }
}

void LearningModule::loadFeature(const std::string& devicePath) {
    std::string resolved = lm::devicePath(devicePath);
    FeatureXML xml(resolved);
    std::string library = xml.getFeatureLibName();
    FeatureInfo record = xml.getFeatureInfo();

    auto enable = record.configs.find(kEnableKey);
    if (enable != record.configs.end() && leadingInteger(enable->second.c_str()) == 0) {
        return;  // switched off
    }
    if (library.empty()) {
        return;
    }
    void* handle = dlopen(library.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        LM_LOGE_FOR("lmMain", kComponent, "Unable to load library %s: %s", library.c_str(),
                    dlerror());
        return;
    }
    mLibHandles.push_back(handle);  // kept open even when the feature is not created
    if (record.name.empty()) {
        return;
    }
    Feature* feature = nullptr;
    const auto constructed = std::chrono::steady_clock::now();
    try {
        lm::HookWatchdog::Scope watch(Hook::kConstructor, record.name);
        feature = RegistryBase<Feature, FeatureInfo>::get(record.name, record);
    } catch (const std::exception& e) {
        ModuleStats::instance()
            .addUnbound(record.name)
            .recordException(Hook::kConstructor, e.what());
        throw;
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        ModuleStats::instance()
            .addUnbound(record.name)
            .recordException(Hook::kConstructor, "not a std::exception");
        throw;
    }
    if (feature == nullptr) {
        if (noFeatureClass(record.name)) {
            LM_LOGE_FOR("lmMain", kComponent,
                        "No feature class %s is registered by %s or a library opened before it",
                        record.name.c_str(), library.c_str());
        }
        return;
    }
    ModuleStats::instance().recordConstructor(*feature, nsSince(constructed));
    if (feature->mDisabled) {
        RegistryBase<Feature, FeatureInfo>::remove(record.name);
        delete feature;
        return;
    }
    mFeatures.push_back(feature);
    registerForHintIds(feature, record);
}

// The features' counters, found from now on by the objects that count. What the constructors
// built (queue limit, database, meters and their threads) is read here, before any feature thread
// starts.
void LearningModule::publishStats() {
    ModuleStats& stats = ModuleStats::instance();
    for (Feature* feature : mFeatures) {
        if (feature == nullptr) {
            continue;
        }
        FeatureStats& counters = stats.add(*feature);
        counters.limit.store(feature->mMaxAsyncQueue, std::memory_order_relaxed);
        counters.periodicEnabled.store(feature->mPeriodicEnabled, std::memory_order_relaxed);
        counters.hasDatabase.store(feature->mFeatureState.hasDatabase(), std::memory_order_relaxed);
        if (feature->mMetaMeter != nullptr) {
            recordMeters(counters, *feature);
        }
    }
    stats.publish();
}

void LearningModule::recordMeters(FeatureStats& counters, const Feature& feature) {
    const MetaMeter& meta = *feature.mMetaMeter;
    const auto configured = static_cast<uint32_t>(feature.mFeatureInfo.meters.size());
    const MeterMgr* first = meta.mMgr[0];
    const auto created = first != nullptr ? static_cast<uint32_t>(first->mHelpers.size()) : 0;
    std::vector<std::string> missing;
    for (const MeterInfo& meter : feature.mFeatureInfo.meters) {
        const bool found =
            first != nullptr && std::any_of(first->mHelpers.begin(), first->mHelpers.end(),
                                            [&meter](const MeterMgr::MeterHelper* helper) {
                                                return helper->mInfo.name == meter.name;
                                            });
        if (!found) {
            missing.push_back(meter.name);
        }
    }
    std::vector<std::string> threads;
    for (int index = 0; index < 2; ++index) {
        if (meta.mMgr[index] == nullptr) {
            continue;
        }
        for (const MeterMgr::MeterHelper* helper : meta.mMgr[index]->mHelpers) {
            if (helper->mThreadHelper != nullptr) {
                threads.push_back(std::string(index == 0 ? "manager 0" : "manager 1") + ": \"" +
                                  helper->mThreadHelper->mName.substr(0, 14) + "\" (meter " +
                                  helper->mInfo.name + ")");
            }
        }
    }
    counters.recordMeters(configured, created, std::move(missing), std::move(threads));
}

void LearningModule::registerForHintIds(Feature* feature, const FeatureInfo& record) {
    for (const auto& trigger : record.triggers) {
        mAsyncFeatures[trigger.first].push_back(feature);
    }
}

void LearningModule::startFeatureThreads() {
    for (Feature* feature : mFeatures) {
        if (feature->mPeriodicEnabled) {
            try {
                feature->mPeriodicThread = std::thread([feature] { feature->runPeriodic(); });
            } catch (...) {
                LM_RETHROW_FORCED_UNWIND();
                LM_LOGE_FOR("lmMain", kComponent, "Thread Constructor Exception");
            }
        }
        try {
            feature->mAsyncThread = std::thread([feature] { feature->runAsyncDelivery(); });
        } catch (const std::exception& e) {
            LM_LOGE_FOR("lmMain", kComponent, "%s Async Delivery Thread creation failed %s",
                        feature->mName.c_str(), e.what());
        }
    }
}

// Moves each feature behind the feature it depends on. A feature of a dependency ring keeps its
// place: each ring is logged once. Null entries, which the core never creates, go last.
void LearningModule::alterFeaturesRegistered(std::vector<Feature*>& features) {
    try {
        if (features.empty()) {
            return;
        }
        std::vector<Feature*> present;
        std::vector<lm::DependencyOrder::Feature> links;
        size_t nulls = 0;
        for (Feature* feature : features) {
            if (feature == nullptr) {
                ++nulls;
                continue;
            }
            present.push_back(feature);
            links.push_back({feature->mName, feature->mDependsOn});
        }
        lm::DependencyOrder order(links);
        for (const auto& ring : order.rings()) {
            std::string text;
            for (const std::string& name : ring) {
                text += name + " -> ";
            }
            text += ring.front();
            LM_LOGE(kComponent, "Error: Feature dependency cycle %s, keeping the order",
                    text.c_str());
        }
        for (size_t index : order.unknownDependencies()) {
            LM_LOGE(kComponent, "Error: Invalid feature dependency %s for %s",
                    present[index]->mDependsOn.c_str(), present[index]->mName.c_str());
        }
        std::vector<Feature*> ordered;
        for (size_t index : order.order()) {
            ordered.push_back(present[index]);
        }
        ordered.insert(ordered.end(), nulls, nullptr);
        features.swap(ordered);
    } catch (const std::exception& e) {
        LM_LOGE_CAUGHT(kComponent, lm::kExceptionCaught, e.what(), __func__);
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        LM_LOGE_CAUGHT(kComponent, lm::kExceptionCaught, nullptr, __func__);
    }
}

void LearningModule::dispatchLoop() {
    for (;;) {
        TriggerInfo trigger = mTriggerQueue.pop();
        if (lm::TraceDetail::on()) {
            traceTriggerQueue(mTriggerQueue.name(), mTriggerQueue.size(), 0);
        }
        if (trigger.exitFlag) {
            mExiting.store(true, std::memory_order_release);
            stopIdle();
            stopFeatureThreads();
            return;
        }
        ModuleStats::instance().dispatched.fetch_add(1, std::memory_order_relaxed);
        dispatch(trigger);
    }
}

// Hands a copy to every feature registered for the hint id, in creation order; the display hints
// then start or stop idle detection. The last feature gets the trigger's own text and arguments,
// so the id and the type are taken first.
void LearningModule::dispatch(TriggerInfo& trigger) {
    const auto asyncId = trigger.asyncId;
    const auto asyncType = trigger.asyncType;
    auto registered = mAsyncFeatures.find(asyncId);
    if (registered != mAsyncFeatures.end()) {
        const std::vector<Feature*>& features = registered->second;
        size_t last = features.size();
        while (last > 0 && features[last - 1] == nullptr) {
            --last;
        }
        for (size_t i = 0; i < last; ++i) {
            Feature* feature = features[i];
            if (feature == nullptr) {
                continue;
            }
            const lm::TraceSection section(traceOn(), kStoreTraceSection, feature->mName);
            if (i + 1 == last) {
                // Moved on the last pass only, which ends the loop.
                // NOLINTNEXTLINE(bugprone-use-after-move)
                feature->storeAsync(FeaturePayload(std::move(trigger), false));
            } else {
                feature->storeAsync(FeaturePayload(trigger, false));
            }
        }
    }
    if (asyncId == kDisplayOff) {
        onDisplayOff(asyncType);
    } else if (asyncId == kDisplayOn) {
        onDisplayOn();
    }
}

void LearningModule::onDisplayOff(int32_t asyncType) {
    {
        lm::LockGuard lock(mIdleMutex);
        mIdleStop.store(false, std::memory_order_release);
    }
    lm::HookWatchdog::instance().idleStopCleared();
    if (mIdleRunning.load(std::memory_order_acquire)) {
        return;
    }
    if (mIdleThread.joinable()) {
        mIdleThread.join();
    }
    bool force = asyncType == kForceIdleType;
    // Raised here, not only by the new thread: a display off that arrives before the thread has
    // started must see the run and not join it.
    mIdleRunning.store(true, std::memory_order_release);
    try {
        mIdleThread = std::thread([this, force] { detectAndRunIdle(force); });
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        mIdleRunning.store(false, std::memory_order_release);
        LM_LOGE_FOR("lmMain", kComponent, "Thread Constructor Exception");
    }
}

void LearningModule::onDisplayOn() {
    stopIdle();
}

void LearningModule::stopIdle() {
    {
        lm::LockGuard lock(mIdleMutex);
        mIdleStop.store(true, std::memory_order_release);
        mIdleStopAtNs.store(monotonicNs(), std::memory_order_release);
    }
    mIdleCv.notify_all();
    if (!mIdleThread.joinable()) {
        return;
    }
    lm::HookWatchdog::instance().idleStopRaised();
    if (mExiting.load(std::memory_order_acquire)) {
        lm::HookWatchdog::JoinScope join("the idle thread", "");
        mIdleThread.join();
    } else {
        mIdleThread.join();
    }
}

void LearningModule::stopFeatureThreads() {
    for (Feature* feature : mFeatures) {
        if (feature != nullptr && feature->mAsyncThread.joinable()) {
            FeaturePayload exitPayload(AsyncTriggerPayload(), true);
            feature->storeAsync(exitPayload);
        }
    }
    for (Feature* feature : mFeatures) {
        if (feature == nullptr) {
            continue;
        }
        if (feature->mPeriodicThread.joinable()) {
            feature->stopPeriodic();
            lm::HookWatchdog::JoinScope join("the periodic thread of " + feature->mName,
                                             feature->mName);
            feature->mPeriodicThread.join();
        }
        if (feature->mAsyncThread.joinable()) {
            lm::HookWatchdog::JoinScope join("the delivery thread of " + feature->mName,
                                             feature->mName);
            feature->mAsyncThread.join();
        }
    }
}

void LearningModule::detectAndRunIdle(bool force) {
    mIdleRunning.store(true, std::memory_order_release);
    pthread_setname_np(pthread_self(), kIdleThreadName);
    try {
        if (force || (batteryCharging() && waitForCharge())) {
            runIdleWork();
        }
    } catch (const std::exception& e) {
        LM_LOGE_CAUGHT(kComponent, lm::kExceptionCaught, e.what(), __func__);
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        LM_LOGE_CAUGHT(kComponent, lm::kExceptionCaught, nullptr, __func__);
    }
    mIdleRunning.store(false, std::memory_order_release);
}

// True when the first line of the status file is exactly "Charging" or "Full".
bool LearningModule::batteryCharging() {
    const std::string path = lm::devicePath(kBatteryStatusFile);
    std::ifstream status(path);
    if (!status) {
        LM_LOGE_FOR("detectAndRunIdle", kComponent, "Not able to open %s, Error: %s", path.c_str(),
                    lm::errnoText(errno).c_str());
        return false;
    }
    const std::unordered_map<std::string, BatteryStatus> statusMap = {{"Charging", kCharging},
                                                                      {"Full", kFull}};
    std::string line;
    std::getline(status, line);
    auto known = statusMap.find(line);
    BatteryStatus state = known != statusMap.end() ? known->second : kOtherStatus;
    return state == kCharging || state == kFull;
}

// Waits while the charge is 49 % or less, re-reading it after each wait; false when the capacity
// cannot be read or idle detection is stopped. The battery status is not read again.
bool LearningModule::waitForCharge() {
    const std::string path = lm::devicePath(kBatteryCapacityFile);
    for (;;) {
        FILE* file = std::fopen(path.c_str(), "r");
        if (file == nullptr) {
            LM_LOGE_FOR("detectAndRunIdle", kComponent, "Not able to open %s, Error: %s",
                        path.c_str(), lm::errnoText(errno).c_str());
            return false;
        }
        unsigned capacity = 0;
        if (std::fscanf(file, "%u", &capacity) != 1) {
            capacity = 0;
        }
        bool low = capacity <= kIdleCapacityThreshold;
        if (low) {
            pauseIdle(kChargeWait);
        }
        std::fclose(file);
        if (mIdleStop.load(std::memory_order_acquire)) {
            return false;
        }
        if (!low) {
            return true;
        }
    }
}

void LearningModule::runIdleWork() {
    for (Feature* feature : mFeatures) {
        if (feature == nullptr) {
            continue;
        }
        FeatureStats* counters = ModuleStats::instance().of(feature);
        const auto start = std::chrono::steady_clock::now();
        // One feature's failure must not cost the others their idle run.
        {
            const lm::TraceSection section(traceOn(), kIdleTraceSection, feature->mName);
            try {
                lm::HookWatchdog::Scope watch(Hook::kRunAsyncIdle, feature->mName);
                feature->runAsyncIdle(mIdleStop);
            } catch (const std::exception& e) {
                if (counters != nullptr) {
                    counters->recordException(Hook::kRunAsyncIdle, e.what());
                }
                LM_LOGE_CAUGHT_AS(LM_LOG_TAG, "detectAndRunIdle", kComponent, lm::kExceptionCaught,
                                  e.what(), "runAsyncIdle", " of %s", feature->mName.c_str());
            } catch (...) {
                LM_RETHROW_FORCED_UNWIND();
                if (counters != nullptr) {
                    counters->recordException(Hook::kRunAsyncIdle, "not a std::exception");
                }
                LM_LOGE_CAUGHT_AS(LM_LOG_TAG, "detectAndRunIdle", kComponent, lm::kExceptionCaught,
                                  nullptr, "runAsyncIdle", " of %s", feature->mName.c_str());
            }
        }
        if (counters != nullptr) {
            recordIdleRun(*counters, start);
        }
    }
}

// The run's time, and when the stop flag was raised during it, how long display on waited for it.
void LearningModule::recordIdleRun(FeatureStats& counters,
                                   std::chrono::steady_clock::time_point start) {
    const uint64_t ran = nsSince(start);
    counters.idleRuns.fetch_add(1, std::memory_order_relaxed);
    counters.idleTotalNs.fetch_add(ran, std::memory_order_relaxed);
    lm::raiseTo(counters.idleMaxNs, ran);
    if (!mIdleStop.load(std::memory_order_acquire)) {
        return;
    }
    const int64_t end = monotonicNs();
    const int64_t began = end - static_cast<int64_t>(ran);
    const int64_t stoppedAt = mIdleStopAtNs.load(std::memory_order_acquire);
    const auto wait = static_cast<uint64_t>(end - std::max(stoppedAt, began));
    uint64_t longest = counters.displayOnWaitNs.load(std::memory_order_relaxed);
    while (wait > longest && !counters.displayOnWaitNs.compare_exchange_weak(
                                 longest, wait, std::memory_order_relaxed)) {
    }
}

// Sleeps for `duration` unless idle detection is stopped meanwhile; false when it is.
bool LearningModule::pauseIdle(std::chrono::milliseconds duration) {
    lm::UniqueLock lock(mIdleMutex);
    return !mIdleCv.wait_for(lock.native(), duration,
                             [this] { return mIdleStop.load(std::memory_order_acquire); });
}

bool LearningModule::traceOn() const {
    return mTraceEnabled && (atrace_get_enabled_tags() & kTraceTag) != 0;
}

bool LearningModule::pauseUnlessStopping(std::chrono::milliseconds duration) {
    lm::UniqueLock lock(mStopMutex);
    return !mStopCv.wait_for(lock.native(), duration,
                             [this]() LM_REQUIRES(mStopMutex) { return mStopRequested; });
}

bool LearningModule::requestStop() {
    bool ready = false;
    {
        lm::LockGuard lock(mStopMutex);
        mStopRequested = true;
        ready = mReady.load(std::memory_order_acquire);
    }
    mStopCv.notify_all();
    return ready;
}
