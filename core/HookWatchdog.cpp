/*
 * Logs plug-in hooks and thread joins that run past a threshold; it only reports and never
 * interrupts them. A Scope writes the running hook into its thread's HookSlot and wakes the
 * watchdog thread if that sleeps without a timeout; a JoinScope adds an entry to mJoins. The
 * thread, started on first need, scans slots and joins, logs what is late and sleeps until the
 * earliest next due time. mSlotsMutex is taken before a slot's mutex, and mMutex, which guards the
 * joins and the thread's state, is never held together with either.
 */
#include "HookWatchdog.h"

#include <lm/ForcedUnwind.h>
#include <lm/Log.h>

#include <cutils/properties.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

#include "TraceDetail.h"

namespace lm {

namespace {

constexpr char kComponent[] = "Core";
// Linux refuses thread names longer than 15 characters.
constexpr char kThreadName[] = "lmWatchdog";
constexpr char kHookTimeoutProperty[] = "vendor.debug.lm.hook_timeout_ms";
constexpr char kIdleStopTimeoutProperty[] = "vendor.debug.lm.idle_stop_timeout_ms";
constexpr long kDefaultHookTimeoutMs = 5000;
constexpr long kDefaultIdleStopTimeoutMs = 200;
// Late reports double their interval; the shift stops growing here (about 2^20 thresholds).
constexpr unsigned kMaxDoublings = 20;

using Clock = std::chrono::steady_clock;
// Means that nothing will fall due. As the largest time it loses every std::min against a real due
// time; run() tests for it and then waits without a timeout.
constexpr Clock::time_point kNever = Clock::time_point::max();

// Takes the property only when all of it is a positive decimal number: "250" gives 250 ms, while
// "250ms", "0", "-5" and an unset property give the fallback.
std::chrono::milliseconds propertyMs(const char* key, long fallback) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, "");
    char* end = nullptr;
    const long parsed = std::strtol(value, &end, 10);
    const bool valid = value[0] != '\0' && end != nullptr && *end == '\0' && parsed > 0;
    return std::chrono::milliseconds(valid ? parsed : fallback);
}

long long elapsedMs(Clock::time_point from, Clock::time_point to) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// "N ms" (std::to_string would instantiate a table that the library must not export).
std::string msText(long long ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld ms", ms);
    return text;
}

// Counts from `base`, not from the last report, so the total doubles: with 5000 ms the reports
// fall due 5, 10, 20 and 40 seconds after it.
Clock::time_point dueAfter(Clock::time_point base, std::chrono::milliseconds threshold,
                           unsigned reports) {
    return base + threshold * (int64_t{1} << std::min(reports, kMaxDoublings));
}

}  // namespace

// What one thread runs now. Guarded by its mutex, which the thread and the watchdog take.
struct HookSlot {
    lm::Mutex mutex;
    bool active LM_GUARDED_BY(mutex) = false;
    HookWatchdog::Hook hook LM_GUARDED_BY(mutex) = HookWatchdog::Hook::kRunAsync;
    // Borrowed from the caller of the running Scope, as is `meter`: both strings must outlive that
    // Scope, because the watchdog reads them from its own thread.
    const std::string* feature LM_GUARDED_BY(mutex) = nullptr;
    const std::string* meter LM_GUARDED_BY(mutex) = nullptr;
    int feedbackId LM_GUARDED_BY(mutex) = -1;
    Clock::time_point start LM_GUARDED_BY(mutex);
    unsigned reports LM_GUARDED_BY(mutex) = 0;  // late lines logged for this run
};

