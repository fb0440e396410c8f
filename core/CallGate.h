// Counts the host calls inside the module, so that shutdown can refuse new ones and wait for those
// already inside before it takes away what they use.
//
// enter() and leave() are lock-free and safe from any thread at any time, also while the gate
// closes. close() is called once, by the thread that shuts the module down; waitUntilEmpty() by
// the same thread afterwards. The gate never blocks a caller: a call that comes after close()
// is refused at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace lm {

class CallGate {
  public:
    // Holds the gate for one call when it was open.
    class Pass {
      public:
        explicit Pass(CallGate& gate) : mGate(gate), mEntered(gate.enter()) {}
        ~Pass() {
            if (mEntered) {
                mGate.leave();
            }
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        bool entered() const { return mEntered; }

      private:
        CallGate& mGate;
        const bool mEntered;
    };

    // False when the gate is closed; the caller must then not go on.
    bool enter();
    void leave();

    // From now on enter() refuses.
    void close();
    // Waits until no call is inside, up to `deadline`; false when one still is.
    bool waitUntilEmpty(std::chrono::milliseconds deadline) const;

    int64_t inside() const { return mInside.load(std::memory_order_seq_cst); }

  private:
    // Both sequentially consistent: a caller either sees the gate closed, or its count is seen by
    // the waiter.
    std::atomic<int64_t> mInside{0};
    std::atomic<bool> mClosed{false};
};

}  // namespace lm
