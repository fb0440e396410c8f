// Writes whole lines to one stream from any thread, so that the module's log (printed by the log
// sink on the module's threads) and the host's answers interleave line by line, in order.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace lm::host {

class LinePrinter {
  public:
    explicit LinePrinter(std::FILE* out) : mOut(out) {}
    LinePrinter(const LinePrinter&) = delete;
    LinePrinter& operator=(const LinePrinter&) = delete;

    // Writes `line` and a newline, and flushes.
    void print(const std::string& line);

  private:
    std::mutex mMutex;
    std::FILE* mOut;
};

}  // namespace lm::host
