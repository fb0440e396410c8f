/*
 * Reads the per-thread files under /proc/self/task to tell a test which threads exist and whether
 * one is blocked in a futex call with a timeout. The answer is a snapshot: a thread may end or
 * move on between two reads, so a file that does not open or parse counts as no thread or no wait.
 */
#include "ThreadWaits.h"

#include <dirent.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace lm::test {

namespace {

std::string taskFile(pid_t tid, const char* name) {
    return "/proc/self/task/" + std::to_string(tid) + "/" + name;
}

}  // namespace

std::map<pid_t, std::string> threadsOfThisProcess() {
    std::map<pid_t, std::string> threads;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc/self/task"), closedir);
    if (dir == nullptr) {
        return threads;
    }
    while (const dirent* entry = readdir(dir.get())) {
        // atoi gives 0 for "." and "..", which the check below then skips.
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid <= 0) {
            continue;
        }
        std::ifstream comm(taskFile(tid, "comm"));
        std::string name;
        if (std::getline(comm, name)) {
            threads[tid] = name;
        }
    }
    return threads;
}

bool inTimedWait(pid_t tid) {
    // "<number> <arg1> ... <arg6> <sp> <pc>"; futex(uaddr, op, val, timeout, ...).
    std::ifstream file(taskFile(tid, "syscall"));
    long number = -1;
    std::string uaddr;
    std::string op;
    std::string val;
    std::string timeout;
    if (!(file >> number >> uaddr >> op >> val >> timeout) || number != SYS_futex) {
        return false;
    }
    // The mask strips the private and clock flags: 0x189 & FUTEX_CMD_MASK leaves 9,
    // FUTEX_WAIT_BITSET.
    const unsigned long command = std::strtoul(op.c_str(), nullptr, 16) & FUTEX_CMD_MASK;
    return (command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET) &&
           std::strtoull(timeout.c_str(), nullptr, 16) != 0;
}

std::string syscallsUnreadable() {
    // A thread reading its own file is inside read() at that moment, so SYS_read is the number to
    // expect.
    std::ifstream file(taskFile(static_cast<pid_t>(syscall(SYS_gettid)), "syscall"));
    long number = -1;
    if (!(file >> number)) {
        return "/proc/self/task/<tid>/syscall cannot be read";
    }
    if (number != SYS_read) {
        return "/proc reports system call " + std::to_string(number) + " for read() (" +
               std::to_string(SYS_read) + "): it shows another machine's calls, as under qemu-user";
    }
    return "";
}

}  // namespace lm::test
