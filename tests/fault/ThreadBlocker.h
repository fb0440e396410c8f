// Makes every later thread creation of this process fail, as when the system runs out of
// threads: clone3 reports ENOSYS and clone with CLONE_THREAD reports EAGAIN, so pthread_create
// (and std::thread) fail with EAGAIN. New processes can still be started. It cannot be undone:
// only for a child process of a test. Works for root too, where RLIMIT_NPROC would not apply.
#pragma once

#include <string>

namespace lm::test {

// Applies to every thread of the process; false when the kernel refuses the filter.
bool blockThreadCreation();

// Empty when blockThreadCreation works here, else why not (the kernel refuses seccomp filters, or
// an emulator such as qemu-user implements none). Tries it in a child process.
std::string threadBlockingUnavailable();

}  // namespace lm::test
