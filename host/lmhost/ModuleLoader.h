// Loads the learning module as a real host does: dlopen with immediate binding, then dlsym of the
// four entry points and of the dump entry point, which an older module lacks. The library is never
// closed, so the module lives until the process exits and its shutdown runs among the static
// destructors.
#pragma once

#include <string>

#include "EntryPoints.h"

namespace lm::host {

struct ModuleEntryPoints {
    decltype(&perfmodule_init) init = nullptr;
    decltype(&perfmodule_submit_request) submitRequest = nullptr;
    decltype(&perfmodule_sync_request_ext) syncRequestExt = nullptr;
    decltype(&perfmodule_exit) exit = nullptr;
    decltype(&perfmodule_dump) dump = nullptr;  // null for a module built before it
};

class ModuleLoader {
  public:
    // Opens `path` and looks up every entry point. On failure fills `error` with the loader's text
    // and returns false; a library missing one of the four is closed again.
    bool load(const std::string& path, std::string& error);

    const ModuleEntryPoints& entryPoints() const { return mEntryPoints; }

  private:
    ModuleEntryPoints mEntryPoints;
};

}  // namespace lm::host