namespace {

// Gives for example "collect of meter M of feature F" or "getData of feature F for feedback 0x1f".
std::string describe(const HookSlot& slot) LM_REQUIRES(slot.mutex) {
    std::string text = HookWatchdog::hookName(slot.hook);
    if (slot.meter != nullptr) {
        text += " of meter " + *slot.meter;
    }
    text += " of feature " + (slot.feature != nullptr ? *slot.feature : std::string());
    if (slot.hook == HookWatchdog::Hook::kGetData && slot.feedbackId >= 0) {
        char id[32];
        std::snprintf(id, sizeof id, " for feedback 0x%x", static_cast<unsigned>(slot.feedbackId));
        text += id;
    }
    return text;
}

// The calling thread's slot, registered with the watchdog for the thread's life; null once the
// thread's own objects are being destroyed, or when no slot could be allocated.
thread_local bool tSlotGone = false;

// Ties a slot to its thread: built at the thread's first hook, destroyed when the thread ends.
struct SlotHolder {
    SlotHolder() : slot(new (std::nothrow) HookSlot()) {
        if (slot != nullptr) {
            HookWatchdog::instance().registerSlot(slot);
        }
    }
    ~SlotHolder() {
        // Set first, so that a hook run by a later thread_local destructor gets no slot instead of
        // a deleted one. The flag itself has no destructor and stays readable until the thread is
        // gone.
        tSlotGone = true;
        if (slot != nullptr) {
            // Must come before the delete: scans hold mSlotsMutex throughout, so once this returns
            // none of them can still reach the slot.
            HookWatchdog::instance().unregisterSlot(slot);
            delete slot;
        }
    }
    SlotHolder(const SlotHolder&) = delete;
    SlotHolder& operator=(const SlotHolder&) = delete;
    HookSlot* slot;
};

// Opens the detail slice of a hook; false when it could not (out of memory, or tracing went off).
bool beginSlice(HookWatchdog::Hook hook, const std::string& feature, const std::string* meter,
                int64_t id, const std::string* application) {
    try {
        std::string name = HookWatchdog::hookName(hook);
        name += ' ';
        name += feature;
        if (meter != nullptr) {
            name += ' ';
            name += *meter;
        }
        // A negative id means none; 0 is a real id and is shown.
        if (id >= 0) {
            char text[24];
            std::snprintf(text, sizeof text, " 0x%llx", static_cast<unsigned long long>(id));
            name += text;
        }
        if (application != nullptr && !application->empty()) {
            name += ' ';
            name += *application;
        }
        return TraceDetail::begin(name);
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        return false;
    }
}

HookSlot* currentSlot() {
    // Checked before `holder` is touched, since using a thread_local after its destruction is
    // undefined.
    if (tSlotGone) {
        return nullptr;
    }
    try {
        thread_local SlotHolder holder;
        // The analyser ends `holder` at this return; a thread_local lives until its thread ends.
        return holder.slot;  // NOLINT(clang-analyzer-cplusplus.NewDelete)
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        return nullptr;  // registering failed: this thread goes unwatched
    }
}

}  // namespace

// In static storage, never destroyed, and never allocated: a hook must not fail for memory.
HookWatchdog& HookWatchdog::instance() {
    alignas(HookWatchdog) static unsigned char storage[sizeof(HookWatchdog)];
    // Threads can still end, and unregister their slots, while the process exits, so no destructor
    // may run for this object. The function-local static makes one thread construct it while
    // others wait.
    static HookWatchdog* const watchdog = new (storage) HookWatchdog();
    return *watchdog;
}

// The thresholds are read once, on first use; changing a property later has no effect on a running
// process.
HookWatchdog::HookWatchdog()
    : mHookThreshold(propertyMs(kHookTimeoutProperty, kDefaultHookTimeoutMs)),
      mIdleStopThreshold(propertyMs(kIdleStopTimeoutProperty, kDefaultIdleStopTimeoutMs)) {}

const char* HookWatchdog::hookName(Hook hook) {
    switch (hook) {
        case Hook::kConstructor:
            return "constructor";
        case Hook::kRunAsync:
            return "runAsync";
        case Hook::kRunAsyncIdle:
            return "runAsyncIdle";
        case Hook::kRunAsyncPeriodic:
            return "runAsyncPeriodic";
        case Hook::kGetData:
            return "getData";
        case Hook::kCollect:
            return "collect";
        case Hook::kHandleMeterData:
            return "handleMeterData";
    }
    return "hook";
}

