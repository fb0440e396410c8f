#include "ModuleHost.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace lm::test {

namespace {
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
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        throw std::runtime_error(dlerror());
    }
    ModuleEntryPoints module;
    module.init = symbol<int (*)()>(handle, "perfmodule_init");
    module.submitRequest = symbol<int (*)(norv_msg_t*)>(handle, "perfmodule_submit_request");
    module.syncRequestExt = symbol<void (*)(int, void*)>(handle, "perfmodule_sync_request_ext");
    module.exit = symbol<void (*)()>(handle, "perfmodule_exit");
    return module;
}

std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

}  // namespace lm::test
