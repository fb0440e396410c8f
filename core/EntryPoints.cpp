/*
 * Turns the host's C calls into calls on the module's singletons and keeps C++ exceptions from
 * crossing back. The request calls fill an AsyncTriggerPayload, stamp it with the monotonic time
 * and pass it to LearningModule::trigger(); its answer is returned or, for the void sync call,
 * kept in ModuleStats. A caught exception is counted and logged, and the host gets a fixed result.
 */
#include "EntryPoints.h"

#include <lm/AsyncTriggerPayload.h>
#include <lm/ForcedUnwind.h>
#include <lm/Log.h>

#include <utils/Timers.h>

#include <cstring>
#include <exception>

#include "LearningModule.h"
#include "ModuleDump.h"
#include "ModuleStats.h"

namespace {
constexpr char kComponent[] = "Core";

// Relaxed is enough: the count stands alone and publishes no other data.
void countBoundaryException() {
    lm::ModuleStats::instance().entryExceptions.fetch_add(1, std::memory_order_relaxed);
}

// "--json" among the arguments.
bool wantsJson(int argc, const char* const argv[]) {
    // A null argv counts as no arguments, and null entries are skipped.
    for (int i = 0; argv != nullptr && i < argc; ++i) {
        if (argv[i] != nullptr && std::strcmp(argv[i], "--json") == 0) {
            return true;
        }
    }
    return false;
}
}  // namespace

// Nothing may throw into the host: an exception at this boundary is logged and refused.
#define LM_HOST_BOUNDARY_CATCH(result)                                        \
    catch (const std::exception& e) {                                         \
        countBoundaryException();                                             \
        LM_LOGE_CAUGHT(kComponent, lm::kExceptionCaught, e.what(), __func__); \
        return result;                                                        \
    }                                                                         \
    catch (...) {                                                             \
        LM_RETHROW_FORCED_UNWIND();                                           \
        countBoundaryException();                                             \
        LM_LOGE_CAUGHT(kComponent, lm::kExceptionCaught, nullptr, __func__);  \
        return result;                                                        \
    }

extern "C" int perfmodule_init() {
    try {
        LearningModule::getInstance();
        return 0;
    }
    // Both paths answer 0, so a failure here shows only in the log and in entryExceptions.
    LM_HOST_BOUNDARY_CATCH(0)
}

extern "C" int perfmodule_submit_request(norv_msg_t* msg) {
    if (msg == nullptr) {
        return -1;
    }
    try {
        // Read before the payload is built, so the timestamp leaves out the time spent on
        // unpacking the message.
        nsecs_t now = systemTime(SYSTEM_TIME_MONOTONIC);
        AsyncTriggerPayload payload(msg);
        if (payload.size != AsyncTriggerPayload::kRecordSize) {
            return -1;  // incompatible message, logged by the payload
        }
        payload.timestamp = now;
        return LearningModule::getInstance().trigger(payload);
    }
    LM_HOST_BOUNDARY_CATCH(-1)
}

extern "C" void perfmodule_sync_request_ext(int id, void* data) {
    try {
        AsyncTriggerPayload payload;
        // A negative id wraps: -1 becomes 4294967295.
        payload.asyncId = static_cast<uint32_t>(id);
        payload.data = data;
        payload.timestamp = systemTime(SYSTEM_TIME_MONOTONIC);
        const int answer = LearningModule::getInstance().trigger(payload);
        lm::ModuleStats& stats = lm::ModuleStats::instance();
        // Stored before the release increment, so a reader that sees this call in syncRequests
        // with an acquire load also sees its answer or a later one. When trigger() throws, neither
        // changes.
        stats.lastSyncAnswer.store(answer, std::memory_order_relaxed);
        stats.syncRequests.fetch_add(1, std::memory_order_release);
    }
    LM_HOST_BOUNDARY_CATCH()
}

extern "C" void perfmodule_exit() {}

// Never creates the module: a dump before the first request shows it not created.
extern "C" int perfmodule_dump(int fd, int argc, const char* const argv[]) {
    try {
        return lm::ModuleDump::write(fd, wantsJson(argc, argv));
    }
    LM_HOST_BOUNDARY_CATCH(-1)
}
