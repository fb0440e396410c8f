// The threads of this process and where they are blocked, as /proc/self/task shows them: for tests
// that must know that a thread has reached a wait before they go on, without guessing from time.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace lm::test {

// The threads of this process now: thread id -> name.
std::map<pid_t, std::string> threadsOfThisProcess();

// True when thread `tid` of this process is blocked in futex() with a timeout, as in a condition
// variable's wait_for or wait_until (a lock, or a wait without a deadline, has none).
bool inTimedWait(pid_t tid);

// Empty when /proc names the system call that a thread of this process is in by this program's own
// numbers; else why not (under qemu-user it shows the emulator's host system calls).
std::string syscallsUnreadable();

}  // namespace lm::test