HookWatchdog::Scope::Scope(Hook hook, const std::string& feature, const std::string* meter,
                           int feedbackId, int64_t hintId, const std::string* application)
    : mSlot(currentSlot()) {
    if (mSlot != nullptr) {
        lm::LockGuard lock(mSlot->mutex);
        // Hooks can nest on one thread, so the outer run is kept in this Scope and put back by the
        // destructor. If runAsync leads to getData, the slot shows getData until that returns,
        // then runAsync again with its original start time.
        mOuterActive = mSlot->active;
        mOuterHook = mSlot->hook;
        mOuterFeature = mSlot->feature;
        mOuterMeter = mSlot->meter;
        mOuterFeedbackId = mSlot->feedbackId;
        mOuterStart = mSlot->start;
        mSlot->active = true;
        mSlot->hook = hook;
        mSlot->feature = &feature;
        mSlot->meter = meter;
        mSlot->feedbackId = feedbackId;
        mSlot->start = Clock::now();
        mSlot->reports = 0;
    }
    if (mSlot != nullptr) {
        // Called after the slot's mutex is released, because it may take mMutex and the two must
        // not nest.
        HookWatchdog::instance().onHookStarted();
    }
    if (TraceDetail::on()) {
        // A hint id of 0 or more takes precedence over the feedback id in the slice name.
        mTraced = beginSlice(hook, feature, meter, hintId >= 0 ? hintId : feedbackId, application);
    }
}

HookWatchdog::Scope::~Scope() {
    // Ends only a slice that beginSlice() opened, which keeps begin and end paired even if tracing
    // is switched during the hook.
    if (mTraced) {
        TraceDetail::end();
    }
    if (mSlot == nullptr) {
        return;
    }
    lm::LockGuard lock(mSlot->mutex);
    mSlot->active = mOuterActive;
    mSlot->hook = mOuterHook;
    mSlot->feature = mOuterFeature;
    mSlot->meter = mOuterMeter;
    mSlot->feedbackId = mOuterFeedbackId;
    mSlot->start = mOuterStart;
    mSlot->reports = 0;
}

HookWatchdog::JoinScope::JoinScope(std::string thread, std::string feature) {
    HookWatchdog& watchdog = instance();
    {
        lm::LockGuard lock(watchdog.mMutex);
        watchdog.mJoins.push_back({std::move(thread), std::move(feature), Clock::now(), 0});
        // Kept until the destructor while other scopes add and erase entries, so mJoins needs a
        // container whose iterators survive that.
        mEntry = std::prev(watchdog.mJoins.end());
    }
    // wake() takes mMutex itself, hence the block above. The call is needed because the thread may
    // be asleep without a timeout and would not notice the new entry.
    watchdog.wake();
}

HookWatchdog::JoinScope::~JoinScope() {
    HookWatchdog& watchdog = instance();
    lm::LockGuard lock(watchdog.mMutex);
    // No wake is needed: at worst the thread wakes at the old due time and finds the entry gone.
    watchdog.mJoins.erase(mEntry);
}

void HookWatchdog::idleStopRaised() {
    // Kept as raw clock ticks, which checkSlots() turns back into a time point. 0 means not
    // raised, so the value is held at 1 or more.
    mIdleStopAt.store(std::max<int64_t>(1, Clock::now().time_since_epoch().count()),
                      std::memory_order_release);
    // Idle hooks have no due time until the flag is up, so the thread may be sleeping without a
    // timeout while one runs. With no hook active there is nothing to look at yet.
    if (anyActive()) {
        wake();
    }
}

void HookWatchdog::idleStopCleared() {
    mIdleStopAt.store(0, std::memory_order_release);
}

void HookWatchdog::settle() {
    lm::LockGuard lock(mMutex);
    // Makes a thread in a timed wait scan again, so that it drops a due time whose hook or join
    // has ended and can go over to the sleep without a timeout. It does not wait for that to
    // happen.
    if (mThread.joinable() && !mSleeping.load(std::memory_order_seq_cst)) {
        mPoked = true;
        mCv.notify_one();
    }
}

std::vector<std::string> HookWatchdog::runningFeedbackCalls() {
    std::vector<std::string> calls;
    lm::LockGuard lock(mSlotsMutex);
    for (HookSlot* slot : mSlots) {
        lm::LockGuard slotLock(slot->mutex);
        if (slot->active && slot->hook == Hook::kGetData) {
            calls.push_back(describe(*slot));
        }
    }
    return calls;
}

std::vector<std::string> HookWatchdog::runningHooks() {
    // The empty feature name matches every feature.
    return hooksHolding("", Clock::now());
}

