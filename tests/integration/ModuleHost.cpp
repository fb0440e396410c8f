/*
 * Plays the host for the tests: opens the module, resolves its C entry points into a table of
 * function pointers, and builds the messages passed through them. submitHint and both short forms
 * end in hostMessage(const Hint&), the one place where a message is laid out. The library handle
 * is never closed, so the pointers in the table stay valid.
 */
#include "ModuleHost.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace lm::test {

namespace {
// The cast cannot check the signature: Fn must match the module's own definition, or the call is
// undefined.
template <typename Fn>
Fn symbol(void* handle, const char* name) {
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        throw std::runtime_error(std::string("missing entry point ") + name);
    }
    return reinterpret_cast<Fn>(address);
}
}  // namespace

ModuleEntryPoints loadModule(const std::string& path) {
    // RTLD_NOW binds every function at load, so an unresolved one fails here with the loader's
    // message instead of in the middle of a test.
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        throw std::runtime_error(dlerror());
    }
    ModuleEntryPoints module;
    module.init = symbol<int (*)()>(handle, "perfmodule_init");
    module.submitRequest = symbol<int (*)(norv_msg_t*)>(handle, "perfmodule_submit_request");
    module.syncRequestExt = symbol<void (*)(int, void*)>(handle, "perfmodule_sync_request_ext");
    module.exit = symbol<void (*)()>(handle, "perfmodule_exit");
    // Looked up without symbol(), which would throw: this entry point is optional.
    module.dump =
        reinterpret_cast<int (*)(int, int, const char* const*)>(dlsym(handle, "perfmodule_dump"));
    return module;
}

int submitHint(const ModuleEntryPoints& module, uint32_t id, int32_t type, const std::string& app) {
    Hint hint;
    hint.id = id;
    hint.type = type;
    hint.text = app;
    norv_msg_t msg = hostMessage(hint);
    return module.submitRequest(&msg);
}

std::string moduleDump(const ModuleEntryPoints& module, bool json) {
    if (module.dump == nullptr) {
        return {};
    }
    // The module writes to the bare descriptor and so moves the file position; rewind brings it
    // back before reading. The file vanishes on fclose.
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        return {};
    }
    const char* const argv[] = {"--json"};
    std::string text;
    // Without json the count is 0, so the module is told of no arguments although argv holds one.
    if (module.dump(fileno(file), json ? 1 : 0, argv) == 0) {
        std::rewind(file);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            text.append(buffer, n);
        }
    }
    std::fclose(file);
    return text;
}

norv_msg_t hostMessage(const Hint& hint) {
    norv_msg_t msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.size = norv_msg_t::kSize;
    msg.asyncId = hint.id;
    msg.asyncType = hint.type;
    // Copies at most one byte less than the field, so the zero from memset ends the text and a
    // longer name is cut.
    std::strncpy(msg.text, hint.text.c_str(), sizeof(msg.text) - 1);
    msg.param1 = hint.params[0];
    msg.param2 = hint.params[1];
    msg.param3 = hint.params[2];
    msg.param4 = hint.params[3];
    msg.param5 = hint.params[4];
    msg.param6 = hint.params[5];
    // Only 16 bits wide in the message: 70000 arrives as 4464.
    msg.param7 = static_cast<uint16_t>(hint.params[6]);
    // The count is taken from the whole list while the loop stops at kMaxArgs, so a longer list
    // gives a message that announces more values than it carries.
    msg.numArgs = static_cast<uint16_t>(hint.args.size());
    for (size_t i = 0; i < hint.args.size() && i < norv_msg_t::kMaxArgs; ++i) {
        msg.args[i] = hint.args[i];
    }
    return msg;
}

norv_msg_t hostMessage(uint32_t id) {
    Hint hint;
    hint.id = id;
    return hostMessage(hint);
}

std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        // A thread that ends before its name is read still adds an entry, an empty one.
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

}  // namespace lm::test
