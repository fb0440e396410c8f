/*
 * Builds a loader search path from a list of directories and runs the current program again with
 * it. joined() yields the one spelling that serves both as the front of the search path and as the
 * marker, so needed() can simply compare strings. restart() does not look at the marker itself:
 * call needed() first, or the program would restart without end.
 */
#include "LibraryPathRestart.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ErrnoText.h"

namespace lm::host {
namespace {

constexpr char kSearchPathVariable[] = "LD_LIBRARY_PATH";
constexpr char kSelf[] = "/proc/self/exe";

}  // namespace

std::string LibraryPathRestart::joined(const std::vector<std::string>& dirs) {
    std::string path;
    for (const std::string& dir : dirs) {
        path += (path.empty() ? "" : ":") + absolute(dir);
    }
    return path;
}

std::string LibraryPathRestart::prepended(const std::vector<std::string>& dirs,
                                          const char* current) {
    std::string front = joined(dirs);
    // No ':' is added after the directories when there is nothing to follow, since the loader
    // takes an empty entry for the current directory.
    return current == nullptr || *current == '\0' ? front : front + ":" + current;
}

bool LibraryPathRestart::needed(const std::vector<std::string>& dirs, const char* marker) {
    return marker == nullptr || joined(dirs) != marker;
}

bool LibraryPathRestart::restart(const std::vector<std::string>& dirs, char** argv,
                                 std::string& error) {
    std::string full = joined(dirs);
    std::string searchPath = prepended(dirs, getenv(kSearchPathVariable));
    // NOLINTBEGIN(concurrency-mt-unsafe): lmhost restarts before it starts any thread
    if (setenv(kSearchPathVariable, searchPath.c_str(), 1) != 0 ||
        setenv(kMarker, full.c_str(), 1) != 0) {
        // NOLINTEND(concurrency-mt-unsafe)
        error = std::string("cannot set ") + kSearchPathVariable + ": " + lm::errnoText(errno);
        return false;
    }
    // The link names the running executable whatever argv[0] or the working directory says. On
    // success execv does not return.
    execv(kSelf, argv);
    error = std::string("cannot restart with ") + kSearchPathVariable + "=" + searchPath + ": " +
            lm::errnoText(errno);
    return false;
}

std::string LibraryPathRestart::absolute(const std::string& dir) {
    std::error_code code;
    std::filesystem::path path = std::filesystem::absolute(dir, code);
    // Normalizing makes different spellings give one marker: in /w, both "b" and "a/../b" become
    // /w/b.
    return code ? dir : path.lexically_normal().string();
}

}  // namespace lm::host
