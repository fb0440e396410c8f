/*
 * Starts a child with its output and error connected to two pipes, reads both until they end, then
 * reaps the child and translates its status. One absolute end time limits the reading; when it
 * passes, the child is killed and the output read so far is kept. The helpers build the argument
 * and environment arrays that posix_spawn needs.
 */
#include "Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace lm::test {

namespace {

std::string nameOf(const std::string& variable) {
    // Without an equals sign, find gives npos and the whole string is the name.
    return variable.substr(0, variable.find('='));
}

std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string variable = *entry;
        bool replaced = false;
        for (const std::string& override : overrides) {
            // Whole names are compared, so overriding LM_ROOT leaves a variable such as
            // LM_ROOT_DIR alone.
            replaced = replaced || nameOf(variable) == nameOf(override);
        }
        if (!replaced) {
            env.push_back(variable);
        }
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// The result points into the given strings, which must stay alive and unchanged while it is used.
// The closing null marks the end of the array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

// Reads both pipes until they close; returns false when the deadline passes first.
bool drain(int outFd, int errFd, std::chrono::steady_clock::time_point end, ProcessResult& result) {
    pollfd fds[] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        // The remaining time is computed afresh each round, so a child that keeps printing cannot
        // extend the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // Waiting on both pipes together matters: a child blocked on one full pipe would never
        // finish if only the other were read.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            return false;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, including a hang-up without data, which is how the end of
            // the pipe is noticed.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll ignores negative descriptors, so the finished pipe drops out while the
                // other is still read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds deadline) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the new program; the copies that dup2
    // makes do not inherit the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = environmentWith(env);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(environment);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must be closed before drain, or the pipes would never report their
    // end and every run would last until the deadline.
    close(outPipe[1]);
    close(errPipe[1]);

    ProcessResult result;
    if (spawned == 0) {
        auto end = std::chrono::steady_clock::now() + deadline;
        result.timedOut = !drain(outPipe[0], errPipe[0], end, result);
        if (result.timedOut) {
            // The child has not been reaped yet, so pid still refers to it even if it has just
            // ended.
            kill(pid, SIGKILL);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) {
            result.exited = true;
            result.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    // Thrown only after both read ends are closed, so a failed start leaks no descriptors.
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + argv.at(0));
    }
    return result;
}

}  // namespace lm::test
