// Puts directories first on the dynamic loader's search path for the libraries the module opens by
// bare name (libmeters.so, feature libraries). The loader reads LD_LIBRARY_PATH only when a process
// starts, so lmhost executes itself once more with the variable changed and its arguments as they
// were; a marker variable that names the directories keeps the new process from doing it again.
#pragma once

#include <string>
#include <vector>

namespace lm::host {

class LibraryPathRestart {
  public:
    // The marker variable: holds the absolute directories (joined by ':') the running process
    // already has in front.
    static constexpr const char* kMarker = "LMHOST_LIB_DIR";

    // The absolute directories of `dirs`, in their order, joined by ':'.
    static std::string joined(const std::vector<std::string>& dirs);

    // The LD_LIBRARY_PATH value with `dirs` in front of `current` (null or empty: `dirs` alone).
    static std::string prepended(const std::vector<std::string>& dirs, const char* current);

    // Whether a restart is still needed for `dirs`: false when `marker` (the marker variable's
    // value, or null) names the same directories in the same order.
    static bool needed(const std::vector<std::string>& dirs, const char* marker);

    // Sets LD_LIBRARY_PATH and the marker, then executes this program again with `argv`. Returns
    // only when that fails, with `error` set.
    static bool restart(const std::vector<std::string>& dirs, char** argv, std::string& error);

    // `dir` as an absolute path (unchanged when it cannot be resolved).
    static std::string absolute(const std::string& dir);
};

}  // namespace lm::host
