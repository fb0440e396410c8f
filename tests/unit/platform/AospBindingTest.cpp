// The aosp build: each Android call the module makes is bound to the library that must provide it.
// The real liblog and libutils give log and clock; lmplatform gives the properties (libcutils has
// none on Linux) and the trace functions, which must win over libcutils' own, never-enabled ones:
// bound to libcutils, tracing would be silently off. The module's own dependency order decides, in
// a host that links none of these libraries itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace lm::test {
namespace {

// The file name of the library in whose dependency order `handle` finds `symbol` first.
std::string libraryOf(void* handle, const char* symbol) {
    void* address = dlsym(handle, symbol);
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return "<unbound>";
    }
    std::string path = info.dli_fname;
    return path.substr(path.find_last_of('/') + 1);
}

TEST(AospBindingTest, EachCallComesFromItsLibrary) {
    void* module = dlopen(LM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    struct Case {
        const char* symbol;
        const char* library;  // soname prefix
    };
    const Case cases[] = {
        {"__android_log_print", "liblog.so"},
        {"systemTime", "libutils.so"},
        {"property_get", "liblmplatform.so"},
        {"property_get_bool", "liblmplatform.so"},
        {"property_set", "liblmplatform.so"},
        {"atrace_get_enabled_tags", "liblmplatform.so"},
        {"atrace_async_begin_body", "liblmplatform.so"},
        {"atrace_async_end_body", "liblmplatform.so"},
        {"atrace_begin_body", "liblmplatform.so"},
        {"atrace_end_body", "liblmplatform.so"},
        {"atrace_int64_body", "liblmplatform.so"},
    };
    for (const Case& c : cases) {
        const std::string library = libraryOf(module, c.symbol);
        EXPECT_EQ(library.rfind(c.library, 0), 0u) << c.symbol << " is bound to " << library;
    }
    dlclose(module);
}

}  // namespace
}  // namespace lm::test
