// The module's detailed trace: synchronous slices around plug-in hooks, instant events (drops,
// refused triggers, state writes, exceptions) and counter tracks (queue depths), on trace tag 1
// beside the async sections that "vendor.debug.trace.perf" turns on.
//
// Switched by the property "vendor.debug.lm.trace_detail" (default false), read once, at the first
// use, which is the module's creation; system tracing must also be on for tag 1. Off, on() is one
// relaxed atomic load, and every call below returns after it. Any thread; never throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace lm {

class TraceDetail {
  public:
    // Whether detail events are written now: the switch is on (one relaxed load when it is off)
    // and tag 1 is enabled. Guard the building of an event's name with it.
    static bool on() {
        const uint8_t state = sState.load(std::memory_order_relaxed);
        return state != kOff && (state == kOn || readSwitch()) && tagEnabled();
    }

    // A slice of the calling thread from construction to destruction, when on() at construction.
    class Slice {
      public:
        explicit Slice(const std::string& name) : mOpen(begin(name)) {}
        ~Slice() {
            if (mOpen) {
                end();
            }
        }
        Slice(const Slice&) = delete;
        Slice& operator=(const Slice&) = delete;

      private:
        const bool mOpen;
    };

    // Opens a slice of the calling thread (returns true) when on(); end() closes the innermost.
    static bool begin(const std::string& name);
    static void end();

    // An instant event on the calling thread, when on(). instantf formats its name (printf style,
    // cut at 255 bytes) only then, and allocates nothing.
    static void instant(const std::string& name);
    static void instantf(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // A value of the counter track `name`, when on().
    static void counter(const char* name, int64_t value);

  private:
    enum : uint8_t { kUnread, kOff, kOn };
    // Reads the property into sState; returns whether it is on.
    static bool readSwitch();
    static bool tagEnabled();

    static std::atomic<uint8_t> sState;
};

}  // namespace lm
