/*
 * Holds one lock for a whole text, with its prefixes, newlines and flush, so texts that several
 * threads send through one printer do not mix.
 */
#include "LinePrinter.h"

#include <pthread.h>

namespace lm::host {
namespace {

constexpr size_t kThreadNameSize = 16;  // the kernel's limit, with the NUL

}  // namespace

void LinePrinter::print(const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mTimestamps) {
        std::fwrite(line.data(), 1, line.size(), mOut);
        std::fputc('\n', mOut);
        std::fflush(mOut);
        return;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - mStart)
                        .count();
    // The "?" stays when the thread's name cannot be read.
    char thread[kThreadNameSize] = "?";
    pthread_getname_np(pthread_self(), thread, sizeof thread);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "[%5lld ms %s] ", static_cast<long long>(ms), thread);
    // The <= lets an empty text still print one prefixed line; "a\n" prints two, the second with
    // only the prefix.
    for (size_t start = 0; start <= line.size();) {
        size_t end = line.find('\n', start);
        end = end == std::string::npos ? line.size() : end;
        std::fputs(prefix, mOut);
        std::fwrite(line.data() + start, 1, end - start, mOut);
        std::fputc('\n', mOut);
        start = end + 1;
    }
    std::fflush(mOut);
}

}  // namespace lm::host
