// The module's dump: what ModuleStats and the watchdog know, as a readable report or as one JSON
// document (schema in docs/integration.md).
//
// Safe from any thread at any moment, also before the module exists and after it has shut down:
// it reads only the never-destroyed ModuleStats and the watchdog, and takes no lock that is held
// while plug-in code runs.
#pragma once

#include <string>

namespace lm {

class ModuleDump {
  public:
    static std::string text();
    static std::string json();

    // Writes the text report, or with `json` the JSON document, to `fd`. 0, or -1 when it could
    // not be written whole.
    static int write(int fd, bool json);
};

}  // namespace lm
