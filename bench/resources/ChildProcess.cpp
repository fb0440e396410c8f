/*
 * Starts the same executable again with a marker flag, reads the child's stdout through a pipe
 * until it closes, then reaps the child and checks its exit status. childMode lets main recognise
 * such a run, and childFigures turns the returned text into numbers.
 */
#include "ChildProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace lm::bench {
namespace {

constexpr char kChildFlag[] = "--lm-bench-child";

}  // namespace

const char* childMode(int argc, char** argv) {
    return argc >= 3 && std::strcmp(argv[1], kChildFlag) == 0 ? argv[2] : nullptr;
}

std::string runChild(const std::vector<std::string>& args) {
    std::vector<std::string> words = {"lm-bench-child", kChildFlag};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change until the spawn.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the parent kept this write end open, read() would never report end of file and the loop
    // below would hang.
    close(out[1]);
    // posix_spawn returns the error number itself, hence strerror(spawned) and not errno.
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The message shows the raw wait status: on Linux an exit code of 1 appears as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("child '" + args.front() + "' failed (status " +
                                 std::to_string(status) + ")");
    }
    return text;
}

std::map<std::string, double> childFigures(const std::string& out) {
    std::map<std::string, double> figures;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        double value = 0;
        // "cpu_ns 1200" is stored, a line without a number is skipped, and a repeated key keeps
        // its last value.
        if (words >> key >> value) {
            figures[key] = value;
        }
    }
    return figures;
}

}  // namespace lm::bench
