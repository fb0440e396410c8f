#include "CallGate.h"

#include <thread>

namespace lm {

namespace {
// Shutdown polls: the count lives in the module's static object, and a caller that is late must
// not have to touch a mutex or condition variable that may already be gone.
constexpr std::chrono::milliseconds kPollInterval{1};
}  // namespace

bool CallGate::enter() {
    mInside.fetch_add(1, std::memory_order_seq_cst);
    if (mClosed.load(std::memory_order_seq_cst)) {
        leave();
        return false;
    }
    return true;
}

void CallGate::leave() {
    mInside.fetch_sub(1, std::memory_order_seq_cst);
}

void CallGate::close() {
    mClosed.store(true, std::memory_order_seq_cst);
}

bool CallGate::waitUntilEmpty(std::chrono::milliseconds deadline) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (inside() > 0) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

}  // namespace lm
