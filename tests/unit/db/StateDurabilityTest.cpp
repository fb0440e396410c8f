#include <lm/AppState.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "Subprocess.h"

extern char** environ;

namespace {

using lm::test::blobState;
using lm::test::SqlFile;

// The states the writer gives "cycler", by round (see StateWriter.cpp).
constexpr uint32_t kCycle[] = {1, 2, 3, 4, 5, 0};

uint32_t cyclerStateAfter(long round) {
    return kCycle[(round - 1) % 6];
}

// A child process whose standard output comes through a pipe, line by line.
class Child {
  public:
    explicit Child(std::vector<std::string> argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (std::string& arg : argv) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        if (posix_spawn(&mPid, args[0], &actions, nullptr, args.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            mPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        mOut = fds[0];
    }

    ~Child() {
        if (mPid > 0) {
            kill();
        }
        if (mOut >= 0) {
            close(mOut);
        }
    }

    // Reads output until at least `count` complete lines have come, the output ends, or the
    // deadline passes; true when the lines came.
    bool waitForLines(size_t count, std::chrono::milliseconds deadline) {
        auto end = std::chrono::steady_clock::now() + deadline;
        while (mLines.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) {
                return false;
            }
        }
        return true;
    }

    // Kills the child with SIGKILL, collects the rest of its output and reaps it; returns the
    // signal that ended it (0 when it exited).
    int kill() {
        ::kill(mPid, SIGKILL);
        while (readSome(-1)) {
        }
        int status = 0;
        while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
        }
        mPid = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    const std::vector<std::string>& lines() const { return mLines; }

  private:
    // Waits up to `timeoutMs` (-1: without limit) for output; false when it has ended.
    bool readSome(int timeoutMs) {
        pollfd fd{mOut, POLLIN, 0};
        int ready = poll(&fd, 1, timeoutMs);
        if (ready <= 0) {
            return ready < 0 && errno == EINTR;
        }
        char buffer[4096];
        ssize_t n = read(mOut, buffer, sizeof(buffer));
        if (n <= 0) {
            return n < 0 && errno == EINTR;
        }
        mPartial.append(buffer, static_cast<size_t>(n));
        for (size_t newline; (newline = mPartial.find('\n')) != std::string::npos;) {
            mLines.push_back(mPartial.substr(0, newline));
            mPartial.erase(0, newline + 1);
        }
        return true;
    }

    pid_t mPid = -1;
    int mOut = -1;
    std::string mPartial;
    std::vector<std::string> mLines;
};

class StateDurabilityTest : public lm::test::LmTest {
  protected:
    void SetUp() override {
        LmTest::SetUp();
        mRoot->makeDirs("data/vendor/lm");
    }
};

TEST_F(StateDurabilityTest, StatesThatWereStoredSurviveAKill) {
    long last = 0;
    {
        Child writer({LM_STATE_WRITER, "write", "Foo"});
        ASSERT_TRUE(writer.waitForLines(25, lm::test::kDeadline)) << "the writer reported too few";
        EXPECT_EQ(writer.kill(), SIGKILL);
        // Every line is the next round: no write failed.
        for (const std::string& line : writer.lines()) {
            ASSERT_EQ(line, std::to_string(last + 1));
            ++last;
        }
    }

    SqlFile file(root() + "/data/vendor/lm/FooState.db");
    EXPECT_EQ(file.text("PRAGMA integrity_check"), "ok");
    std::map<std::string, std::vector<uint32_t>> states;
    for (const lm::test::StoredRow& row : file.rows("Foo")) {
        states[row.appName.value_or("<NULL>")].push_back(blobState(row.blob));
    }
    // Each reported round is stored; the round in flight when the kill came may be too.
    for (long round = 1; round <= last; ++round) {
        const std::string app = "new" + std::to_string(round);
        EXPECT_EQ(states[app], std::vector<uint32_t>{1}) << app;
        states.erase(app);
    }
    const std::vector<uint32_t> cycler = states["cycler"];
    ASSERT_EQ(cycler.size(), 1u);
    EXPECT_TRUE(cycler[0] == cyclerStateAfter(last) || cycler[0] == cyclerStateAfter(last + 1))
        << "cycler holds " << cycler[0] << " after round " << last;
    states.erase("cycler");
    states.erase("new" + std::to_string(last + 1));
    EXPECT_TRUE(states.empty()) << states.begin()->first;

    // A new process reads the same through the store.
    const std::string lastApp = "new" + std::to_string(last);
    lm::test::ProcessResult reader =
        lm::test::runProcess({LM_STATE_WRITER, "read", "Foo", "cycler", "new1", lastApp});
    EXPECT_TRUE(reader.exited && reader.exitCode == 0) << reader.err;
    EXPECT_EQ(reader.out, std::to_string(cycler[0]) + "\n1\n1\n") << reader.err;
}

}  // namespace
