#include "EntryPoints.h"

#include <lm/AsyncTriggerPayload.h>
#include <lm/ForcedUnwind.h>
#include <lm/Log.h>

#include <utils/Timers.h>

#include <exception>

#include "LearningModule.h"

namespace {
constexpr char kComponent[] = "Core";
}  // namespace

// Nothing may throw into the host: an exception at this boundary is logged and refused.
#define LM_HOST_BOUNDARY_CATCH(result)                                         \
    catch (const std::exception& e) {                                          \
        LM_LOGE(kComponent, "Exception caught: %s in %s", e.what(), __func__); \
        return result;                                                         \
    }                                                                          \
    catch (...) {                                                              \
        LM_RETHROW_FORCED_UNWIND();                                            \
        LM_LOGE(kComponent, "Exception caught in %s", __func__);               \
        return result;                                                         \
    }

extern "C" int perfmodule_init() {
    try {
        LearningModule::getInstance();
        return 0;
    }
    LM_HOST_BOUNDARY_CATCH(0)
}

extern "C" int perfmodule_submit_request(norv_msg_t* msg) {
    if (msg == nullptr) {
        return -1;
    }
    try {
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
        payload.asyncId = static_cast<uint32_t>(id);
        payload.data = data;
        payload.timestamp = systemTime(SYSTEM_TIME_MONOTONIC);
        LearningModule::getInstance().trigger(payload);
    }
    LM_HOST_BOUNDARY_CATCH()
}

extern "C" void perfmodule_exit() {}
