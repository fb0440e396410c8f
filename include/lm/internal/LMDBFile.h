// Internal to the SDK, not part of the plug-in interface: installed only because the templates of
// LMDatabase.h use it. Plug-ins must not include it or name what it declares.
//
// The file under a database connection of LMDatabase: created owner-only, never reached through a
// symbolic link.
//
// prepareDbFile runs before SQLite opens a file database. It creates the file with mode
// kDbFileMode when it is missing, whatever the umask, and takes from an existing regular file every
// permission of group and others; SQLite gives the side files it makes next to it (-wal, -shm,
// -journal) the database file's mode. The file itself is never followed: a link there, dangling or
// not, is refused and nothing is created at its target. Links among the directories above it are
// the system's and are resolved first, because SQLite's own check (SQLITE_OPEN_NOFOLLOW, also
// passed) refuses a link anywhere in the path it is given.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace lm {

// Owner read and write, nothing for anyone else.
inline constexpr mode_t kDbFileMode = 0600;

enum class DbFileCheck {
    kReady,  // the file exists, owner-only unless its mode could not be changed
    kLink,   // the file is a symbolic link: no database
    kOther,  // it could not be opened here (no directory, no permission): SQLite says why
};

// Prepares the database file `directory` + `fileName` (the directory ends in a slash) and gives in
// `openPath` the path SQLite is to open: the directory with its links resolved, then the name.
inline DbFileCheck prepareDbFile(const std::string& directory, const std::string& fileName,
                                 std::string& openPath) {
    char resolved[PATH_MAX];
    openPath = realpath(directory.c_str(), resolved) != nullptr
                   ? std::string(resolved) + "/" + fileName
                   : directory + fileName;
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // A new file gets exactly kDbFileMode; an existing one loses what group and others may do
    // (a read-only file stays read-only).
    bool created = true;
    int fd = open(openPath.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, kDbFileMode);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open(openPath.c_str(), O_RDONLY | kFlags);
    }
    if (fd < 0) {
        return errno == ELOOP ? DbFileCheck::kLink : DbFileCheck::kOther;
    }
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const mode_t mode = status.st_mode & 07777;
        const mode_t wanted = created ? kDbFileMode : (mode & 0700);
        if (mode != wanted) {
            fchmod(fd, wanted);  // the umask narrowed the new file, or an older one is wider
        }
    }
    close(fd);
    return DbFileCheck::kReady;
}

// Whether `path` itself is a symbolic link.
inline bool isLink(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace lm
