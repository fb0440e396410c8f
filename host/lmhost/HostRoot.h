// The directory that stands for the device's root while lmhost runs (LM_ROOT): the module's
// configuration and data directories and the battery files. A temporary root is removed when the
// object is destroyed; a root the user named is kept.
#pragma once

#include <string>
#include <vector>

namespace lm::host {

class HostRoot {
  public:
    HostRoot() = default;
    ~HostRoot();
    HostRoot(const HostRoot&) = delete;
    HostRoot& operator=(const HostRoot&) = delete;

    // Uses `dir` (created when missing) or, when it is empty, a fresh temporary directory, and lays
    // out vendor/etc/lm/, data/vendor/lm/ and the battery files (Discharging, 50). Returns false
    // with `error` set when a directory or file cannot be made.
    bool prepare(const std::string& dir, std::string& error);

    // Makes vendor/etc/lm/ hold exactly the regular files of `dir` (not its subdirectories):
    // whatever an earlier run left there is removed first, and its names are added to `removed`.
    // Nothing is removed or copied when `dir` is vendor/etc/lm/ itself. Returns false with `error`
    // set when `dir` is not a readable directory, lies inside vendor/etc/lm/, or an entry cannot
    // be removed or copied. Call after prepare().
    bool copyConfigs(const std::string& dir, std::vector<std::string>& removed,
                     std::string& error) const;

    // Rewrites the battery status and capacity files, each as one line.
    bool writeBattery(const std::string& status, int capacity, std::string& error) const;

    const std::string& path() const { return mPath; }

  private:
    std::string mPath;
    bool mTemporary = false;
};

}  // namespace lm::host
