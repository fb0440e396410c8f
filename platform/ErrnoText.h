// The text of an errno value, safe to call from any thread: std::strerror may return a buffer
// that every thread shares. Used by the module, lmplatform and lmhost, header only.
#pragma once

#include <string.h>

#include <string>

namespace lm {

namespace errno_text_detail {

// strerror_r comes in two forms: the GNU one returns the text (which may not be `buffer`), the
// POSIX one fills `buffer` and returns 0.
inline const char* textOf(const char* text, const char* /*buffer*/) {
    return text;
}
inline const char* textOf(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}

}  // namespace errno_text_detail

inline std::string errnoText(int error) {
    char buffer[128] = "";
    return errno_text_detail::textOf(strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace lm
