/*
 * Opens a shared library and resolves its entry points by name into a local set, which replaces
 * the member only once the four required symbols are found. A failed load therefore leaves the
 * earlier entry points as they were.
 */
#include "ModuleLoader.h"

#include <dlfcn.h>

namespace lm::host {
namespace {

template <typename Fn>
bool lookUp(void* library, const char* name, Fn& fn, std::string& error) {
    // Clears any earlier error, so that the dlerror call after dlsym reports on this lookup alone.
    dlerror();
    void* symbol = dlsym(library, name);
    const char* failure = dlerror();
    if (failure != nullptr || symbol == nullptr) {
        error = std::string("missing entry point ") + name +
                (failure ? std::string(": ") + failure : "");
        return false;
    }
    fn = reinterpret_cast<Fn>(symbol);
    return true;
}

}  // namespace

bool ModuleLoader::load(const std::string& path, std::string& error) {
    void* library = dlopen(path.c_str(), RTLD_NOW);
    if (library == nullptr) {
        const char* failure = dlerror();
        error = failure != nullptr ? failure : "dlopen failed for " + path;
        return false;
    }
    ModuleEntryPoints found;
    if (!lookUp(library, "perfmodule_init", found.init, error) ||
        !lookUp(library, "perfmodule_submit_request", found.submitRequest, error) ||
        !lookUp(library, "perfmodule_sync_request_ext", found.syncRequestExt, error) ||
        !lookUp(library, "perfmodule_exit", found.exit, error)) {
        dlclose(library);
        return false;
    }
    std::string absent;
    // The error text is dropped: without the symbol found.dump stays null and the load still
    // succeeds.
    lookUp(library, "perfmodule_dump", found.dump, absent);
    mEntryPoints = found;
    return true;
}

}  // namespace lm::host
