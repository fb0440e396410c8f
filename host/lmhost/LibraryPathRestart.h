// Puts a directory first on the dynamic loader's search path for the libraries the module opens by
// bare name (libmeters.so, feature libraries). The loader reads LD_LIBRARY_PATH only when a process
// starts, so lmhost executes itself once more with the variable changed and its arguments as they
// were; a marker variable that names the directory keeps the new process from doing it again.
#pragma once

#include <string>

namespace lm::host {

class LibraryPathRestart {
  public:
    // The marker variable: holds the absolute directory the running process already has in front.
    static constexpr const char* kMarker = "LMHOST_LIB_DIR";

    // The LD_LIBRARY_PATH value with `dir` in front of `current` (null or empty: `dir` alone).
    static std::string prepended(const std::string& dir, const char* current);

    // Whether a restart is still needed for `dir`: false when `marker` (the marker variable's
    // value, or null) names the same directory.
    static bool needed(const std::string& dir, const char* marker);

    // Sets LD_LIBRARY_PATH and the marker, then executes this program again with `argv`. Returns
    // only when that fails, with `error` set.
    static bool restart(const std::string& dir, char** argv, std::string& error);

    // `dir` as an absolute path (unchanged when it cannot be resolved).
    static std::string absolute(const std::string& dir);
};

}  // namespace lm::host
