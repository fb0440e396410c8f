// A child process writes states through the real state store in a loop and is killed with SIGKILL
// at a random moment, many times over the same databases. After every kill each database passes
// PRAGMA integrity_check, holds one row per application, and holds every state whose writeState
// returned 0 before the kill: the last acknowledged one, or the one write after it that was
// committed but not yet reported.
//
// LM_CRASH_KILLS sets the number of kills (default 60); LM_CRASH_SEED the random seed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#include "LmTestEnv.h"
#include "StressSupport.h"

extern char** environ;

namespace lm::test {
namespace {

const char* const kFeatures[] = {"CrashA", "CrashB"};

uint32_t nextState(uint32_t state) {
    return state >= 5 ? 0 : state + 1;
}

// The writer as a child process whose standard output is a pipe read here.
class Writer {
  public:
    Writer(const std::string& root, const std::string& errFile) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string(*entry).rfind("LM_ROOT=", 0) != 0) {
                env.push_back(*entry);
            }
        }
        env.push_back("LM_ROOT=" + root);
        std::vector<char*> envp;
        for (std::string& variable : env) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> args = {LM_CRASH_WRITER};
        args.insert(args.end(), std::begin(kFeatures), std::end(kFeatures));
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        int rc = posix_spawn(&mPid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        mFd = fds[0];
        if (rc != 0) {
            close(mFd);
            throw std::runtime_error("spawn failed");
        }
    }
    ~Writer() {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        close(mFd);
    }

    // Reads what the writer reports until `deadline`, or until it reported its first write when
    // `untilWriting`.
    void read(std::chrono::steady_clock::time_point deadline, bool untilWriting) {
        while (!(untilWriting && mWriting)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return;
            }
            pollfd fd = {mFd, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            if (!readSome()) {
                return;  // the writer ended
            }
        }
    }

    // Kills the writer, then takes every line it wrote before it died.
    int killAndDrain() {
        kill(mPid, SIGKILL);
        int status = 0;
        waitpid(mPid, &status, 0);
        mPid = -1;
        while (readSome()) {
        }
        return status;
    }

    std::vector<std::string> takeLines() {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = mBuffer.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(mBuffer.substr(start, end - start));
        }
        mBuffer.erase(0, start);
        return lines;
    }

    bool ready() const { return mReady; }
    bool writing() const { return mWriting; }

  private:
    bool readSome() {
        char chunk[4096];
        ssize_t n = ::read(mFd, chunk, sizeof(chunk));
        if (n <= 0) {
            return false;
        }
        mBuffer.append(chunk, static_cast<size_t>(n));
        mReady = mReady || mBuffer.find("ready\n") != std::string::npos;
        mWriting = mWriting || mBuffer.find("ack ") != std::string::npos ||
                   mBuffer.find("refused ") != std::string::npos;
        return true;
    }

    pid_t mPid = -1;
    int mFd = -1;
    std::string mBuffer;
    bool mReady = false;
    bool mWriting = false;  // a write was reported
};

struct StoredRows {
    std::string integrity;
    std::map<std::string, std::vector<uint32_t>> states;  // per application, one per row
};

StoredRows readDatabase(const std::string& path, const std::string& table) {
    StoredRows stored;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        stored.integrity = std::string("open failed: ") + sqlite3_errmsg(db);
        sqlite3_close(db);
        return stored;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        stored.integrity += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    const std::string select = "SELECT appName, blob FROM \"" + table + "\"";
    if (sqlite3_prepare_v2(db, select.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            uint32_t state = 0xffffffff;
            if (sqlite3_column_bytes(statement, 1) == sizeof(state)) {
                std::memcpy(&state, sqlite3_column_blob(statement, 1), sizeof(state));
            }
            stored.states[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))]
                .push_back(state);
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return stored;
}

TEST(CrashDurabilityTest, EveryAcknowledgedStateSurvivesSigkill) {
    const long kills = envNumber("LM_CRASH_KILLS", 60);
    const unsigned seed = envSeed("LM_CRASH_SEED");
    SCOPED_TRACE("LM_CRASH_SEED=" + std::to_string(seed));
    std::minstd_rand random(seed);
    TempDir root;
    root.makeDirs("data/vendor/lm");
    const std::string errFile = root.path() + "/writer.err";

    // What the writers acknowledged, per feature and application.
    std::map<std::string, std::map<std::string, uint32_t>> acknowledged;
    long acks = 0;
    long refused = 0;
    long lost = 0;
    long committedUnreported = 0;
    long killedBeforeReady = 0;
    for (long kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        Writer writer(root.path(), errFile);
        const auto start = std::chrono::steady_clock::now();
        // Half the kills come at a moment counted from the start (during the open, perhaps), the
        // others while the writes run, counted from the first one reported (which comes late
        // where new code runs slowly at first, as under an emulator).
        const bool fromReady = kill % 2 == 1;
        const auto delay =
            std::chrono::microseconds(std::uniform_int_distribution<long>(0, 40000)(random));
        if (fromReady) {
            writer.read(start + std::chrono::seconds(30), true);
            ASSERT_TRUE(writer.writing()) << "the writer did not start writing";
            writer.read(std::chrono::steady_clock::now() + delay, false);
        } else {
            writer.read(start + delay, false);
        }
        const int status = writer.killAndDrain();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer ended by itself, status " << status;
        killedBeforeReady += writer.ready() ? 0 : 1;
        for (const std::string& line : writer.takeLines()) {
            std::istringstream words(line);
            std::string kind;
            std::string feature;
            std::string app;
            uint32_t state = 0;
            if (!(words >> kind >> feature >> app >> state)) {
                continue;  // "ready"
            }
            if (kind == "ack") {
                acknowledged[feature][app] = state;
                ++acks;
            } else {
                ++refused;
            }
        }

        for (const char* feature : kFeatures) {
            const std::string path = root.path() + "/data/vendor/lm/" + feature + "State.db";
            if (access(path.c_str(), F_OK) != 0 && acknowledged[feature].empty()) {
                continue;  // killed before the first writer created it
            }
            StoredRows stored = readDatabase(path, feature);
            ASSERT_EQ(stored.integrity, "ok") << feature;
            for (auto& [app, expected] : acknowledged[feature]) {
                const std::vector<uint32_t>& rows = stored.states[app];
                ASSERT_EQ(rows.size(), 1u) << feature << " " << app;
                if (rows[0] == expected) {
                    continue;
                }
                if (rows[0] == nextState(expected)) {
                    expected = rows[0];  // written, killed before it could report
                    ++committedUnreported;
                    continue;
                }
                ADD_FAILURE() << feature << " " << app << ": acknowledged state " << expected
                              << ", stored " << rows[0];
                ++lost;
            }
        }
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(refused, 0);
    EXPECT_GT(acks, 0);
    std::cout << "crash: " << kills << " kills (" << killedBeforeReady
              << " before the databases were open), " << acks << " acknowledged writes, "
              << committedUnreported << " committed but unreported, " << lost
              << " acknowledged writes lost, " << refused << " refused" << std::endl;
}

}  // namespace
}  // namespace lm::test