void HookWatchdog::stop() {
    std::thread thread;
    {
        lm::LockGuard lock(mMutex);
        mStopping = true;
        // Moved out under the lock but joined without it, because run() needs mMutex to see
        // mStopping and leave its loop. Until the join is done, wake() returns early and starts no
        // new thread.
        thread = std::move(mThread);
    }
    mCv.notify_one();
    if (thread.joinable()) {
        thread.join();
    }
    lm::LockGuard lock(mMutex);
    mStopping = false;
    mSleeping.store(true, std::memory_order_seq_cst);  // no thread: the next hook starts one
}

void HookWatchdog::registerSlot(HookSlot* slot) {
    lm::LockGuard lock(mSlotsMutex);
    mSlots.push_back(slot);
}

void HookWatchdog::unregisterSlot(HookSlot* slot) {
    lm::LockGuard lock(mSlotsMutex);
    mSlots.erase(std::remove(mSlots.begin(), mSlots.end(), slot), mSlots.end());
}

void HookWatchdog::onHookStarted() {
    // The slot's mutex orders this after the watchdog's last look at the slot: either it saw the
    // hook, or it had already said that it sleeps (or it has not started yet). Of the hooks that
    // start together, only the one that clears the flag wakes it; the watchdog then sees them all.
    bool sleeping = true;
    // The plain load comes first so that a hook starting while the watchdog is awake costs one
    // read and no write to the shared flag.
    if (mSleeping.load(std::memory_order_seq_cst) &&
        mSleeping.compare_exchange_strong(sleeping, false, std::memory_order_seq_cst)) {
        wake();
    }
}

void HookWatchdog::wake() {
    lm::LockGuard lock(mMutex);
    if (mStopping || mUnavailable) {
        return;
    }
    if (!mThread.joinable()) {
        try {
            mThread = std::thread([this] { run(); });
        } catch (...) {
            LM_RETHROW_FORCED_UNWIND();
            // Stays set, so no later call tries again. mSleeping is false by then if a hook came
            // here, and later hooks skip wake() altogether.
            mUnavailable = true;  // logged once; the module runs unwatched
            LM_LOGE(kComponent, "Thread Constructor Exception");
            return;
        }
    }
    // A notify reaches only a thread that is already waiting. The flag also covers one that is in
    // the middle of a scan: run() sees it afterwards and scans again.
    mPoked = true;
    mSleeping.store(false, std::memory_order_seq_cst);
    mCv.notify_one();
}

void HookWatchdog::run() {
    pthread_setname_np(pthread_self(), kThreadName);
    lm::UniqueLock lock(mMutex);
    while (!mStopping) {
        // Cleared before the scan, while the mutex is held, so a poke that arrives during the scan
        // is not lost.
        mPoked = false;
        // The scans run unlocked: checkJoins() takes mMutex itself, and neither scan may hold it
        // while taking mSlotsMutex.
        lock.unlock();
        const Clock::time_point now = Clock::now();
        const Clock::time_point next = std::min(checkSlots(now), checkJoins(now));
        lock.lock();
        if (mStopping || mPoked) {
            continue;
        }
        if (next != kNever) {
            mCv.wait_until(lock.native(), next,
                           [this]() LM_REQUIRES(mMutex) { return mStopping || mPoked; });
            continue;
        }
        // Nothing can fall due: sleep without a timeout, unless a hook started meanwhile.
        mSleeping.store(true, std::memory_order_seq_cst);
        lock.unlock();
        const Clock::time_point later = Clock::now();
        // Second look, after the flag is up. A hook that started between the first scan and the
        // store found the flag down and woke nobody, so only this scan can find it; one that
        // starts later sees the flag and calls wake().
        const Clock::time_point due = std::min(checkSlots(later), checkJoins(later));
        lock.lock();
        if (due != kNever) {
            mSleeping.store(false, std::memory_order_seq_cst);
            mCv.wait_until(lock.native(), due,
                           [this]() LM_REQUIRES(mMutex) { return mStopping || mPoked; });
            continue;
        }
        // The predicate is tested before sleeping, so a poke sent during the second look ends the
        // wait at once.
        mCv.wait(lock.native(), [this]() LM_REQUIRES(mMutex) { return mStopping || mPoked; });
        mSleeping.store(false, std::memory_order_seq_cst);
    }
}

