/*
 * Builds the directory tree that a run uses as the device's root, fills it with battery and
 * configuration files, and deletes it at the end when it was temporary. prepare() has to come
 * first: it settles mPath, and copyConfigs() and writeBattery() join their relative names to it.
 * Failures come back as false plus a text in the caller's string, for which the filesystem calls
 * are given an error_code. A half-made temporary root still belongs to the object and goes with
 * it.
 */
#include "HostRoot.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "ErrnoText.h"

namespace fs = std::filesystem;

namespace lm::host {
namespace {

constexpr char kConfigDirectory[] = "vendor/etc/lm";
// The names have no leading slash on purpose: fs::path's / operator drops the left side when the
// right side is absolute, so "/sys/..." would lead out of the root.
constexpr const char* kDirectories[] = {kConfigDirectory, "data/vendor/lm",
                                        "sys/class/power_supply/battery"};
constexpr char kBatteryStatus[] = "sys/class/power_supply/battery/status";
constexpr char kBatteryCapacity[] = "sys/class/power_supply/battery/capacity";

bool writeLine(const fs::path& file, const std::string& line, std::string& error) {
    std::ofstream out(file, std::ios::trunc);
    out << line << '\n';
    // Closing before the test flushes the buffer, so a write that fails only then, as on a full
    // disk, still shows in the stream's state.
    out.close();
    if (!out) {
        error = "cannot write " + file.string();
        return false;
    }
    return true;
}

// A fresh directory under the system's temporary directory ($TMPDIR or /tmp).
bool makeTemporary(std::string& path, std::string& error) {
    std::error_code code;
    fs::path base = fs::temp_directory_path(code);
    if (code) {
        error = "no temporary directory: " + code.message();
        return false;
    }
    // mkdtemp replaces the X's in place, so it needs a writable string of its own; afterwards the
    // pattern holds the real path.
    std::string pattern = (base / "lmhost.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot create a temporary root in " + base.string() + ": " + lm::errnoText(errno);
        return false;
    }
    path = pattern;
    return true;
}

bool makeAbsolute(const std::string& dir, std::string& path, std::string& error) {
    std::error_code code;
    path = fs::absolute(dir, code).string();
    if (code) {
        error = "cannot resolve " + dir + ": " + code.message();
        return false;
    }
    return true;
}

}  // namespace

HostRoot::~HostRoot() {
    if (mTemporary) {
        std::error_code ignored;
        fs::remove_all(mPath, ignored);
    }
}

bool HostRoot::prepare(const std::string& dir, std::string& error) {
    mTemporary = dir.empty();
    if (!(mTemporary ? makeTemporary(mPath, error) : makeAbsolute(dir, mPath, error))) {
        // No root was made, so the destructor must not run remove_all on whatever mPath holds.
        mTemporary = false;
        return false;
    }
    for (const char* relative : kDirectories) {
        fs::path directory = fs::path(mPath) / relative;
        std::error_code code;
        fs::create_directories(directory, code);
        if (code) {
            error = "cannot create " + directory.string() + ": " + code.message();
            return false;
        }
    }
    return writeBattery("Discharging", 50, error);
}

bool HostRoot::copyConfigs(const std::string& dir, std::vector<std::string>& removed,
                           std::string& error) const {
    std::error_code code;
    if (!fs::is_directory(dir, code)) {
        error = "config directory " + dir + " is not a directory";
        return false;
    }
    const fs::path target = fs::path(mPath) / kConfigDirectory;
    // This test has to precede the emptying below, which would otherwise delete the very files
    // that are to be copied.
    if (fs::equivalent(dir, target, code)) {
        return true;
    }
    const fs::path source = fs::weakly_canonical(dir, code);
    const fs::path configs = fs::weakly_canonical(target, code);
    // The paths are compared component by component, after links and ".." are resolved. For a
    // target /r/vendor/etc/lm, the source /r/vendor/etc/lm/sub uses up the whole target and is
    // refused, while /r/vendor/etc/lm2 differs in the last component and passes.
    if (std::mismatch(configs.begin(), configs.end(), source.begin(), source.end()).first ==
        configs.end()) {
        error = "config directory " + dir + " lies inside " + target.string() +
                ", which is emptied first";
        return false;
    }
    // Start-up reads every entry of the directory: an earlier run's file would load as well.
    std::vector<fs::path> earlier;
    // The entries are gathered before any is removed, because it is unspecified whether a
    // directory iterator notices changes made during the walk. Sorting then gives `removed` a
    // steady order.
    for (fs::directory_iterator it(target, code), end; !code && it != end; it.increment(code)) {
        earlier.push_back(it->path());
    }
    std::sort(earlier.begin(), earlier.end());
    for (const fs::path& entry : earlier) {
        fs::remove_all(entry, code);
        if (code) {
            error =
                "cannot remove the earlier configuration " + entry.string() + ": " + code.message();
            return false;
        }
        removed.push_back(entry.filename().string());
    }
    if (code) {
        error = "cannot read " + target.string() + ": " + code.message();
        return false;
    }
    for (fs::directory_iterator it(dir, code), end; !code && it != end; it.increment(code)) {
        if (!it->is_regular_file(code)) {
            continue;
        }
        fs::copy_file(it->path(), target / it->path().filename(),
                      fs::copy_options::overwrite_existing, code);
        if (code) {
            error = "cannot copy " + it->path().string() + ": " + code.message();
            return false;
        }
    }
    if (code) {
        error = "cannot read config directory " + dir + ": " + code.message();
        return false;
    }
    return true;
}

bool HostRoot::writeBattery(const std::string& status, int capacity, std::string& error) const {
    // The status goes first; when it cannot be written, the capacity file is left as it was.
    return writeLine(fs::path(mPath) / kBatteryStatus, status, error) &&
           writeLine(fs::path(mPath) / kBatteryCapacity, std::to_string(capacity), error);
}

}  // namespace lm::host
