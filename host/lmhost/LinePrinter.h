// Writes whole lines to one stream from any thread, so that the module's log (printed by the log
// sink on the module's threads) and the host's answers interleave line by line, in order.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace lm::host {

class LinePrinter {
  public:
    // With `timestamps`, every line starts with "[<ms> ms <thread>] ": the milliseconds since the
    // printer was made and the name of the calling thread, taken in output order.
    explicit LinePrinter(std::FILE* out, bool timestamps = false)
        : mOut(out), mTimestamps(timestamps), mStart(std::chrono::steady_clock::now()) {}
    LinePrinter(const LinePrinter&) = delete;
    LinePrinter& operator=(const LinePrinter&) = delete;

    // Writes `line` and a newline, and flushes. Each line of a text with newlines gets its own
    // prefix.
    void print(const std::string& line);

  private:
    std::mutex mMutex;
    std::FILE* mOut;
    const bool mTimestamps;
    const std::chrono::steady_clock::time_point mStart;
};

}  // namespace lm::host
