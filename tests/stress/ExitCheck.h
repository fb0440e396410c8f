// For host programs that run the module in a child process: checks, at process exit and after the
// module's shutdown, that no thread but the main thread is left, and how long the exit took.
#pragma once

namespace lm::test {

// Call at the start of main, before the module is created and before any thread of the program
// starts: the threads running now are the baseline, and the check is registered so that it runs
// after the module's own exit handler. At exit it waits up to 5 s for the thread count to fall
// to the baseline, then prints "exit-ms N" (from markExit() to the check) and
// "threads-left N[ names of every thread, when N > 0]" on standard output.
void watchExit();
// The same; `beforeCheck` runs at exit first, before the threads are counted.
void watchExit(void (*beforeCheck)());

// Call just before returning from main.
void markExit();

}  // namespace lm::test
