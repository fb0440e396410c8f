// Loads the real liblearningmodule.so the way a host does (dlopen, dlsym) and gives its entry
// points to a test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "NorvMsg.h"

namespace lm::test {

struct ModuleEntryPoints {
    int (*init)() = nullptr;
    int (*submitRequest)(norv_msg_t*) = nullptr;
    void (*syncRequestExt)(int, void*) = nullptr;
    void (*exit)() = nullptr;
    int (*dump)(int, int, const char* const*) = nullptr;  // null when the module has none
};

// Submits hint `id` of `type` for application `app`; the module's answer.
int submitHint(const ModuleEntryPoints& module, uint32_t id, int32_t type, const std::string& app);

// The module's dump, the JSON document with `json`, else the text report; empty when it has no
// dump entry point or the dump failed.
std::string moduleDump(const ModuleEntryPoints& module, bool json);

// Opens the module at `path` (kept open for the life of the process) and looks up the four entry
// points; throws std::runtime_error with the loader's message on failure.
ModuleEntryPoints loadModule(const std::string& path);

struct Hint {
    uint32_t id = 0;
    int32_t type = 0;
    std::string text = "com.example.app";
    int32_t params[7] = {};  // param1 .. param7
    std::vector<int32_t> args;
};

// The host message of `hint`: a zeroed 672-byte message with these fields.
norv_msg_t hostMessage(const Hint& hint);
norv_msg_t hostMessage(uint32_t id);

// Names of the threads of this process, from /proc/self/task.
std::vector<std::string> threadNames();

}  // namespace lm::test
