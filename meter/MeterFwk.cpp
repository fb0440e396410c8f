/*
 * Passes a manager's wake-up on to the meter's thread, and returns false when no helper is set or
 * the thread has not yet reached its first wait.
 */
#include <lm/Log.h>
#include <lm/MeterFwk.h>
#include <lm/ThreadHelper.h>

namespace {
constexpr char kComponent[] = "Meter";
}  // namespace

MeterFwk::MeterFwk() = default;

MeterFwk::~MeterFwk() = default;

bool MeterFwk::wakeUp(void* /*arg*/) {
    if (mHelper == nullptr) {
        return false;
    }
    bool ready = mHelper->isReady().load(std::memory_order_acquire);
    if (!ready) {
        LM_LOGE(kComponent, " Failed to wakeUp Meter. (helper,readiness)=(%p,%d)\n",
                static_cast<void*>(mHelper), ready ? 1 : 0);
        return false;
    }
    mHelper->wakeUp();
    return true;
}
