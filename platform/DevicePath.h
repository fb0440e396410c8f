// Where the module's fixed device paths live. On a device every path is used as written; on a
// host build each one is resolved under the directory named by LM_ROOT (unset or empty: "/"), so
// that tests and the demo run against a root of their own.
#pragma once

#include <string>

namespace lm {

// `path` is absolute, as spelled on the device ("/data/vendor/lm/").
std::string devicePath(const std::string& path);

}  // namespace lm
