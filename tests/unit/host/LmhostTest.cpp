// Runs the built lmhost program as a child process, as a user would.
#include <LmTestEnv.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace lm::host {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kRunDeadline{60};

struct Outcome {
    bool finished = false;  // false: killed at the deadline
    int status = -1;        // exit status, or 128 + signal
    std::string out;
    std::string err;
};

std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string variable = *entry;
        bool replaced = false;
        for (const std::string& override : overrides) {
            replaced |= variable.compare(0, override.find('=') + 1, override, 0,
                                         override.find('=') + 1) == 0;
        }
        if (!replaced) {
            env.push_back(variable);
        }
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// Reads the child's stdout and stderr until both close or the deadline passes.
void drain(int outFd, int errFd, pid_t pid, Outcome& outcome) {
    auto end = std::chrono::steady_clock::now() + kRunDeadline;
    pollfd fds[] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            return;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            kill(pid, SIGKILL);
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    outcome.finished = true;
}

Outcome runLmhost(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    Outcome outcome;
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

    args.insert(args.begin(), LMHOST_PATH);
    std::vector<std::string> environment = environmentWith(env);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(environment);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, LMHOST_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned == 0) {
        drain(outPipe[0], errPipe[0], pid, outcome);
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        ADD_FAILURE() << "cannot spawn " << LMHOST_PATH;
    }
    close(outPipe[0]);
    close(errPipe[0]);
    return outcome;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string contentOf(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class LmhostTest : public lm::test::LmTest {
  protected:
    std::string writeScript(const std::string& content) {
        mRoot->writeFile("script.hints", content);
        return root() + "/script.hints";
    }
};

TEST_F(LmhostTest, RunsAScriptAndPrintsOneAnswerPerHint) {
    std::string script = writeScript(
        "wait 1\n"
        "hint 0x1001 1 com.a args=1,2\n"
        "hint 0x1042 0 com.a\n"
        "feedback 0x1601 0 com.a\n"
        "display off\n"
        "display on\n"
        "battery Charging 80\n");
    fs::path device = fs::path(root()) / "device";
    fs::path trace = fs::path(root()) / "trace.json";

    Outcome outcome = runLmhost({"run", "--root", device, "--trace", trace, script});

    ASSERT_TRUE(outcome.finished) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(linesStartingWith(outcome.out, "answer "),
              (std::vector<std::string>{
                  "answer 2: hint 0x1001 type 1 \"com.a\" -> -1",
                  "answer 3: hint 0x1042 type 0 \"com.a\" -> -1",
                  "answer 4: feedback 0x1601 type 0 \"com.a\" -> -1",
                  "answer 5: display 0x1040 type 0 \"\" -> -1",
                  "answer 6: display 0x1041 type 0 \"\" -> -1",
              }))
        << outcome.out;
    EXPECT_TRUE(fs::is_directory(device / "vendor/etc/lm"));
    EXPECT_TRUE(fs::is_directory(device / "data/vendor/lm"));
    EXPECT_EQ(contentOf(device / "sys/class/power_supply/battery/status"), "Charging\n");
    EXPECT_EQ(contentOf(device / "sys/class/power_supply/battery/capacity"), "80\n");
    EXPECT_TRUE(fs::exists(trace));
}

TEST_F(LmhostTest, RemovesItsTemporaryRootAtExit) {
    std::string script = writeScript("battery Full 100\nhint 0x1043 0 com.a\n");
    fs::path tmp = fs::path(root()) / "tmp";
    fs::create_directories(tmp);

    Outcome outcome = runLmhost({"run", script}, {"TMPDIR=" + tmp.string()});

    ASSERT_TRUE(outcome.finished) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(linesStartingWith(outcome.out, "answer ").size(), 1u) << outcome.out;
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(LmhostTest, FailuresGiveNonZeroStatusAndSayWhy) {
    struct Case {
        const char* name;
        std::string script;  // written to script.hints
        std::vector<std::string> args;
        int status;
        std::string stderrStart;
    };
    const std::string script = root() + "/script.hints";
    const Case cases[] = {
        {"unknown command",
         "hint 1 1\n\nbogus 3\n",
         {"run", script},
         2,
         script + ":3: unknown command 'bogus'\n"},
        {"bad number", "hint 1 x\n", {"run", script}, 2, script + ":1: bad number 'x' for TYPE\n"},
        {"missing argument",
         "battery Full\n",
         {"run", script},
         2,
         script + ":1: missing CAPACITY\n"},
        {"missing script",
         "",
         {"run", root() + "/absent.hints"},
         2,
         "lmhost: cannot read " + root() + "/absent.hints\n"},
        {"unknown option", "", {"run", "--bogus", script}, 2, "lmhost: unknown option '--bogus'\n"},
        {"module not found",
         "hint 1 1\n",
         {"run", "--module", root() + "/none.so", script},
         1,
         "lmhost: cannot load " + root() + "/none.so: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeScript(c.script);
        Outcome outcome = runLmhost(c.args);
        ASSERT_TRUE(outcome.finished) << outcome.out << outcome.err;
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err.substr(0, c.stderrStart.size()), c.stderrStart) << outcome.err;
        EXPECT_TRUE(linesStartingWith(outcome.out, "answer ").empty()) << outcome.out;
    }
}

}  // namespace
}  // namespace lm::host
