// Loads the real liblearningmodule.so the way a host does (dlopen, dlsym) and gives its entry
// points to a test.
#pragma once

#include <string>
#include <vector>

struct norv_msg_t;

namespace lm::test {

struct ModuleEntryPoints {
    int (*init)() = nullptr;
    int (*submitRequest)(norv_msg_t*) = nullptr;
    void (*syncRequestExt)(int, void*) = nullptr;
    void (*exit)() = nullptr;
};

// Opens the module at `path` (kept open for the life of the process) and looks up the four entry
// points; throws std::runtime_error with the loader's message on failure.
ModuleEntryPoints loadModule(const std::string& path);

// Names of the threads of this process, from /proc/self/task.
std::vector<std::string> threadNames();

}  // namespace lm::test