// Reports each active slot at most once per scan and returns the earliest time at which one falls
// due next, or kNever. Lines are collected under the locks and logged after them, so slow logging
// does not hold up threads that start or end hooks.
Clock::time_point HookWatchdog::checkSlots(Clock::time_point now) {
    const int64_t idleStopTicks = mIdleStopAt.load(std::memory_order_acquire);
    const Clock::time_point idleStopAt{Clock::duration(idleStopTicks)};
    std::vector<std::string> late;
    Clock::time_point next = kNever;
    {
        lm::LockGuard lock(mSlotsMutex);
        for (HookSlot* slot : mSlots) {
            lm::LockGuard slotLock(slot->mutex);
            if (!slot->active) {
                continue;
            }
            const bool idle = slot->hook == Hook::kRunAsyncIdle;
            if (idle && idleStopTicks == 0) {
                continue;  // idle work may run as long as the display stays off
            }
            // Idle work is measured from the later of its start and the raised flag. With 200 ms,
            // a hook started at 10 s and a flag raised at 60 s give 60.2 s; a hook started at 61 s
            // gives 61.2 s.
            const Clock::time_point base = idle ? std::max(slot->start, idleStopAt) : slot->start;
            const std::chrono::milliseconds threshold = idle ? mIdleStopThreshold : mHookThreshold;
            Clock::time_point due = dueAfter(base, threshold, slot->reports);
            if (due <= now) {
                std::string text =
                    describe(*slot) + " has run for " + msText(elapsedMs(slot->start, now));
                if (idle) {
                    text += ", " + msText(elapsedMs(idleStopAt, now)) +
                            " after its stop flag was raised";
                }
                late.push_back(std::move(text));
                ++slot->reports;
                // Computed again with the raised count, so that the slot's next due time moves on
                // instead of staying at the one just reported.
                due = dueAfter(base, threshold, slot->reports);
            }
            next = std::min(next, due);
        }
    }
    for (const std::string& text : late) {
        LM_LOGE_FOR("watchdog", kComponent, "%s", text.c_str());
    }
    return next;
}

Clock::time_point HookWatchdog::checkJoins(Clock::time_point now) {
    std::vector<PendingJoin> late;
    Clock::time_point next = kNever;
    {
        lm::LockGuard lock(mMutex);
        for (PendingJoin& join : mJoins) {
            Clock::time_point due = dueAfter(join.start, mHookThreshold, join.reports);
            if (due <= now) {
                // Copied, because the JoinScope may erase its entry as soon as the lock is
                // released.
                late.push_back(join);
                ++join.reports;
                due = dueAfter(join.start, mHookThreshold, join.reports);
            }
            next = std::min(next, due);
        }
    }
    for (const PendingJoin& join : late) {
        std::string holders;
        // Asked only after mMutex is released, since it takes mSlotsMutex. A join with an empty
        // feature name lists the hooks of all features.
        for (const std::string& hook : hooksHolding(join.feature, now)) {
            holders += (holders.empty() ? "" : "; ") + hook;
        }
        if (holders.empty()) {
            holders = "no plug-in hook runs";
        }
        LM_LOGE_FOR("watchdog", kComponent, "Exit waits %lld ms for %s: %s",
                    elapsedMs(join.start, now), join.thread.c_str(), holders.c_str());
    }
    return next;
}

std::vector<std::string> HookWatchdog::hooksHolding(const std::string& feature,
                                                    Clock::time_point now) {
    std::vector<std::string> hooks;
    lm::LockGuard lock(mSlotsMutex);
    for (HookSlot* slot : mSlots) {
        lm::LockGuard slotLock(slot->mutex);
        if (!slot->active || slot->feature == nullptr ||
            (!feature.empty() && *slot->feature != feature)) {
            continue;
        }
        hooks.push_back(describe(*slot) + " running for " + msText(elapsedMs(slot->start, now)));
    }
    return hooks;
}

// A snapshot that may be outdated on return; a hook that starts after the scan announces itself
// through onHookStarted().
bool HookWatchdog::anyActive() {
    lm::LockGuard lock(mSlotsMutex);
    for (HookSlot* slot : mSlots) {
        lm::LockGuard slotLock(slot->mutex);
        if (slot->active) {
            return true;
        }
    }
    return false;
}

}  // namespace lm
