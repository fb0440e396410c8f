/*
 * Places a device path under the directory named by LM_ROOT; on Android, or when the variable is
 * unset or empty, the path comes back unchanged.
 */
#include "DevicePath.h"

#include <cstdlib>

namespace lm {

#ifdef __ANDROID__

std::string devicePath(const std::string& path) {
    return path;
}

#else

std::string devicePath(const std::string& path) {
    const char* root = std::getenv("LM_ROOT");
    if (root == nullptr || root[0] == '\0') {
        return path;
    }
    std::string resolved(root);
    // Root /tmp/r/ with path /sys/x gives /tmp/r/sys/x; a root of / gives /sys/x.
    while (!resolved.empty() && resolved.back() == '/') {
        resolved.pop_back();
    }
    if (path.empty() || path.front() != '/') {
        resolved.push_back('/');
    }
    return resolved + path;
}

#endif

}  // namespace lm
