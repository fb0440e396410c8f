/*
 * Holds one lock across text, newline and flush, so concurrent lines never mix.
 */
#include "LinePrinter.h"

namespace lm::host {

void LinePrinter::print(const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::fwrite(line.data(), 1, line.size(), mOut);
    std::fputc('\n', mOut);
    std::fflush(mOut);
}

}  // namespace lm::host
